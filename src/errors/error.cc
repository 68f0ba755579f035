#include "errors/error.h"

#include <cstring>

#include "errors/backtrace.h"
#include "text/text_format.h"

namespace zuv {

namespace {

// The system's message for an error number followed by " (os error N)".
std::string os_error_text(int errnum) {
  std::string text = std::strerror(errnum);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

}  // namespace

Error::Error(std::string message)
    : message_(std::move(message)), backtrace_(capture_backtrace_if_enabled()) {}

Error Error::os(int errnum) {
  Error error(os_error_text(errnum));
  error.os_code_ = errnum;
  return error;
}

Error Error::with_cause(std::string message, Error cause) {
  Error outer(std::move(message), std::move(cause.backtrace_));
  outer.cause_ = std::make_unique<Error>(std::move(cause));
  return outer;
}

namespace {

// Appends `text`, putting `indent` at the start of every line after the first.
void append_indented(std::string& out, const std::string& text, const char* indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

void append_without_trailing_space(std::string& out, const std::string& text) {
  size_t end = text.size();
  while (end > 0 &&
         (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    --end;
  }
  out.append(text, 0, end);
}

}  // namespace

std::string render_report(const Error& error) {
  std::string out = "Error: ";
  out += error.message();
  const Error* first = error.cause();
  if (first != nullptr) {
    out += "\n\nCaused by:";
    // The list is numbered when there is more than one cause.
    const bool numbered = first->cause() != nullptr;
    unsigned index = 0;
    for (const Error* cause = first; cause != nullptr; cause = cause->cause(), ++index) {
      if (numbered) {
        out += "\n" + right_aligned(std::to_string(index), 5) + ": ";
        append_indented(out, cause->message(), "       ");
      } else {
        out += "\n    ";
        append_indented(out, cause->message(), "    ");
      }
    }
  }
  if (!error.backtrace().empty()) {
    out += "\n\nStack backtrace:\n";
    append_without_trailing_space(out, error.backtrace());
  }
  out += '\n';
  return out;
}

}  // namespace zuv
