// Time for deadlines: a clock that does not jump with the time of day, and
// the one pause that the waits use.
#pragma once

#include <chrono>

namespace zuv {

// steady_clock does not step when the time of day is set (on Linux it is
// CLOCK_MONOTONIC), and it cannot fail.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
// The deadline of a wait that has none.
inline constexpr Deadline NO_DEADLINE = Deadline::max();

// Sleeps for `step`, or until `deadline` if that comes sooner; returns at
// once when it has passed. An interrupted sleep goes on with the time left.
// A sleep that the system refuses ends early: the caller's loop checks its
// own condition and deadline again, so a pause is never a failure.
void pause_until(Deadline deadline, Clock::duration step);

}  // namespace zuv
