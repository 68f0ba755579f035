// A child process, its standard output and standard error captured or sent
// to /dev/null, and the ways to see it to its end.
#pragma once

#include <sys/types.h>

#include "errors/error.h"
#include "io/unique_fd.h"
#include "process/captured_bytes.h"
#include "clock/clock.h"

namespace zuv {

// What a completed child left: its wait status and everything it wrote.
struct ChildOutput {
  int wait_status = 0;
  CapturedBytes stdout_bytes;
  CapturedBytes stderr_bytes;
};

// Where a started child's standard output and standard error go: to two
// pipes that the caller reads, or to /dev/null, for a child whose output
// nobody reads and whose end alone counts.
enum class ChildOutputs { Captured, Discarded };

// How a child run against a deadline ended: in time, with its wait status,
// or killed at the deadline.
struct BoundedExit {
  bool in_time = false;
  int wait_status = 0;  // when in_time
};

// A started child: its process id and, when its output is Captured, the
// read ends of the pipes on its standard output and standard error.
// Move-only, and the owner of the child: collect_child_output and
// finish_child_by consume it, and one that is dropped without either closes
// its pipes and waits for the child, so that no path leaves a zombie behind.
class StartedChild {
 public:
  StartedChild(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
      : pid_(pid), stdout_pipe_(std::move(stdout_pipe)), stderr_pipe_(std::move(stderr_pipe)) {}
  StartedChild(StartedChild&& other) noexcept
      : pid_(other.release_pid()),
        stdout_pipe_(std::move(other.stdout_pipe_)),
        stderr_pipe_(std::move(other.stderr_pipe_)) {}
  StartedChild& operator=(StartedChild&&) = delete;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild();

 private:
  friend Expected<ChildOutput> collect_child_output(StartedChild child);
  friend Expected<BoundedExit> finish_child_by(StartedChild child, Deadline deadline);
  // Closes both pipes, then waits for the child (an interrupted wait is
  // repeated) and yields its wait status; the child is no longer owned.
  Expected<int> reap();
  pid_t release_pid() {
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
  }

  pid_t pid_;  // -1 once the child has been reaped or handed on
  UniqueFd stdout_pipe_;
  UniqueFd stderr_pipe_;
};

// Starts the program at `program` (a path; nothing is looked up along
// PATH) with `argv` (NULL-terminated; argv[0] is the name the child sees),
// the tool's own environment, working directory and standard input, and as
// its descriptors 1 and 2 either two new close-on-exec pipes (Captured) or
// /dev/null (Discarded). The child starts with every signal of signals.h at
// its default and an empty signal mask. On failure, nothing is started and
// no descriptor stays open.
Expected<StartedChild> start_child(const char* program, const char* const* argv,
                                   ChildOutputs outputs = ChildOutputs::Captured);

// Reads both pipes to end of file in one readiness loop, so that a child
// writing much to both is never left blocked on one full pipe; then waits
// for the child's end. The child is always reaped, also when reading fails
// (the pipes are closed first, and that error is returned).
Expected<ChildOutput> collect_child_output(StartedChild child);

// Waits for the child's end by `deadline`, for a child started with its
// output Discarded (any pipes it has are closed first). The child is
// reaped as soon as it ends, whatever process it left behind. When the
// deadline comes first, or the wait fails, the child is killed with SIGKILL
// and reaped at once, so that a child that never ends holds the caller no
// longer. A wait that the system refuses (as ECHILD) leaves no child to
// kill or to wait for; its error is returned.
Expected<BoundedExit> finish_child_by(StartedChild child, Deadline deadline);

}  // namespace zuv
