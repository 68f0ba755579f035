// The platform layer on macOS. Not compiled on Linux: keep it this small.
#include <fcntl.h>
#include <mach-o/dyld.h>

#include "platform.h"

namespace zuv::platform {

int executable_path(char* buffer, uint32_t* size) { return ::_NSGetExecutablePath(buffer, size); }

int full_sync(int fd) { return ::fcntl(fd, F_FULLFSYNC); }  // NOLINT(cppcoreguidelines-pro-type-vararg)

}  // namespace zuv::platform
