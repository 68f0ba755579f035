// Optional stack backtraces for error values.
#pragma once

#include <string>

namespace zuv {

// Whether error values record a backtrace. ZUV_LIB_BACKTRACE is consulted
// first; when it is unset or not valid UTF-8, ZUV_BACKTRACE. A value other
// than "0" switches capture on. Decided once per process.
bool backtrace_capture_enabled();

// Decides from the two values of the switches (nullptr for unset).
bool backtrace_switch_decides(const char* lib_value, const char* general_value);

// Called once, before install-service touches anything. When capture is
// enabled, makes a first capture, which loads the unwinder and takes far
// more stack than any later one, from a frame that holds a reserve of stack
// below it: a stack limit too small for the captures to come then ends the
// tool here, with nothing changed, and never after a failed write of the
// job file, whose report would be lost.
void prepare_backtrace_capture();

// The current stack, one frame a line, when capture is enabled; otherwise "".
std::string capture_backtrace_if_enabled();

}  // namespace zuv
