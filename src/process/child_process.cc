#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>

#include "clock/clock.h"
#include "platform/platform.h"
#include "process/signals.h"

// Not declared by every system's unistd.h.
extern char**
    environ;  // NOLINT(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)

namespace zuv {

namespace {

// Owns one posix_spawn object (file actions or attributes) from its init
// to its destroy; init_error() is the error number of a failed init.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() : error_(Init(&object_)) {}
  ~SpawnObject() {
    // Destroy fails only for an object that was never initialised.
    if (error_ == 0) (void)Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  SpawnObject(SpawnObject&&) = delete;
  SpawnObject& operator=(SpawnObject&&) = delete;

  int init_error() const { return error_; }
  T* get() { return &object_; }

 private:
  T object_{};
  int error_ = 0;
};

using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The child gets back the default of every signal the tool ignores (an
// ignored disposition survives exec) and an empty signal mask.
Status set_child_signal_state(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigset_t mask;
  // Not qualified with ::, since macOS defines these as macros.
  if (sigemptyset(&defaults) != 0 || sigemptyset(&mask) != 0) return Error::os(errno);
  for (const int signal : IGNORED_SIGNALS) {
    if (sigaddset(&defaults, signal) != 0) return Error::os(errno);
  }
  // The posix_spawnattr calls return their error number.
  if (int e = ::posix_spawnattr_setsigdefault(attributes, &defaults)) return Error::os(e);
  if (int e = ::posix_spawnattr_setsigmask(attributes, &mask)) return Error::os(e);
  const auto flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (int e = ::posix_spawnattr_setflags(attributes, flags)) return Error::os(e);
  return Status();
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Expected<Pipe> make_pipe() {
  int fds[2];
  if (platform::cloexec_pipe(fds) != 0) return Error::os(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// One of the child's output pipes and the buffer that takes what it holds.
struct Stream {
  UniqueFd& pipe;
  CapturedBytes& bytes;
};

// The milliseconds from now until `deadline`, for a wait that takes them
// as an int: 0 once it has passed.
int ms_until(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Reads both pipes to their end, as ninja drains a child, or until
// `deadline`: polls the pipes still open, reads once from each that is
// ready (poll has said the read will not block), and closes a pipe,
// dropping it from the set, when its read reaches end of file.
Status drain(Stream (&streams)[2], Deadline deadline) {
  for (;;) {
    pollfd fds[2];
    Stream* polled[2];
    nfds_t count = 0;
    for (Stream& stream : streams) {
      if (stream.pipe.get() < 0) continue;
      fds[count] = {stream.pipe.get(), POLLIN, 0};
      polled[count++] = &stream;
    }
    if (count == 0) return Status();
    // What is left open at the deadline is closed by the caller.
    if (deadline != NO_DEADLINE && Clock::now() >= deadline) return Status();
    if (::poll(fds, count, deadline == NO_DEADLINE ? -1 : ms_until(deadline)) < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      ZUV_TRY_ASSIGN(const bool at_end, polled[k]->bytes.read_once(polled[k]->pipe.get()));
      if (at_end) polled[k]->pipe.reset();
    }
  }
}

// The first pause between two questions to waitpid once a child's end has
// been seen, or cannot be watched; each pause is twice the one before, up
// to the longest. On Linux a child whose end is seen can be taken at once,
// but for one that a tracer holds; on macOS the end is posted a moment
// before the child can be taken, so the first pause is short, and it gives
// the processor to the child that is ending.
constexpr std::chrono::milliseconds FIRST_REAP_PAUSE{1};
constexpr std::chrono::milliseconds LONGEST_REAP_PAUSE{100};
// How long a child killed at its deadline is waited for: one that can be
// taken is dead within a moment.
constexpr std::chrono::milliseconds KILLED_CHILD_WAIT{100};

// Asks waitpid(WNOHANG) for the child `pid` until it is reaped (its status
// in `status`) or `deadline` has passed, and yields which. Between two
// questions it watches for the child's end; once the watch has said that
// the child ended, or cannot watch, it pauses instead, so that a child seen
// to end but not yet waitable keeps nothing spinning. waitpid's errors but
// EINTR are returned (ECHILD: the child is not ours to wait for).
Expected<bool> reap_by(pid_t pid, Deadline deadline, platform::ChildWatch (*watch)(pid_t, int), int& status) {
  bool watching = true;
  Clock::duration pause = FIRST_REAP_PAUSE;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return Error::os(errno);
    if (Clock::now() >= deadline) return false;
    if (watching) {
      watching = watch(pid, ms_until(deadline)) == platform::ChildWatch::NotYet;
      continue;
    }
    pause_until(deadline, pause);
    pause = std::min<Clock::duration>(2 * pause, LONGEST_REAP_PAUSE);
  }
}

}  // namespace

StartedChild::~StartedChild() {
  if (pid_ > 0) (void)reap();
}

Expected<int> StartedChild::reap() {
  // Closing the pipes first lets a child that is still writing end (EPIPE or
  // SIGPIPE at its default) instead of blocking this wait for ever.
  stdout_pipe_.reset();
  stderr_pipe_.reset();
  const pid_t pid = release_pid();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::os(errno);
  }
  return status;
}

Expected<StartedChild> start_child(const char* program, const char* const* argv, ChildOutputs outputs) {
  Pipe out;
  Pipe err;
  if (outputs == ChildOutputs::Captured) {
    ZUV_TRY_ASSIGN(out, make_pipe());
    ZUV_TRY_ASSIGN(err, make_pipe());
  }

  SpawnFileActions actions;
  if (actions.init_error() != 0) return Error::os(actions.init_error());
  if (outputs == ChildOutputs::Captured) {
    // dup2 clears close-on-exec on descriptors 1 and 2 only; every other end
    // of the pipes closes in the child at exec.
    if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), 1))
      return Error::os(e);
    if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), 2))
      return Error::os(e);
  } else {
    // Opened in the child, so the tool holds nothing of it: a process the
    // child leaves behind holding its output keeps nobody waiting.
    if (int e = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0)) {
      return Error::os(e);
    }
    if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2)) return Error::os(e);
  }

  SpawnAttributes attributes;
  if (attributes.init_error() != 0) return Error::os(attributes.init_error());
  ZUV_TRY(set_child_signal_state(attributes.get()));

  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the program is named by its path, so no
  // PATH entry of the caller's can put another program in its place.
  // posix_spawn takes char* const*; it does not change the strings.
  const int spawn_error =
      ::posix_spawn(&pid, program, actions.get(), attributes.get(),
                    const_cast<char* const*>(argv),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
                    environ);
  if (spawn_error != 0) return Error::os(spawn_error);

  // Our copies of the write ends go now, so that each read end reaches end
  // of file when the child's side is closed.
  out.write_end.reset();
  err.write_end.reset();
  return StartedChild(pid, std::move(out.read_end), std::move(err.read_end));
}

