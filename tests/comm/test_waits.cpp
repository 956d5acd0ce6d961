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

class WaitScale : public ::testing::TestWithParam<ScaleCase> {
protected:
    void TearDown() override { unsetenv("OVELTO_WAIT_SCALE"); }
};

TEST_P(WaitScale, DividesWaitsByTheSetting)
{
    const ScaleCase& c = GetParam();
    if (c.value)
        setenv("OVELTO_WAIT_SCALE", c.value, 1);
    else
        unsetenv("OVELTO_WAIT_SCALE");
    EXPECT_EQ(scaledWait(c.ms), c.expected);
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

} // namespace
