// Asking launchd, through launchctl, to unload or load the daemon's job,
// and whether it still holds it: the steps of install-service that run
// launchctl, and the clock that bounds them.
#pragma once

#include <chrono>

#include "clock/clock.h"
#include "errors/error.h"
#include "process/child_process.h"

namespace zuv {

// launchctl by its own path. The tool runs as root, often through sudo,
// which keeps the caller's PATH: a search along it could run any user's
// program called launchctl instead.
inline constexpr const char* LAUNCHCTL_PATH = "/bin/launchctl";

// How the steps below run launchctl and read the time. The tool's is
// SystemLaunchctl; the unit tests give scripted answers in scripted time,
// so that the steps they run are the tool's own.
class Launchctl {
 public:
  Launchctl() = default;
  Launchctl(const Launchctl&) = delete;
  Launchctl& operator=(const Launchctl&) = delete;
  Launchctl(Launchctl&&) = delete;
  Launchctl& operator=(Launchctl&&) = delete;
  virtual ~Launchctl() = default;

  // The time on the clock of deadlines.
  virtual Deadline now() = 0;
  // pause_until of clock/clock.h.
  virtual void pause_until(Deadline deadline, Clock::duration step) = 0;
  // Starts launchctl with `argv` (NULL-terminated; argv[0] is "launchctl")
  // and its outputs as given, and sees it to its end by `deadline`, as
  // start_child and finish_child do.
  virtual Expected<ChildEnd> run(const char* const* argv, ChildOutputs outputs, Deadline deadline) = 0;
};

// launchctl at `program` (a path), on the steady clock.
class SystemLaunchctl final : public Launchctl {
 public:
  explicit SystemLaunchctl(const char* program = LAUNCHCTL_PATH) : program_(program) {}
  Deadline now() override { return Clock::now(); }
  void pause_until(Deadline deadline, Clock::duration step) override { zuv::pause_until(deadline, step); }
  Expected<ChildEnd> run(const char* const* argv, ChildOutputs outputs, Deadline deadline) override;

 private:
  const char* program_;
};

// Each value fixes the verb given to launchctl and the message of a failed
// run.
enum class LaunchctlAction { Unload, Load };

// Runs "launchctl VERB -w DAEMON_PLIST_PATH" once, with no time limit, its
// output captured, and judges the run: anything written to standard error,
// or an end by a signal, fails it with "Launchd failed to unload config" or
// "... load config". The exit code and standard output are not looked at.
// A failed start or wait is returned as its OS error; nothing of
// launchctl's output is shown.
Status run_launchctl(Launchctl& launchctl, LaunchctlAction action);

// launchd kills a job's old daemon once its exit timeout (20 s by default)
// has passed; the wait and the retried load give up with a margin beyond
// that, counted from the wait's first question.
inline constexpr std::chrono::milliseconds RELEASE_WAIT_LIMIT{30000};

// Waits until launchd has let the daemon's label go, or until `deadline`;
// the manual page describes the wait. Asks "launchctl print
// system/DAEMON_LABEL", each question bounded by `deadline`, judged by its
// exit status alone, its output thrown away: 113 ends the wait; 0 (the
// label is held) and any other status (launchctl could not tell) ask again
// after about 100 ms; a launchctl that cannot be started, that a signal
// ended, whose wait failed or that the deadline cut off ends it.
void wait_until_released(Launchctl& launchctl, Deadline deadline);

// Runs the load as run_launchctl does, and again while launchd refuses it
// for now: its standard error the line "Load failed: 5: Input/output
// error" or Bootstrap's (launchd_words.def), alone or with its own hint,
// and a question asked after it, bounded by `deadline`, answers 113. The
// next load comes 500 ms after that answer, and only when it can start by
// `deadline`; the load itself is not bounded. Any other outcome is the
// result at once; a load refused when no load may follow fails, as the
// last load's judgement.
Status load_while_refused_for_now(Launchctl& launchctl, Deadline deadline);

}  // namespace zuv
