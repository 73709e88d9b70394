/*
 * Checks how a client's request is read, in two steps: ParseFormBody splits the form body and
 * decodes its fields, then ParseFeedList turns the decoded Feed field into a maintenance stamp and
 * a list of counters. The order matters, since the list parser refuses text that is still encoded.
 * A counter comes with the key of the last tick the client holds, or with nullopt when it holds
 * none.
 */
#include "sim/FeedList.h"

#include <gtest/gtest.h>

#include "sim/FormBody.h"

namespace skyloom::sim {
namespace {

qint64 Serial(int y, int mo, int d, int h, int mi, int s) {
    return DateTime::fromParts(y, mo, d, h, mi, s).serialSeconds();
}

TEST(FeedList, ReadsTheClientsWorkedExampleAfterFormDecoding) {
    const FormFields fields = ParseFormBody(
        "Feed=MAINTENANCE,2008-Mar-24%2009:30:00,0|FKLI1,24-Mar-2008%2010:15:03,17|"
        "COMPOSITE,2000-Jan-01,0|&UserID=demo&MaxRecord=100");
    const FeedList list = ParseFeedList(Field(fields, "Feed"));
    EXPECT_EQ(list.maintenanceStamp, "2008-Mar-24 09:30:00");
    // 24-Mar-2008 10:15:03 with number 17 becomes a TickKey of the time in seconds and 17;
    // 2000-Jan-01 without a time stands for an empty database and becomes nullopt.
    const std::vector<FeedEntry> expected = {
        {"FKLI1", TickKey{Serial(2008, 3, 24, 10, 15, 3), 17}},
        {"COMPOSITE", std::nullopt},
    };
    EXPECT_EQ(list.counters, expected);
}

TEST(FeedList, AcceptsTheOtherFormsTheClientWrites) {
    const struct {
        const char* text;
        std::string stamp;
        std::vector<FeedEntry> counters;
    } cases[] = {
        // No maintenance yet, no counters.
        {"MAINTENANCE,2000-Jan-01 01:00:00,0|", "2000-Jan-01 01:00:00", {}},
        // A stored stamp without a value.
        {"MAINTENANCE,,0|A,05-Feb-2008 17:04:09,1|",
         "",
         {{"A", TickKey{Serial(2008, 2, 5, 17, 4, 9), 1}}}},
        // Empty database: the number does not matter; a negative number is a number.
        {"MAINTENANCE,,0|A,2000-Jan-01,3|B,31-Dec-2007 09:00:00,-2|",
         "",
         {{"A", std::nullopt}, {"B", TickKey{Serial(2007, 12, 31, 9, 0, 0), -2}}}},
        // Codes go out as stored.
        {"MAINTENANCE,,0|^KLSE.X 1,2000-Jan-01,0|", "", {{"^KLSE.X 1", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FeedList list = ParseFeedList(c.text);
        EXPECT_EQ(list.maintenanceStamp, c.stamp);
        EXPECT_EQ(list.counters, c.counters);
    }
}

TEST(FeedList, RefusesMalformedLists) {
    // Many of these differ from an accepted list in one detail. 4294967296 is 2^32 and no longer
    // fits 32 bits; the x after 2000-Jan-01 is refused although the number in that place has no
    // effect.
    const char* const cases[] = {
        "",
        "|",
        "MAINTENANCE,2008-Mar-24 09:30:00,0",                       // no final bar
        "MAINTENANCE,2008-Mar-24 09:30:00,0|FKLI1,2000-Jan-01,0",   // last entry not ended
        "FKLI1,2000-Jan-01,0|",                                     // no maintenance entry
        "FKLI1,2000-Jan-01,0|MAINTENANCE,2008-Mar-24 09:30:00,0|",  // not first
        "MAINTENANCE,2008-Mar-24 09:30:00|",
        "MAINTENANCE,2008-Mar-24 09:30:00,1|",
        "MAINTENANCE,2008-Mar-24%2009:30:00,0|",  // still encoded
        "MAINTENANCE,24-Mar-2008 09:30:00,0|",    // the tick form, not the stamp form
        "MAINTENANCE,,0|MAINTENANCE,,0|",
        "MAINTENANCE,,0||",
        "MAINTENANCE,,0|FKLI1|",
        "MAINTENANCE,,0|FKLI1,2000-Jan-01|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15:03,17,1|",
        "MAINTENANCE,,0|,24-Mar-2008 10:15:03,17|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008%2010:15:03,17|",
        "MAINTENANCE,,0|FKLI1,2008-Mar-24 10:15:03,17|",
        "MAINTENANCE,,0|FKLI1,2008-03-24 10:15:03,17|",
        "MAINTENANCE,,0|FKLI1,24-mar-2008 10:15:03,17|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15,17|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008,17|",
        "MAINTENANCE,,0|FKLI1,4-Mar-2008 10:15:03,17|",
        "MAINTENANCE,,0|FKLI1,32-Mar-2008 10:15:03,17|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 24:00:00,17|",
        "MAINTENANCE,,0|FKLI1,2000-01-01,0|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15:03,|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15:03,17a|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15:03,+17|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15:03, 17|",
        "MAINTENANCE,,0|FKLI1,24-Mar-2008 10:15:03,4294967296|",
        "MAINTENANCE,,0|FKLI1,2000-Jan-01,x|",
    };
    for (const char* text : cases) {
        // One bad entry spoils the whole list: the parser throws instead of returning the entries
        // it could read.
        EXPECT_THROW(ParseFeedList(text), FeedListError) << text;
    }
}

TEST(FormBody, DecodesFieldsAsTheClientEncodesThem) {
    // The body has to be split at & and = before decoding, or the %26 and %3D inside PWD would cut
    // the value. Names are decoded too: %55x becomes Ux.
    const FormFields fields = ParseFormBody(
        "UID=demo&PWD=a%25b%26c%2Bd%3De+f%C3%A9&Empty=&Flag&Bad=%zz%4&UID=second&%55x=1");
    EXPECT_EQ(Field(fields, "UID"), "demo");  // the first wins
    EXPECT_EQ(Field(fields, "PWD"), "a%b&c+d=e f\xC3\xA9");
    EXPECT_EQ(Field(fields, "Empty"), "");
    // A missing field also reads as "", so contains is needed to tell that Flag is there.
    EXPECT_TRUE(fields.contains("Flag"));
    // An escape without two hex digits stays as it was written.
    EXPECT_EQ(Field(fields, "Bad"), "%zz%4");
    EXPECT_EQ(Field(fields, "Ux"), "1");
    EXPECT_EQ(Field(fields, "Missing"), "");
    EXPECT_TRUE(ParseFormBody("").empty());
}

}  // namespace
}  // namespace skyloom::sim
