#include "macos/launchctl.h"

#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "macos/launch_daemon_config.h"

namespace zuv {

namespace {

// launchd's words that the tool judges. (`name` is the name of a constant,
// which parentheses cannot enclose.)
namespace launchd {
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define LAUNCHD_TEXT(name, text) constexpr std::string_view name = (text);
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define LAUNCHD_NUMBER(name, number) constexpr int name = (number);
#include "macos/launchd_words.def"
#undef LAUNCHD_TEXT
#undef LAUNCHD_NUMBER
}  // namespace launchd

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

// Runs "launchctl VERB -w DAEMON_PLIST_PATH" with its output captured and
// no time limit.
Expected<ChildEnd> run(Launchctl& launchctl, LaunchctlAction action) {
  const char* const argv[] = {"launchctl", words_of(action).verb, "-w", DAEMON_PLIST_PATH, nullptr};
  return launchctl.run(argv, ChildOutputs::Captured, NO_DEADLINE);
}

// launchctl reports most of its failures on standard error with exit
// status 0, so standard error decides; a launchctl that a signal ended (a
// crash, under a small stack limit say) has done nothing it can vouch for,
// whatever it wrote.
bool failed(const ChildEnd& end) {
  return WIFSIGNALED(end.wait_status) || !end.stderr_bytes.bytes().empty();
}

// Whether each line of `text` is `refusal` or `hint`, and one at least is
// `refusal`.
bool only_refusal_and_hint(std::string_view text, std::string_view refusal, std::string_view hint) {
  bool refused = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line == refusal) {
      refused = true;
    } else if (line != hint) {
      return false;
    }
  }
  return refused;
}

// Whether a failed load is launchd's refusal for now, which macOS 26 was
// seen to lift a few seconds later (after a bootout, and on a first
// installation): its standard error holds the legacy load's refusal line,
// or bootstrap's, and otherwise only the hint that launchctl adds to that
// line. Any other complaint is launchd's last word.
bool refused_for_now(const ChildEnd& end) {
  if (WIFSIGNALED(end.wait_status)) return false;
  const std::string_view text = end.stderr_bytes.bytes();
  return only_refusal_and_hint(text, launchd::LOAD_REFUSAL, launchd::LOAD_HINT) ||
         only_refusal_and_hint(text, launchd::BOOTSTRAP_REFUSAL, launchd::BOOTSTRAP_HINT);
}

// The pause between two questions of the wait.
constexpr std::chrono::milliseconds QUESTION_PAUSE{100};
// The pause before a refused load is run again: installers that ride the
// refusal out retry every 0.5 to 2 s, and launchd was seen to lift it
// within about 5 s, so a retry comes about half a second after it does.
constexpr std::chrono::milliseconds RETRY_PAUSE{500};

// What one "launchctl print" question told.
enum class PrintAnswer {
  Gone,     // 113: launchd does not hold the label
  NotGone,  // 0 (the label is held), or any other status: launchctl could not tell
  NoAnswer  // it could not be started, a signal ended it (a crash, as under
            // a small stack limit, would end every run), its wait failed,
            // or the deadline cut it off
};

// Asks "launchctl print system/DAEMON_LABEL" by `deadline`, its output
// thrown away.
PrintAnswer ask_print(Launchctl& launchctl, Deadline deadline) {
  const std::string target = std::string("system/") + DAEMON_LABEL;
  const char* const argv[] = {"launchctl", "print", target.c_str(), nullptr};
  const Expected<ChildEnd> end = launchctl.run(argv, ChildOutputs::Discarded, deadline);
  if (!end.ok() || !end->in_time || !WIFEXITED(end->wait_status)) return PrintAnswer::NoAnswer;
  return WEXITSTATUS(end->wait_status) == launchd::PRINT_NOT_FOUND ? PrintAnswer::Gone : PrintAnswer::NotGone;
}

}  // namespace

Expected<ChildEnd> SystemLaunchctl::run(const char* const* argv, ChildOutputs outputs, Deadline deadline) {
  ZUV_TRY_ASSIGN(StartedChild child, start_child(program_, argv, outputs));
  return finish_child(std::move(child), deadline);
}

Status run_launchctl(Launchctl& launchctl, LaunchctlAction action) {
  ZUV_TRY_ASSIGN(const ChildEnd end, run(launchctl, action));
  if (failed(end)) return Error(words_of(action).failure);
  return Status();
}

void wait_until_released(Launchctl& launchctl, Deadline deadline) {
  while (ask_print(launchctl, deadline) == PrintAnswer::NotGone) {
    launchctl.pause_until(deadline, QUESTION_PAUSE);
    if (launchctl.now() >= deadline) return;
  }
}

Status load_while_refused_for_now(Launchctl& launchctl, Deadline deadline) {
  for (;;) {
    ZUV_TRY_ASSIGN(const ChildEnd load, run(launchctl, LaunchctlAction::Load));
    if (!failed(load)) return Status();
    // Run again only while launchd says the label is gone (a load refused
    // because the label is still held would be refused again), and only
    // when the load can start by the deadline: the pause may end at it, or
    // later when the tool was stopped during it.
    if (!refused_for_now(load) || launchctl.now() >= deadline ||
        ask_print(launchctl, deadline) != PrintAnswer::Gone) {
      return Error(words_of(LaunchctlAction::Load).failure);
    }
    launchctl.pause_until(deadline, RETRY_PAUSE);
    if (launchctl.now() >= deadline) return Error(words_of(LaunchctlAction::Load).failure);
  }
}

}  // namespace zuv
