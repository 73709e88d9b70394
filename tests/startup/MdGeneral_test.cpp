#include <gtest/gtest.h>

#include "startup/MdGeneral.h"

using namespace skyloom;

TEST(MonthAbbrev, NamesAndOutOfRange) {
    EXPECT_EQ(MonthAbbrev(1), "Jan");
    EXPECT_EQ(MonthAbbrev(12), "Dec");
    EXPECT_EQ(MonthAbbrev(0), "");
    EXPECT_EQ(MonthAbbrev(13), "");
}
