// Asking launchd, through launchctl, to unload or load the daemon's job,
// and whether it still holds it: the steps of install-service that run
// launchctl, and the clock that bounds them.
#pragma once

#include <chrono>
#include <string>

#include "clock/clock.h"
#include "errors/error.h"
#include "macos/launch_daemon_config.h"
#include "process/child_process.h"

namespace zuv {

// launchctl by its own path. The tool runs as root, often through sudo,
// which keeps the caller's PATH: a search along it could run any user's
// program called launchctl instead.
inline constexpr const char* LAUNCHCTL_PATH = "/bin/launchctl";

// How the steps below run launchctl and read the time: the tool's, on the
// steady clock, runs the program at `program` (a path). The steps take any
// type with these three members, as templates, so that the tool's costs no
// indirect call; the unit tests give them scripted answers in scripted
// time, and so run the tool's own steps.
class SystemLaunchctl {
 public:
  explicit SystemLaunchctl(const char* program = LAUNCHCTL_PATH) : program_(program) {}
  // The time on the clock of deadlines.
  static Deadline now() { return Clock::now(); }
  // pause_until of clock/clock.h.
  static void pause_until(Deadline deadline, Clock::duration step) { zuv::pause_until(deadline, step); }
  // Starts launchctl with `argv` (NULL-terminated; argv[0] is "launchctl")
  // and its outputs as given, and sees it to its end by `deadline`, as
  // start_child and finish_child do.
  Expected<ChildEnd> run(const char* const* argv, ChildOutputs outputs, Deadline deadline) const;

 private:
  const char* program_;
};

// Each value fixes the verb given to launchctl and the message of a failed
// run.
enum class LaunchctlAction { Unload, Load };

// What the steps below judge, written once in launchctl.cc.
namespace launchctl_judgement {

const char* verb_of(LaunchctlAction action);
// The failure of a run, as "Launchd failed to unload config".
Error failure_of(LaunchctlAction action);
// Whether a finished unload or load failed: anything written to its
// standard error, or an end by a signal.
bool failed(const ChildEnd& end);
// Whether a failed load is launchd's refusal for now (the manual page
// quotes the texts; launchd_words.def holds them).
bool refused_for_now(const ChildEnd& end);

// What one "launchctl print" question told.
enum class PrintAnswer {
  Gone,     // 113: launchd does not hold the label
  NotGone,  // 0 (the label is held), or any other status: launchctl could not tell
  NoAnswer  // it could not be started, a signal ended it (a crash, as under
            // a small stack limit, would end every run), its wait failed,
            // or the deadline cut it off
};
PrintAnswer answer_of(const Expected<ChildEnd>& print);

// The pause between two questions of the wait.
inline constexpr std::chrono::milliseconds QUESTION_PAUSE{100};
// The pause before a refused load is run again: installers that ride the
// refusal out retry every 0.5 to 2 s, and launchd was seen to lift it
// within about 5 s, so a retry comes about half a second after it does.
inline constexpr std::chrono::milliseconds RETRY_PAUSE{500};

// Runs "launchctl VERB -w DAEMON_PLIST_PATH" with its output captured and
// no time limit.
template <class Launchctl>
Expected<ChildEnd> run_verb(Launchctl& launchctl, LaunchctlAction action) {
  const char* const argv[] = {"launchctl", verb_of(action), "-w", DAEMON_PLIST_PATH, nullptr};
  return launchctl.run(argv, ChildOutputs::Captured, NO_DEADLINE);
}

// Asks "launchctl print system/DAEMON_LABEL" by `deadline`, its output
// thrown away.
template <class Launchctl>
PrintAnswer ask_print(Launchctl& launchctl, Deadline deadline) {
  const std::string target = std::string("system/") + DAEMON_LABEL;
  const char* const argv[] = {"launchctl", "print", target.c_str(), nullptr};
  return answer_of(launchctl.run(argv, ChildOutputs::Discarded, deadline));
}

}  // namespace launchctl_judgement

// Runs "launchctl VERB -w DAEMON_PLIST_PATH" once, with no time limit, its
// output captured, and judges the run: anything written to standard error,
// or an end by a signal, fails it with "Launchd failed to unload config" or
// "... load config". The exit code and standard output are not looked at.
// A failed start or wait is returned as its OS error; nothing of
// launchctl's output is shown.
template <class Launchctl>
Status run_launchctl(Launchctl& launchctl, LaunchctlAction action) {
  ZUV_TRY_ASSIGN(const ChildEnd end, launchctl_judgement::run_verb(launchctl, action));
  if (launchctl_judgement::failed(end)) return launchctl_judgement::failure_of(action);
  return Status();
}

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
template <class Launchctl>
void wait_until_released(Launchctl& launchctl, Deadline deadline) {
  using namespace launchctl_judgement;
  while (ask_print(launchctl, deadline) == PrintAnswer::NotGone) {
    launchctl.pause_until(deadline, QUESTION_PAUSE);
    if (launchctl.now() >= deadline) return;
  }
}

// Runs the load as run_launchctl does, and again while launchd refuses it
// for now (refused_for_now) and a question asked after it, bounded by
// `deadline`, answers 113. The next load comes 500 ms after that answer,
// and only when it can start by `deadline`; the load itself is not
// bounded. Any other outcome is the result at once; a load refused when no
// load may follow fails, as the last load's judgement.
template <class Launchctl>
Status load_while_refused_for_now(Launchctl& launchctl, Deadline deadline) {
  using namespace launchctl_judgement;
  for (;;) {
    ZUV_TRY_ASSIGN(const ChildEnd load, run_verb(launchctl, LaunchctlAction::Load));
    if (!failed(load)) return Status();
    // Run again only while launchd says the label is gone (a load refused
    // because the label is still held would be refused again), and only
    // when the load can start by the deadline: the pause may end at it, or
    // later when the tool was stopped during it.
    if (!refused_for_now(load) || launchctl.now() >= deadline ||
        ask_print(launchctl, deadline) != PrintAnswer::Gone) {
      return failure_of(LaunchctlAction::Load);
    }
    launchctl.pause_until(deadline, RETRY_PAUSE);
    if (launchctl.now() >= deadline) return failure_of(LaunchctlAction::Load);
  }
}

}  // namespace zuv
