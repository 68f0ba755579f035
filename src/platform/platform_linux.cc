// The platform layer on Linux, where the tool is built and tested.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

void enlarge_pipe_buffer(int fd) {
  // 1 MiB is the default limit for unprivileged processes; a refusal only
  // leaves the default 64 KiB buffer.
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

void* allocate_large_block(size_t size) {
  void* block = nullptr;
  if (::posix_memalign(&block, 2 << 20, size) != 0) return nullptr;
  // Huge pages: one fault per 2 MiB instead of one per 4 KiB. Advice only.
  (void)::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

}  // namespace zuv::platform
