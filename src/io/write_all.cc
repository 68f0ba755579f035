#include "io/write_all.h"

#include <cerrno>

#include "errors/io_error.h"

namespace zuv {

Status write_all(WriteFunction write, int fd, std::string_view data, const char* nothing_written,
                 size_t* written) {
  while (*written < data.size()) {
    const ssize_t n = write(fd, data.data() + *written, data.size() - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_os_error(errno);
    if (n == 0) return io_fixed_error("WriteZero", nothing_written);
    *written += static_cast<size_t>(n);
  }
  return Status();
}

}  // namespace zuv
