#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "platform/platform.h"
#include "clock/clock.h"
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

// Reads both pipes to their end, as ninja drains a child: polls the pipes
// still open, reads once from each that is ready (poll has said the read
// will not block), and closes a pipe, dropping it from the set, when its
// read reaches end of file.
Status drain(Stream (&streams)[2]) {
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
    if (::poll(fds, count, -1) < 0) {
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

// The milliseconds from now until `deadline`, for a wait that takes them
// as an int: 0 once it has passed.
int ms_until(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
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

Expected<ChildOutput> collect_child_output(StartedChild child) {
  ChildOutput output;
  Stream streams[2] = {{child.stdout_pipe_, output.stdout_bytes}, {child.stderr_pipe_, output.stderr_bytes}};
  Status drained = drain(streams);
  // After a failed read, what is still open closes before the wait.
  ZUV_TRY_ASSIGN(output.wait_status, child.reap());
  if (!drained.ok()) return drained.take_error();
  return output;
}

Expected<BoundedExit> finish_child_by(StartedChild child, Deadline deadline) {
  // Nobody reads them: a child still writing to them ends (EPIPE or SIGPIPE
  // at its default) rather than blocking.
  child.stdout_pipe_.reset();
  child.stderr_pipe_.reset();
  int wait_error = 0;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child.pid_, &status, WNOHANG);
    if (ended == child.pid_) {
      (void)child.release_pid();
      return BoundedExit{true, status};
    }
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) {
      // Refused (as ECHILD): there is no child of ours to kill or wait for.
      const int error = errno;
      (void)child.release_pid();
      return Error::os(error);
    }
    const int timeout = ms_until(deadline);
    if (timeout == 0) break;
    // The system's own wait wakes as soon as the child has ended, so nothing
    // here sleeps for a set time.
    if (platform::wait_for_child_end(child.pid_, timeout) != 0 && errno != EINTR) {
      wait_error = errno;
      break;
    }
  }
  // The child is ours and not yet reaped, so its pid names no other
  // process; killed, it ends at once, and the wait in reap is short.
  // kill can fail only for a child that is not ours to signal, which this
  // one is; the reap below would then wait for its own end.
  (void)::kill(child.pid_, SIGKILL);
  Expected<int> reaped = child.reap();
  if (wait_error != 0) return Error::os(wait_error);
  if (!reaped.ok()) return reaped.take_error();
  return BoundedExit{false, 0};
}

}  // namespace zuv
