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

// Error codes. Each family of failures is an enum with `int` underlying type, declared in the
// class (or namespace) that raises it, its values in its module's range:
//
//   range        module     families
//   1 - 999      (passed through from below: errno values in QXReader, SQLite's result codes,
//                 extended ones included, in QXIndex; never compared across modules)
//   1700 - 1799  QXCore     FileMover::MoveError
//   2100 - 2199  QXIndex    sql::ErrorCode, Library::ErrorCode
//   5100 - 5299  QXAI       Tokenizer::ErrorCode, ModelDownloader::ErrorCode
//   6100 - 6399  QXAI       GrammarError::ErrorCode, Describer::ErrorCode
//
// Families are unscoped `enum ErrorCode : int` so that `error.code == Tokenizer::templateFailed`
// reads plainly; a family whose name is part of the API (FileMover::MoveError) is scoped and
// has its own test. No SQLite or errno code falls in the ranges of our own families (SQLite's
// extended codes are a primary code, at most 101, plus a multiple of 256).
struct Error {
    // `code` tells errors of one family apart (see the table above); `message` is the
    // complete, user-readable text.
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
