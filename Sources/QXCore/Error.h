// Errors as values. An operation that can fail returns Result<T>: either the value or an
// Error whose message is the sentence shown to the user (often a fixed prefix plus a path).
//
//   qx::Result<int> r = parse(text);
//   if (!r) log(r.error().message);
//   else use(*r);
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qx {

struct Error {
    // `code` tells errors of one family apart (each module defines its own codes);
    // `message` is the complete, user-readable text.
    int code = 0;
    std::string message;

    Error() = default;
    explicit Error(std::string text, int errorCode = 0) : code(errorCode), message(std::move(text)) {}
    bool operator==(const Error&) const = default;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// Result of an operation with no value.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace qx
