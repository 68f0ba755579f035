#include "clock/clock.h"

#include <time.h>

#include <cerrno>

namespace zuv {

void pause_until(Deadline deadline, Clock::duration step) {
  const Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left < step ? left : step).count();
  timespec rest{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // nanosleep fails only when interrupted (then `rest` holds what is left)
  // or for arguments that these are not.
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace zuv
