// A child process, its standard output and standard error captured or sent
// to /dev/null, and the ways to see it to its end.
#pragma once

#include <sys/types.h>

#include "clock/clock.h"
#include "errors/error.h"
#include "io/unique_fd.h"
#include "platform/platform.h"
#include "process/captured_bytes.h"

namespace zuv {

// Where a started child's standard output and standard error go: to two
// pipes that the caller reads, or to /dev/null, for a child whose output
// nobody reads and whose end alone counts.
enum class ChildOutputs { Captured, Discarded };

// How a finished child ended: in time, with its wait status, or killed at
// the deadline; and what it wrote, when its output was Captured.
struct ChildEnd {
  bool in_time = false;
  int wait_status = 0;  // when in_time
  CapturedBytes stdout_bytes;
  CapturedBytes stderr_bytes;
};

// A started child: its process id and, when its output is Captured, the
// read ends of the pipes on its standard output and standard error.
// Move-only, and the owner of the child: finish_child consumes it, and one
// that is dropped without it closes its pipes and waits for the child, so
// that no path leaves a zombie behind.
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
  friend Expected<ChildEnd> finish_child(StartedChild child, Deadline deadline,
                                         platform::ChildWatch (*watch)(pid_t, int));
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

// Sees the child to its end, by `deadline` or, with NO_DEADLINE, however
// long it takes; the one way that the tool runs a child. Captured output is
// read from both pipes in one readiness loop, so that a child writing much
// to both is never left blocked on one full pipe, to end of file or to the
// deadline; then the pipes are closed (a child still writing ends, by
// EPIPE or SIGPIPE at its default) and the child is reaped. Without a
// deadline the reap waits for as long as the child takes.
// With one, the child is reaped as soon as `watch` (the system's, as a
// rule) has seen it end and waitpid can take it, whatever process it left
// behind; where the child cannot be taken yet (a tracer holds its end, or
// its exit is still under way) or the system cannot watch it, waitpid is
// asked again after short pauses that grow, so that the wait never spins.
// At the deadline the child is killed with SIGKILL; it is reaped if it can
// be soon after and otherwise given up, a zombie that the tool's own parent
// reaps when the tool has ended: a child that never ends, or whose end
// another process holds, holds the caller no longer.
// A failed read is returned once the child has been seen to its end. A wait
// that the system refuses (as ECHILD) leaves no child to kill or to wait
// for; its error is returned.
Expected<ChildEnd> finish_child(StartedChild child, Deadline deadline = NO_DEADLINE,
                                platform::ChildWatch (*watch)(pid_t, int) = platform::watch_child_end);

}  // namespace zuv
