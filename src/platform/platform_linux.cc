// The platform layer on Linux, where the tool is built and tested.
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/unique_fd.h"
#include "platform/platform.h"

namespace zuv::platform {

Expected<std::string> executable_path() {
  // AT_EXECFN is the path handed to execve, as the caller wrote it:
  // /proc/self/exe would resolve symbolic links.
  // getauxval returns addresses as integers.
  // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
  const auto* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (path == nullptr) return Error::os(ENOENT);
  return std::string(path);
}

int full_sync(int fd) {
  return ::fsync(fd);
}

int cloexec_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC);
}

ChildWatch watch_child_end(pid_t pid, int timeout_ms) {
  // A pidfd is readable once its process has ended, a zombie included.
  // (Through syscall: glibc 2.36's header declares pidfd_open without C
  // linkage.)
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) return ChildWatch::CannotWatch;
  pollfd ended{process.get(), POLLIN, 0};
  const int ready = ::poll(&ended, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? ChildWatch::NotYet : ChildWatch::CannotWatch;
  return ready > 0 ? ChildWatch::Ended : ChildWatch::NotYet;
}

long stack_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  // The file name passed to execve is the last thing at the top of the
  // stack, above the arguments and the environment, all of which count
  // against the limit.
  // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr) return -1;
  const char here = 0;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const uintptr_t top = reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const uintptr_t used = top - reinterpret_cast<uintptr_t>(&here);
  return limit.rlim_cur > used ? static_cast<long>(limit.rlim_cur - used) : 0;
}

}  // namespace zuv::platform
