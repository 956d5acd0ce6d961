#pragma once

#include "exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Runs call, expects it to throw Exception (or a subclass) and returns a copy for further checks.
template <typename Exception, typename Call> Exception expectThrows(Call call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::runtime_error("no exception");
}

inline bool isTimeOut(const ovelto::ovException& e)
{
    return dynamic_cast<const ovelto::ovTimeOutExcept*>(&e) != nullptr;
}
