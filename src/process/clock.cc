/*
 * Converts between the system's timespec and the whole milliseconds in which deadlines are
 * counted.
 */
#include "process/clock.h"

#include <time.h>

#include <cerrno>

namespace zuv {

long monotonic_ms() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  // Fractions round down: 2 s and 1999999 ns give 2001.
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool pause_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace zuv
