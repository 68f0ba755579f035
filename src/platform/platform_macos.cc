// The platform layer on macOS. No Linux build includes it (tools/check-macos
// compiles it for macOS there), and only a Mac runs it (the unit tests reach
// cloexec_pipe, full_sync and watch_child_end): keep it this small.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <pthread.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "io/unique_fd.h"
#include "platform/platform.h"

namespace zuv::platform {

Expected<std::string> executable_path() {
  // First without a buffer, to learn the size (the NUL included), then with
  // a buffer of that size.
  uint32_t size = 0;
  (void)::_NSGetExecutablePath(nullptr, &size);
  if (size == 0) return Error::os(errno);
  std::string path(size, '\0');
  if (::_NSGetExecutablePath(path.data(), &size) != 0) return Error::os(errno);
  path.resize(size - 1);
  return path;
}

int full_sync(int fd) {
  return ::fcntl(fd, F_FULLFSYNC);
}

// macOS has no pipe2. Setting the flag after the pipe is made is safe here:
// the tool has one thread, so nothing can spawn in between.
int cloexec_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0) {
    // The caller reads errno: the fcntl's, not one the closes may leave.
    const int error = errno;
    read_end.reset();
    write_end.reset();
    errno = error;
    return -1;
  }
  (void)read_end.release();
  (void)write_end.release();
  return 0;
}

ChildWatch watch_child_end(pid_t pid, int timeout_ms) {
  const UniqueFd queue(::kqueue());
  if (queue.get() < 0) return ChildWatch::CannotWatch;
  struct kevent watch {};
  EV_SET(&watch, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  struct kevent event {};
  // At most a second a call: should the exit come between the caller's
  // waitpid and the watch, and the watch miss it, the caller asks again.
  const int wait_ms = timeout_ms < 1000 ? timeout_ms : 1000;
  const timespec timeout{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
  // One call registers the watch and waits; a registration that fails comes
  // back as an event marked EV_ERROR, or as the call's own error. ESRCH
  // means that the child is ending or has ended, as NOTE_EXIT does.
  const int events = ::kevent(queue.get(), &watch, 1, &event, 1, &timeout);
  if (events < 0 && errno == EINTR) return ChildWatch::NotYet;
  if (events < 0) return errno == ESRCH ? ChildWatch::Ended : ChildWatch::CannotWatch;
  if (events == 0) return ChildWatch::NotYet;
  if ((event.flags & EV_ERROR) != 0) return event.data == ESRCH ? ChildWatch::Ended : ChildWatch::CannotWatch;
  return ChildWatch::Ended;
}

long stack_room() {
  // The main thread's stack: its top and its size, which the kernel set
  // from the stack limit at exec.
  const auto top = reinterpret_cast<uintptr_t>(::pthread_get_stackaddr_np(::pthread_self()));
  const size_t size = ::pthread_get_stacksize_np(::pthread_self());
  const char here = 0;
  const uintptr_t used = top - reinterpret_cast<uintptr_t>(&here);
  return size > used ? static_cast<long>(size - used) : 0;
}

}  // namespace zuv::platform
