#pragma once

#include "update/UpdateFailure.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexa::test {

// The kind of the UpdateFailure that `action` throws; a test failure when it throws none.
inline UpdateFailure::Kind failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UpdateFailure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "no UpdateFailure";
    return UpdateFailure::Kind::timeout;
}

} // namespace vexa::test
