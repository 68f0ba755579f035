// A child process whose standard output and standard error are captured.
#pragma once

#include <sys/types.h>

#include "../error.h"
#include "../unique_fd.h"
#include "captured_bytes.h"

namespace zuv {

// A started child: its process id and the read ends of the pipes on its
// standard output and standard error. Move-only; the caller completes it
// with collect_child_output at once.
struct StartedChild {
  pid_t pid = -1;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
};

// What a completed child left: its wait status and everything it wrote.
struct ChildOutput {
  int wait_status = 0;
  CapturedBytes stdout_bytes;
  CapturedBytes stderr_bytes;
};

// Starts `argv[0]`, looked up along PATH, with `argv` (NULL-terminated),
// the tool's own environment, working directory and standard input, and
// two new close-on-exec pipes as its descriptors 1 and 2. On failure,
// nothing is started and no descriptor stays open.
Expected<StartedChild> start_child(const char* const* argv);

// Reads both pipes to end of file in one readiness loop, so that a child
// writing much to both is never left blocked on one full pipe; then waits
// for the child's end. The child is always reaped, also when reading fails
// (the pipes are closed first, and that error is returned).
Expected<ChildOutput> collect_child_output(StartedChild child);

}  // namespace zuv
