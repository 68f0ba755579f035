/*
 * Supplies the real system calls as one shared table; the variadic ::open needs a fixed-signature
 * wrapper to fit its pointer type.
 */
#include "macos/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace zuv {

namespace {
int open_file(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
}  // namespace

const FileCalls& system_file_calls() {
  static const FileCalls calls{open_file, ::write, platform::full_sync};
  return calls;
}

}  // namespace zuv
