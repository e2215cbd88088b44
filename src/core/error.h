// Error values with a chain of context, and Result<T> (a value or an Error).
//
// An Error holds its messages outermost first: context added by a caller is
// placed in front of what the callee reported. chain() joins them with ": ",
// which is the form logged by background tasks and returned by fatal start-up
// paths; message() is the outermost text alone, which is what a command hands
// to the page.
//
// An Error may also carry the numeric result code of the library call that
// failed at its root (the store: SQLite's extended result code), so callers
// decide by the code and never by the text; 0 means none. Context added by
// callers keeps the code.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace bv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }
  Error(std::string message, int code) : code_(code) { messages_.push_back(std::move(message)); }

  // Returns this error wrapped in an outer context message.
  Error context(std::string outer) const& {
    Error e;
    e.code_ = code_;
    e.messages_.reserve(messages_.size() + 1);
    e.messages_.push_back(std::move(outer));
    e.messages_.insert(e.messages_.end(), messages_.begin(), messages_.end());
    return e;
  }
  Error context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message ("" for a default-constructed error).
  const std::string& message() const {
    static const std::string empty;
    return messages_.empty() ? empty : messages_.front();
  }
  // The innermost message: the original failure.
  const std::string& root() const {
    static const std::string empty;
    return messages_.empty() ? empty : messages_.back();
  }
  // Every message, outer first, joined by ": ".
  std::string chain() const {
    std::string out;
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (i) out += ": ";
      out += messages_[i];
    }
    return out;
  }
  const std::vector<std::string>& messages() const { return messages_; }
  // The root failure's result code; 0 when it has none.
  int code() const { return code_; }

 private:
  std::vector<std::string> messages_;
  int code_ = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  // Wraps a failure in an outer context message; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return Result(std::get<1>(std::move(v_)).context(std::move(outer)));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(failed_);
    return error_;
  }
  Error&& error() && {
    assert(failed_);
    return std::move(error_);
  }
  Result context(std::string outer) && {
    if (!failed_) return {};
    return Result(std::move(error_).context(std::move(outer)));
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace bv
