#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"
#include "process/signals.h"

// Not declared by every system's unistd.h.
extern char**
    environ;  // NOLINT(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)

namespace zuv {

namespace {

// Owns a posix_spawn_file_actions_t from init to destroy.
class SpawnFileActions {
 public:
  SpawnFileActions() : error_(::posix_spawn_file_actions_init(&actions_)) {}
  ~SpawnFileActions() {
    if (error_ == 0) (void)::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  SpawnFileActions(SpawnFileActions&&) = delete;
  SpawnFileActions& operator=(SpawnFileActions&&) = delete;

  int init_error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

// Owns a posix_spawnattr_t from init to destroy.
class SpawnAttributes {
 public:
  SpawnAttributes() : error_(::posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (error_ == 0) (void)::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  SpawnAttributes(SpawnAttributes&&) = delete;
  SpawnAttributes& operator=(SpawnAttributes&&) = delete;

  int init_error() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

// The child gets back the default of every signal the tool ignores (an
// ignored disposition survives exec) and an empty signal mask.
int set_child_signal_state(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigset_t mask;
  // Not qualified with ::, since macOS defines these as macros.
  if (sigemptyset(&defaults) != 0 || sigemptyset(&mask) != 0) return errno;
  for (const int signal : kIgnoredSignals) {
    if (sigaddset(&defaults, signal) != 0) return errno;
  }
  if (int e = ::posix_spawnattr_setsigdefault(attributes, &defaults)) return e;
  if (int e = ::posix_spawnattr_setsigmask(attributes, &mask)) return e;
  const auto flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return ::posix_spawnattr_setflags(attributes, flags);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Expected<Pipe> make_pipe() {
  int fds[2];
  if (platform::cloexec_pipe(fds) != 0) return Error::os(errno);
  platform::enlarge_pipe_buffer(fds[0]);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (flags < 0) return errno;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0)
    return errno;  // NOLINT(cppcoreguidelines-pro-type-vararg)
  return 0;
}

enum class ReadResult { kEndOfFile, kWouldBlock, kError };

// Reads from `fd` into `into` until end of file, or, for a non-blocking
// descriptor, until a read would block. `*error` receives errno on kError.
ReadResult read_available(int fd, CapturedBytes& into, int* error) {
  for (;;) {
    char* space = into.free_space();
    if (space == nullptr) {
      *error = ENOMEM;
      return ReadResult::kError;
    }
    const ssize_t n = ::read(fd, space, into.free_size());
    if (n > 0) {
      into.commit(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return ReadResult::kEndOfFile;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kWouldBlock;
    *error = errno;
    return ReadResult::kError;
  }
}

// Drains both pipes to end of file; returns 0 or the errno of the failure.
int drain(int out_fd, CapturedBytes& out, int err_fd, CapturedBytes& err) {
  if (int e = set_blocking(out_fd, false)) return e;
  if (int e = set_blocking(err_fd, false)) return e;
  int error = 0;
  for (;;) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Once one pipe is at its end, the other is read to its end blocking.
    struct Stream {
      int fd;
      CapturedBytes& bytes;
      short revents;
      int other_fd;
      CapturedBytes& other_bytes;
    };
    const Stream streams[2] = {{out_fd, out, fds[0].revents, err_fd, err},
                               {err_fd, err, fds[1].revents, out_fd, out}};
    for (const Stream& s : streams) {
      if (s.revents == 0) continue;
      const ReadResult r = read_available(s.fd, s.bytes, &error);
      if (r == ReadResult::kError) return error;
      if (r == ReadResult::kEndOfFile) {
        if (int e = set_blocking(s.other_fd, true)) return e;
        return read_available(s.other_fd, s.other_bytes, &error) == ReadResult::kError ? error : 0;
      }
    }
  }
}

}  // namespace

StartedChild::~StartedChild() {
  if (pid_ <= 0) return;
  // Closing the pipes first lets a child that is still writing end (EPIPE or
  // SIGPIPE at its default) instead of blocking this wait for ever.
  stdout_pipe_.reset();
  stderr_pipe_.reset();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Expected<StartedChild> start_child(const char* program, const char* const* argv) {
  Expected<Pipe> out = make_pipe();
  if (!out.ok()) return out.take_error();
  Expected<Pipe> err = make_pipe();
  if (!err.ok()) return err.take_error();

  SpawnFileActions actions;
  if (actions.init_error() != 0) return Error::os(actions.init_error());
  // dup2 clears close-on-exec on descriptors 1 and 2 only; every other end of
  // the pipes closes in the child at exec.
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), 1)) return Error::os(e);
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), 2)) return Error::os(e);

  SpawnAttributes attributes;
  if (attributes.init_error() != 0) return Error::os(attributes.init_error());
  if (int e = set_child_signal_state(attributes.get())) return Error::os(e);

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
  out->write_end.reset();
  err->write_end.reset();
  return StartedChild(pid, std::move(out->read_end), std::move(err->read_end));
}

Expected<ChildOutput> collect_child_output(StartedChild child) {
  ChildOutput output;
  const int drain_error =
      drain(child.stdout_pipe_.get(), output.stdout_bytes, child.stderr_pipe_.get(), output.stderr_bytes);
  child.stdout_pipe_.reset();
  child.stderr_pipe_.reset();

  int status = 0;
  const pid_t pid = child.release_pid();
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::os(errno);
  }
  if (drain_error != 0) return Error::os(drain_error);
  output.wait_status = status;
  return output;
}

}  // namespace zuv
