#pragma once

// The one shape of a result across the program and its platform layers (everything but the
// imitated C interfaces, which keep their -1 and say the reason once through their own error
// call): ok, or a reason a dealer can read. A value travels beside it in Result<T>.
//
// A reason is a whole sentence in the UI's language, with a library's own words after it in
// parentheses where they help ("登录失败：Couldn't connect to server"); it is never empty when
// ok is false.

#include <optional>
#include <string>
#include <utility>

namespace kestrel {

struct [[nodiscard]] Outcome {
    bool ok = true;
    std::string reason;  // empty when ok

    static Outcome Ok() { return {}; }
    static Outcome Fail(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

// A value, or the reason why there is none.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its result
    Result(Outcome failure) : reason_(std::move(failure.reason)) {}  // NOLINT: so does a failure
    static Result Fail(std::string why) { return Result(Outcome::Fail(std::move(why))); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    // Empty when ok().
    const std::string& reason() const { return reason_; }
    Outcome outcome() const { return ok() ? Outcome::Ok() : Outcome::Fail(reason_); }

private:
    std::optional<T> value_;
    std::string reason_;
};

}  // namespace kestrel
