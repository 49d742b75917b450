#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/temp_file.h"

namespace arcut::test {

// The check that ended f, or nothing when f ran to its end.
template <class F>
std::optional<CheckFailure> failed_check(F&& f) {
    const CheckCatcher catcher;
    try {
        f();
    } catch (const CheckFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// What f wrote on the standard error, and the check that ended it.
template <class F>
std::pair<std::string, std::optional<CheckFailure>> told_and_check(F&& f) {
    testing::internal::CaptureStderr();
    std::optional<CheckFailure> failure = failed_check(std::forward<F>(f));
    return {testing::internal::GetCapturedStderr(), std::move(failure)};
}

// Runs f, which must end in the check of that expression and message.
template <class F>
void expect_check(F&& f, const std::string& expr, const std::string& msg) {
    const std::optional<CheckFailure> failure = failed_check(std::forward<F>(f));
    ASSERT_TRUE(failure.has_value()) << "no check failed, expected " << expr;
    EXPECT_EQ(failure->expr, expr);
    EXPECT_EQ(failure->msg, msg);
}

}  // namespace arcut::test