Expected<ChildEnd> finish_child(StartedChild child, Deadline deadline,
                                platform::ChildWatch (*watch)(pid_t, int)) {
  ChildEnd end;
  Stream streams[2] = {{child.stdout_pipe_, end.stdout_bytes}, {child.stderr_pipe_, end.stderr_bytes}};
  Status drained = drain(streams, deadline);
  // After a failed read, or at the deadline, what is still open closes
  // before the wait.
  child.stdout_pipe_.reset();
  child.stderr_pipe_.reset();
  if (deadline == NO_DEADLINE) {
    ZUV_TRY_ASSIGN(end.wait_status, child.reap());
    end.in_time = true;
  } else {
    const pid_t pid = child.release_pid();
    Expected<bool> reaped = reap_by(pid, deadline, watch, end.wait_status);
    if (reaped.ok() && !*reaped) {
      // The child is ours and not yet reaped, so its pid names no other
      // process; kill can fail only for a child that is not ours to
      // signal, which this one is. A child that cannot be taken within a
      // moment after is given up.
      (void)::kill(pid, SIGKILL);
      reaped = reap_by(pid, Clock::now() + KILLED_CHILD_WAIT, watch, end.wait_status);
      if (reaped.ok()) *reaped = false;
    }
    if (!reaped.ok()) return reaped.take_error();
    end.in_time = *reaped;
  }
  if (!drained.ok()) return drained.take_error();
  return end;
}

}  // namespace zuv
