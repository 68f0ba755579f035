// Error values: a message plus a chain of causes, passed upward as values and
// rendered once, at the top, in the report form.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// ZUV_CHECK_STATE (Debug and sanitizer builds): a result read in the wrong
// state (the error of a success, the value of a failure) ends the process
// with a message instead of reading an empty optional.
#ifdef ZUV_CHECK_STATE
#define ZUV_EXPECT_STATE(condition)                                                        \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: result read in the wrong state\n", __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)
#else
#define ZUV_EXPECT_STATE(condition) \
  do {                              \
  } while (false)
#endif

namespace zuv {

// One error value. Its message is its display form; `cause()` is the next
// lower error, down to the innermost one, which has none.
class Error {
 public:
  // A plain error without a cause. Records a stack backtrace when capture is
  // switched on in the environment (see backtrace.h).
  explicit Error(std::string message);

  // An operating-system error: the system's message for `errnum`, then
  // " (os error N)".
  static Error os(int errnum);

  // `message` with `cause` as its first cause. The backtrace, if any, moves
  // up from the cause so that the outermost error carries it.
  static Error with_cause(std::string message, Error cause);

  // Puts a context sentence on top of this error.
  [[nodiscard]] Error context(std::string message) && {
    return with_cause(std::move(message), std::move(*this));
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The error number of an operating-system error, or 0.
  int os_code() const { return os_code_; }
  // The captured frames, one a line, or empty when capture was off.
  const std::string& backtrace() const { return backtrace_; }

 private:
  Error(std::string message, std::string backtrace)
      : message_(std::move(message)), backtrace_(std::move(backtrace)) {}

  std::string message_;
  std::unique_ptr<Error> cause_;
  std::string backtrace_;
  int os_code_ = 0;
};

// Success, or one error value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    ZUV_EXPECT_STATE(error_.has_value());
    return *error_;
  }
  Error take_error() {
    ZUV_EXPECT_STATE(error_.has_value());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

// A value of type T, or one error value.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}        // NOLINT: implicit by design
  Expected(Error error) : failure_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  T& operator*() {
    ZUV_EXPECT_STATE(value_.has_value());
    return *value_;
  }
  const T& operator*() const {
    ZUV_EXPECT_STATE(value_.has_value());
    return *value_;
  }
  T* operator->() {
    ZUV_EXPECT_STATE(value_.has_value());
    return &*value_;
  }
  const T* operator->() const {
    ZUV_EXPECT_STATE(value_.has_value());
    return &*value_;
  }
  const Error& error() const { return failure_.error(); }
  Error take_error() { return failure_.take_error(); }

 private:
  std::optional<T> value_;
  Status failure_;  // the error when there is no value
};

// Returns the error of a failed Status from the enclosing function, which
// returns Status or Expected<T>.
#define ZUV_TRY(expr)                                               \
  do {                                                              \
    ::zuv::Status zuv_try_status_ = (expr);                         \
    if (!zuv_try_status_.ok()) return zuv_try_status_.take_error(); \
  } while (false)

// Declares or assigns `lhs` from the value of an Expected `expr`, or
// returns its error from the enclosing function:
//   ZUV_TRY_ASSIGN(Pipe out, make_pipe());
// NOLINTBEGIN(bugprone-macro-parentheses): `lhs` is a declaration and `tmp`
// a variable name; neither can stand in parentheses.
#define ZUV_TRY_ASSIGN(lhs, expr) ZUV_TRY_ASSIGN_AT(lhs, expr, ZUV_TRY_CONCAT(zuv_try_expected_, __LINE__))
#define ZUV_TRY_CONCAT_INNER(a, b) a##b
#define ZUV_TRY_CONCAT(a, b) ZUV_TRY_CONCAT_INNER(a, b)
#define ZUV_TRY_ASSIGN_AT(lhs, expr, tmp) \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return tmp.take_error(); \
  lhs = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)

// The report form of `error`, as written to standard error by the process
// entry: the "Error: " line, the "Caused by:" list and, when one was captured,
// the "Stack backtrace:" section. Ends with a line feed.
std::string render_report(const Error& error);

}  // namespace zuv
