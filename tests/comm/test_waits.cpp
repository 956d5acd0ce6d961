#include "waits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace ovelto;

namespace {

struct ScaleCase {
    const char* name;
    const char* value; // nullptr: unset
    int ms;
    int expected;
};

void PrintTo(const ScaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaitScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(WaitScale, DividesWaitsByTheSetting)
{
    const ScaleCase& c = GetParam();
    EXPECT_EQ(scaledWait(c.ms, waitScaleOf(c.value)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitScale,
    ::testing::Values(ScaleCase{"Unset", nullptr, 30000, 30000}, ScaleCase{"Empty", "", 1000, 1000},
                      ScaleCase{"Twenty", "20", 30000, 1500}, ScaleCase{"ShortWaitStaysPositive", "20", 5, 1},
                      ScaleCase{"Fraction", "2.5", 1000, 400}, ScaleCase{"ZeroWait", "20", 0, 0},
                      ScaleCase{"NotANumber", "abc", 1000, 1000},
                      ScaleCase{"TrailingText", "10x", 1000, 1000}, ScaleCase{"Zero", "0", 1000, 1000},
                      ScaleCase{"Negative", "-4", 1000, 1000}, ScaleCase{"BelowOne", "0.5", 1000, 1000},
                      ScaleCase{"Infinite", "inf", 1000, 1000}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// The polls of a load wait thousands of times: the setting is read at the first wait and kept, so
// a later change does not reach the waits. In a fresh process of its own (a death test that runs the
// program again), whatever waited before in this one.
TEST(WaitScaleSetting, IsReadOnceAtTheFirstWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("OVELTO_WAIT_SCALE", "20", 1);
            const int first = scaledWait(30000);
            setenv("OVELTO_WAIT_SCALE", "4", 1);
            const int afterChange = scaledWait(30000);
            unsetenv("OVELTO_WAIT_SCALE");
            const int afterUnset = scaledWait(30000);
            std::exit(first == 1500 && afterChange == 1500 && afterUnset == 1500 && waitScale() == 20.0 ? 0
                                                                                                        : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
