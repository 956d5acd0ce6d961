#pragma once

#include "exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

namespace detail {

template <typename Exception, typename Call> Exception expectThrown(Call call, bool exactly)
{
    try {
        call();
    } catch (const Exception& e) {
        if (exactly) {
            EXPECT_EQ(typeid(e), typeid(Exception)) << "thrown as " << typeid(e).name() << ": " << e.what();
        }
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::runtime_error("no exception");
}

} // namespace detail

// Runs call, expects it to throw Exception (or a subclass) and returns a copy for further checks.
template <typename Exception, typename Call> Exception expectThrows(Call call)
{
    return detail::expectThrown<Exception>(call, false);
}

// The same, and the exception must be exactly Exception, not one of its subclasses.
template <typename Exception, typename Call> Exception expectThrowsExactly(Call call)
{
    return detail::expectThrown<Exception>(call, true);
}
