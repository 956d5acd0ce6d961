/*
 * Checks the exception classes and the trace helpers. An ovScpiExcept message joins command and
 * error with " -> ", and null texts become empty strings. A thrown ovConnectExcept gives the same
 * what() whichever base type catches it. The trace functions give fixed error texts and an
 * asctime-style stamp, and take lines of any size.
 */
#include "exceptions.h"
#include "trace.h"

#include <gtest/gtest.h>

using namespace ovelto;

TEST(Exceptions, ScpiMessageIsCommandArrowError)
{
    ovScpiExcept e(3, "syst:cpu ?", "-113,\"Undefined header\"");
    EXPECT_STREQ(e.what(), "syst:cpu ? -> -113,\"Undefined header\"");
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.command, "syst:cpu ?");
    EXPECT_EQ(e.error, "-113,\"Undefined header\"");

    ovScpiExcept copy(e);
    EXPECT_STREQ(copy.what(), e.what());
}

TEST(Exceptions, ScpiWithEmptyOrNullTexts)
{
    EXPECT_STREQ(ovScpiExcept(0, "", "").what(), " -> ");
    // Null pointers are accepted and stored as empty strings, so the message is the bare arrow
    // with its two blanks.
    ovScpiExcept fromNull(2, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull.what(), " -> ");
    EXPECT_TRUE(fromNull.command.empty());
    EXPECT_STREQ(ovCommExcept(1, static_cast<const char*>(nullptr)).what(), "");
}

TEST(Exceptions, SameTextWhateverTheCatchingType)
{
    auto thrower = [] { throw ovConnectExcept(-1, "No listener responded"); };
    try {
        thrower();
    } catch (const ovCommExcept& e) {
        EXPECT_STREQ(e.what(), "No listener responded");
        EXPECT_EQ(e.code, -1);
    }
    try {
        thrower();
    } catch (const ovException& e) {
        EXPECT_STREQ(e.what(), "No listener responded");
    }
    try {
        thrower();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No listener responded");
    }
}

TEST(Trace, WindowsErrorTexts)
{
    // Known codes give fixed texts ending in CR LF; an unknown code gives an empty string.
    EXPECT_EQ(windowsErrorText(1460), "This operation returned because the timeout period expired.\r\n");
    EXPECT_EQ(windowsErrorText(10061),
              "No connection could be made because the target machine actively refused it.\r\n");
    EXPECT_EQ(windowsErrorText(99999), "");
}

TEST(Trace, TimeStampHasAsctimeLayout)
{
    // asctime's layout has 24 characters plus the newline, with a blank after the weekday and the
    // hour's colon at index 13.
    std::string stamp = traceTimeStamp();
    ASSERT_EQ(stamp.size(), 25u);
    EXPECT_EQ(stamp.back(), '\n');
    EXPECT_EQ(stamp[3], ' ');
    EXPECT_EQ(stamp[13], ':');
}

TEST(Trace, ChannelsAcceptAnyLine)
{
    // A 1 MiB line and an empty line must pass without throwing; nothing checks where the output
    // goes.
    trace(std::string(1 << 20, 'x'));
    tracePort("");
    traceTcp("tcp constructed");
}
