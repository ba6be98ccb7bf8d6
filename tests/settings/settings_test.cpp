// Whole-number settings: what counts as a number in range, and how a bad
// value in the environment is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/settings.h"

// Each case parses with bounds 1 to 64: only plain decimal digits inside the range pass, so "007"
// gives 7, while signs, spaces, units, exponents, hex prefixes and a value past unsigned all fail.
TEST(Settings, WholeNumbersInRange) {
    struct Case {
        const char* text;
        bool ok;
        unsigned value;
    };
    for (const Case& c : {Case{"1", true, 1}, Case{"64", true, 64}, Case{"007", true, 7},
                          Case{"0", false, 0}, Case{"65", false, 0}, Case{"", false, 0},
                          Case{"-5", false, 0}, Case{"+5", false, 0}, Case{" 5", false, 0},
                          Case{"5 ", false, 0}, Case{"12px", false, 0}, Case{"1e3", false, 0},
                          Case{"0x10", false, 0}, Case{"99999999999999999999999", false, 0}}) {
        std::optional<unsigned> v = parse_unsigned(c.text, 1, 64);
        EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
        // The value is compared only when a result came back, so a case that wrongly fails is
        // reported once, by the check above.
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value);
        }
    }
    // The whole unsigned range
    EXPECT_EQ(parse_unsigned("4294967295", 0, 4294967295u), 4294967295u);
    // One past the 32-bit maximum must fail even with the widest range, so overflow cannot wrap
    // into an accepted value.
    EXPECT_FALSE(parse_unsigned("4294967296", 0, 4294967295u));
}

TEST(Settings, UnsetGivesTheDefaultAndABadValueItsMessage) {
    unsigned out = 0;
    std::string error;
    // A null value means unset: the default 9 is returned even though it lies outside 1 to 4.
    ASSERT_TRUE(read_setting("ZOL_X", nullptr, 9, 1, 4, &out, &error));
    EXPECT_EQ(out, 9u) << "the default need not lie in the range";
    ASSERT_TRUE(read_setting("ZOL_X", "3", 9, 1, 4, &out, &error));
    EXPECT_EQ(out, 3u);
    // out is set to 7 first to show that a failed read leaves it untouched.
    out = 7;
    EXPECT_FALSE(read_setting("ZOL_X", "", 9, 1, 4, &out, &error));
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(error, "ZOL_X must be a whole number from 1 to 4, not \"\"");
}

using SettingsDeathTest = testing::Test;

TEST(SettingsDeathTest, BadEnvironmentValueEndsTheProgramWithStatusOne) {
    setenv("ZOL_SETTINGS_TEST", "lots", 1);
    // EXPECT_EXIT runs the call in a child process; the pattern requires the program name prefix,
    // the quoted bad value, a final newline and exit status 1.
    EXPECT_EXIT(env_unsigned("ZOL_SETTINGS_TEST", 5, 1, 10), testing::ExitedWithCode(1),
                "^settings_tests: ZOL_SETTINGS_TEST must be a whole number from 1 to 10, "
                "not \"lots\"\n$");
    setenv("ZOL_SETTINGS_TEST", "10", 1);
    EXPECT_EQ(env_unsigned("ZOL_SETTINGS_TEST", 5, 1, 10), 10u);
    unsetenv("ZOL_SETTINGS_TEST");
    EXPECT_EQ(env_unsigned("ZOL_SETTINGS_TEST", 5, 1, 10), 5u);
}
