#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ovelto::test {

// The call throws an Exception (or a subclass) with this code and this text.
template <typename Exception, typename Call> void expectThrow(Call call, int code, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.code, code);
        EXPECT_EQ(std::string(failure.what()), text);
    }
}

} // namespace ovelto::test
