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

// Owns one posix_spawn object (file actions or attributes) from its init
// to its destroy; init_error() is the error number of a failed init.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() : error_(Init(&object_)) {}
  ~SpawnObject() {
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

Status set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::os(errno);
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return Error::os(errno);
  return Status();
}

// Drains both pipes to end of file.
Status drain(int out_fd, CapturedBytes& out, int err_fd, CapturedBytes& err) {
  ZUV_TRY(set_blocking(out_fd, false));
  ZUV_TRY(set_blocking(err_fd, false));
  for (;;) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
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
      ZUV_TRY_ASSIGN(const bool at_end, s.bytes.read_from(s.fd));
      if (at_end) {
        ZUV_TRY(set_blocking(s.other_fd, true));
        ZUV_TRY_ASSIGN(const bool other_at_end, s.other_bytes.read_from(s.other_fd));
        (void)other_at_end;  // a blocking read returns only at the end
        return Status();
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
  ZUV_TRY_ASSIGN(Pipe out, make_pipe());
  ZUV_TRY_ASSIGN(Pipe err, make_pipe());

  SpawnFileActions actions;
  if (actions.init_error() != 0) return Error::os(actions.init_error());
  // dup2 clears close-on-exec on descriptors 1 and 2 only; every other end of
  // the pipes closes in the child at exec.
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), 1)) return Error::os(e);
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), 2)) return Error::os(e);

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
  Status drained =
      drain(child.stdout_pipe_.get(), output.stdout_bytes, child.stderr_pipe_.get(), output.stderr_bytes);
  child.stdout_pipe_.reset();
  child.stderr_pipe_.reset();

  int status = 0;
  const pid_t pid = child.release_pid();
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::os(errno);
  }
  ZUV_TRY(std::move(drained));
  output.wait_status = status;
  return output;
}

}  // namespace zuv
