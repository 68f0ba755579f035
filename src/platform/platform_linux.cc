// The platform layer on Linux, where the tool is built and tested.
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace zuv::platform
