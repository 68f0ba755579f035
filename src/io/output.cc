#include "io/output.h"

#include <unistd.h>

#include "io/write_all.h"

namespace zuv {

void write_ignoring_errors(int fd, std::string_view text) {
  size_t written = 0;
  (void)write_all(::write, fd, text, "", &written);
}

}  // namespace zuv
