/*
 * Checks that the constants read back as exact text, that both data file names are twelve
 * characters long and that an unknown lookup key gives nullopt.
 */
#include <gtest/gtest.h>

#include "constants.h"

TEST(Constants, AssembledAtRunTime) {
    EXPECT_EQ(corvessa::constants::display_name(), "Valdorin");
    EXPECT_EQ(corvessa::constants::app_identifier(), "com.core.valdorin");
    EXPECT_EQ(corvessa::constants::app_data_file_name().size(), 12u);
    EXPECT_EQ(corvessa::constants::app_data_fallback_file_name().size(), 12u);
    EXPECT_EQ(corvessa::constants::lookup("error_d_9"), "Internal error");
    EXPECT_EQ(corvessa::constants::lookup("no_such_key"), std::nullopt);
}
