// Optional stack backtraces for error values.
#pragma once

#include <string>

namespace zuv {

// Whether error values record a backtrace. ZUV_LIB_BACKTRACE is consulted
// first; when it is unset or not valid UTF-8, ZUV_BACKTRACE. A value other
// than "0" switches capture on. Decided once per process, but for
// prepare_backtrace_capture switching it off.
bool backtrace_capture_enabled();

// Decides from the two values of the switches (nullptr for unset).
bool backtrace_switch_decides(const char* lib_value, const char* general_value);

// Called once, before install-service touches anything, with the bytes by
// which the stack can still grow below the caller (-1 when the system does
// not say). When capture is enabled, makes a first capture, which loads the
// unwinder and takes far more stack than any later one, from a frame that
// holds a reserve of stack below it, so that every later capture finds its
// room. When `stack_room` is too small for that, capture is switched off for
// the run instead: a failure is still reported, without its backtrace, and
// never lost to a crash in the capture.
void prepare_backtrace_capture(long stack_room);

// The current stack, one frame a line, when capture is enabled; otherwise "".
std::string capture_backtrace_if_enabled();

}  // namespace zuv
