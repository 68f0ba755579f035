// Whether the command-line parser styles what it writes to a stream.
#pragma once

namespace zuv {

// The values of the variables that decide (nullptr for unset) and whether
// the stream is a terminal.
struct ColourInputs {
  const char* no_color = nullptr;
  const char* clicolor_force = nullptr;
  const char* clicolor = nullptr;
  const char* term = nullptr;
  const char* ci = nullptr;
  bool is_terminal = false;
};

// The first rule that applies decides: NO_COLOR non-empty, off;
// CLICOLOR_FORCE non-empty, on; CLICOLOR "0", off; not a terminal, off;
// TERM set and not "dumb", on; CLICOLOR set, on; CI set, on; otherwise off.
bool colour_decision(const ColourInputs& inputs);

// The decision for descriptor `fd` from the environment.
bool should_style(int fd);

}  // namespace zuv
