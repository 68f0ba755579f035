#include "macos/launchctl.h"

#include <sys/wait.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "macos/launch_daemon_config.h"
#include "process/child_process.h"
#include "process/clock.h"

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

// Whether a failed load is launchd's refusal for now, which it was seen to
// lift a few seconds later (after an unload on macOS 26, and on a first
// installation): every line of standard error is the "... failed: 5:
// Input/output error" line or the hint that launchctl adds to it. Any other
// complaint is launchd's last word.
bool refused_for_now(const ChildOutput& output) {
  if (WIFSIGNALED(output.wait_status)) return false;
  constexpr std::string_view REFUSAL_END = ": 5: Input/output error";
  constexpr std::string_view HINT_START = "Try running `launchctl bootstrap`";
  std::string_view rest = output.stderr_bytes.bytes();
  bool refused = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() >= REFUSAL_END.size() && line.substr(line.size() - REFUSAL_END.size()) == REFUSAL_END) {
      refused = true;
    } else if (line.substr(0, HINT_START.size()) != HINT_START) {
      return false;
    }
  }
  return refused;
}

// The pause between two questions of the wait.
constexpr long QUESTION_PAUSE_MS = 100;
// The pause before a refused load is run again: installers that ride the
// refusal out retry every 0.5 to 2 s, and launchd was seen to lift it
// within about 5 s, so a retry comes at most half a second after it does.
constexpr long RETRY_PAUSE_MS = 500;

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

// Asks "launchctl print system/DAEMON_LABEL" by `deadline_ms`, its output
// thrown away.
PrintAnswer ask_print(const char* program, long deadline_ms) {
  const std::string target = std::string("system/") + DAEMON_LABEL;
  const char* const argv[] = {"launchctl", "print", target.c_str(), nullptr};
  Expected<StartedChild> child = start_child(program, argv, ChildOutputs::Discarded);
  if (!child.ok()) return PrintAnswer::NoAnswer;
  const Expected<BoundedExit> exit = finish_child_by(std::move(*child), deadline_ms);
  if (!exit.ok() || !exit->in_time || !WIFEXITED(exit->wait_status)) return PrintAnswer::NoAnswer;
  return WEXITSTATUS(exit->wait_status) == PRINT_NOT_FOUND ? PrintAnswer::Gone : PrintAnswer::NotGone;
}

// Pauses for `pause_ms`, or until `deadline_ms` if that comes sooner. False
// when the deadline has passed, or the clock or the sleep failed.
bool pause_before(long deadline_ms, long pause) {
  const long now = monotonic_ms();
  if (now < 0 || now >= deadline_ms) return false;
  const long left = deadline_ms - now;
  return pause_ms(left < pause ? left : pause);
}

}  // namespace

Status run_launchctl(LaunchctlAction action, const char* program) {
  ZUV_TRY_ASSIGN(const ChildOutput output, run(action, program));
  if (failed(output)) return Error(words_of(action).failure);
  return Status();
}

Status load_once_released(const char* program, long limit_ms) {
  // Without a clock the wait could not be bounded, so it is not begun.
  const long start = monotonic_ms();
  const long deadline = start < 0 ? start : start + limit_ms;
  if (start >= 0) {
    PrintAnswer answer = ask_print(program, deadline);
    while (answer == PrintAnswer::NotGone && pause_before(deadline, QUESTION_PAUSE_MS)) {
      answer = ask_print(program, deadline);
    }
  }
  for (;;) {
    ZUV_TRY_ASSIGN(const ChildOutput output, run(LaunchctlAction::Load, program));
    if (!failed(output)) return Status();
    // Tried again only while launchd says the label is gone: a load refused
    // because the label is still held would be refused again.
    if (start < 0 || !refused_for_now(output) || monotonic_ms() >= deadline ||
        ask_print(program, deadline) != PrintAnswer::Gone || !pause_before(deadline, RETRY_PAUSE_MS)) {
      return Error(words_of(LaunchctlAction::Load).failure);
    }
  }
}

}  // namespace zuv
