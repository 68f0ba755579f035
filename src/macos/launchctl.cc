#include "macos/launchctl.h"

#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "macos/launch_daemon_config.h"
#include "process/child_process.h"
#include "clock/clock.h"

namespace zuv {

namespace {

struct ActionWords {
  const char* verb;
  const char* failure;
};

// Indexed by LaunchctlAction.
constexpr ActionWords ACTION_WORDS[] = {
    {"unload", "Launchd failed to unload config"},
    {"load", "Launchd failed to load config"},
};

const ActionWords& words_of(LaunchctlAction action) {
  return ACTION_WORDS[static_cast<size_t>(action)];
}

// Starts launchctl with its output captured; only starts it.
Expected<StartedChild> launchctl(LaunchctlAction action, const char* program) {
  const char* const argv[] = {"launchctl", words_of(action).verb, "-w", DAEMON_PLIST_PATH, nullptr};
  return start_child(program, argv);
}

// Starts launchctl, collects its output and reaps it.
Expected<ChildOutput> run(LaunchctlAction action, const char* program) {
  ZUV_TRY_ASSIGN(StartedChild child, launchctl(action, program));
  return collect_child_output(std::move(child));
}

// launchctl reports most of its failures on standard error with exit
// status 0, so standard error decides; a launchctl that a signal ended (a
// crash, under a small stack limit say) has done nothing it can vouch for,
// whatever it wrote.
bool failed(const ChildOutput& output) {
  return WIFSIGNALED(output.wait_status) || !output.stderr_bytes.bytes().empty();
}

// Whether a failed load is launchd's refusal for now, which macOS 26 was
// seen to lift a few seconds later (after a bootout, and on a first
// installation): its standard error holds the line "Load failed: 5:
// Input/output error" (or "Bootstrap failed: ..."), and otherwise only the
// hint that launchctl adds to it. Any other complaint is launchd's last word.
bool refused_for_now(const ChildOutput& output) {
  if (WIFSIGNALED(output.wait_status)) return false;
  constexpr std::string_view REFUSALS[] = {"Load failed: 5: Input/output error",
                                           "Bootstrap failed: 5: Input/output error"};
  constexpr std::string_view HINT = "Try running `launchctl bootstrap` as root for richer errors.";
  std::string_view rest = output.stderr_bytes.bytes();
  bool refused = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line == REFUSALS[0] || line == REFUSALS[1]) {
      refused = true;
    } else if (line != HINT) {
      return false;
    }
  }
  return refused;
}

// The pause between two questions of the wait.
constexpr std::chrono::milliseconds QUESTION_PAUSE{100};
// The pause before a refused load is run again: installers that ride the
// refusal out retry every 0.5 to 2 s, and launchd was seen to lift it
// within about 5 s, so a retry comes about half a second after it does.
constexpr std::chrono::milliseconds RETRY_PAUSE{500};

// launchctl print's exit status for a label that launchd does not hold.
constexpr int PRINT_NOT_FOUND = 113;

// What one "launchctl print" question told.
enum class PrintAnswer {
  Gone,     // 113: launchd does not hold the label
  NotGone,  // 0 (the label is held), or any other status: launchctl could not tell
  NoAnswer  // it could not be started, a signal ended it (a crash, as under
            // a small stack limit, would end every run), or the deadline
            // cut it off
};

// Asks "launchctl print system/DAEMON_LABEL" by `deadline`, its output
// thrown away.
PrintAnswer ask_print(const char* program, Deadline deadline) {
  const std::string target = std::string("system/") + DAEMON_LABEL;
  const char* const argv[] = {"launchctl", "print", target.c_str(), nullptr};
  Expected<StartedChild> child = start_child(program, argv, ChildOutputs::Discarded);
  if (!child.ok()) return PrintAnswer::NoAnswer;
  const Expected<BoundedExit> exit = finish_child_by(std::move(*child), deadline);
  if (!exit.ok() || !exit->in_time || !WIFEXITED(exit->wait_status)) return PrintAnswer::NoAnswer;
  return WEXITSTATUS(exit->wait_status) == PRINT_NOT_FOUND ? PrintAnswer::Gone : PrintAnswer::NotGone;
}

}  // namespace

Status run_launchctl(LaunchctlAction action, const char* program) {
  ZUV_TRY_ASSIGN(const ChildOutput output, run(action, program));
  if (failed(output)) return Error(words_of(action).failure);
  return Status();
}

Status load_once_released(const char* program, Clock::duration limit) {
  const Deadline deadline = Clock::now() + limit;
  PrintAnswer answer = ask_print(program, deadline);
  while (answer == PrintAnswer::NotGone) {
    pause_until(deadline, QUESTION_PAUSE);
    if (Clock::now() >= deadline) break;
    answer = ask_print(program, deadline);
  }
  for (;;) {
    ZUV_TRY_ASSIGN(const ChildOutput output, run(LaunchctlAction::Load, program));
    if (!failed(output)) return Status();
    // Tried again only while launchd says the label is gone: a load refused
    // because the label is still held would be refused again.
    if (!refused_for_now(output) || Clock::now() >= deadline ||
        ask_print(program, deadline) != PrintAnswer::Gone) {
      return Error(words_of(LaunchctlAction::Load).failure);
    }
    pause_until(deadline, RETRY_PAUSE);
  }
}

}  // namespace zuv
