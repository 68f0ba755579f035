/*
 * Passes ::write to the shared write loop and drops the resulting Status.
 */
#include "io/output.h"

#include <unistd.h>

#include "io/write_all.h"

namespace zuv {

void write_ignoring_errors(int fd, std::string_view text) {
  (void)write_all(::write, fd, text, "");
}

}  // namespace zuv
