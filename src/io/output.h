// Writing to the tool's standard streams.
#pragma once

#include <string_view>

namespace zuv {

// Writes all of `text` to `fd`, continuing partial writes and repeating
// interrupted ones. A failure is ignored: a closed or broken standard stream
// never changes what the tool does or its exit status.
void write_ignoring_errors(int fd, std::string_view text);

inline void write_stderr(std::string_view text) {
  write_ignoring_errors(2, text);
}

}  // namespace zuv
