// Time for deadlines: a clock that does not jump with the time of day, and
// a pause that goes on after a signal.
#pragma once

namespace zuv {

// Milliseconds since an arbitrary start on CLOCK_MONOTONIC, or -1 when the
// system refuses the clock.
long monotonic_ms();

// Sleeps for `ms` (0 or more), going on after an interruption with the time
// left. False when the system refused the sleep.
bool pause_ms(long ms);

}  // namespace zuv
