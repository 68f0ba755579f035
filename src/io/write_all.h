// Writing a whole text to a descriptor: the one loop, and the form for the
// tool's standard streams.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "errors/error.h"

namespace zuv {

// A write(2)-like function: returns the bytes written, or -1 with errno.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
// A poll(2)-like function.
using PollFunction = int (*)(pollfd* fds, nfds_t count, int timeout);

// Writes all of `data` to `fd` with `write`, continuing partial writes,
// repeating interrupted ones and, when a non-blocking `fd` would block,
// waiting until it can take more (with `poll`, or in short pauses where poll
// cannot tell, as for a terminal on macOS). A failed write yields its OS error in the
// form of io_error.h; a write that transfers nothing yields the WriteZero
// error "failed to write the buffered data".
Status write_all(WriteFunction write, int fd, std::string_view data, PollFunction poll = ::poll);

// write_all with ::write, its failure ignored: a closed or broken standard
// stream never changes what the tool does or its exit status.
void write_ignoring_errors(int fd, std::string_view text);

inline void write_stderr(std::string_view text) {
  write_ignoring_errors(2, text);
}

}  // namespace zuv
