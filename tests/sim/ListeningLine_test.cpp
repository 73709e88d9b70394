/*
 * Checks that ListeningAddress undoes ListeningLine and gives an empty string for a line with a
 * different start, another host or no port.
 */
#include "sim/ListeningLine.h"

#include <gtest/gtest.h>

namespace skyloom::sim {
namespace {

TEST(ListeningLine, AddressIsReadBackFromTheLineTheServerPrints) {
    EXPECT_EQ(ListeningAddress(ListeningLine(42461)), "127.0.0.1:42461");
    // A line end still on the text does not become part of the address.
    EXPECT_EQ(ListeningAddress(ListeningLine(80) + "\r\n"), "127.0.0.1:80");
}

TEST(ListeningLine, AnyOtherLineGivesNoAddress) {
    for (const char* line :
         {"", "listening ", "listening 127.0.0.1:", "listening 10.0.0.1:80",
          "request /GetData.asp user=demo", "Listening 127.0.0.1:80", " listening 127.0.0.1:80"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ListeningAddress(line), "");
    }
}

}  // namespace
}  // namespace skyloom::sim
