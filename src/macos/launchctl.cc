#include "macos/launchctl.h"

#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zuv {

namespace {

// launchd's words that the tool judges. (`name` is the name of a constant,
// which parentheses cannot enclose.)
namespace launchd {
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define LAUNCHD_TEXT(name, text) constexpr char name[] = text;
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

}  // namespace

Expected<ChildEnd> SystemLaunchctl::run(const char* const* argv, ChildOutputs outputs,
                                        Deadline deadline) const {
  ZUV_TRY_ASSIGN(StartedChild child, start_child(program_, argv, outputs));
  return finish_child(std::move(child), deadline);
}

namespace launchctl_judgement {

const char* verb_of(LaunchctlAction action) {
  return words_of(action).verb;
}

Error failure_of(LaunchctlAction action) {
  return Error(words_of(action).failure);
}

// launchctl reports most of its failures on standard error with exit
// status 0, so standard error decides; a launchctl that a signal ended (a
// crash, under a small stack limit say) has done nothing it can vouch for,
// whatever it wrote.
bool failed(const ChildEnd& end) {
  return WIFSIGNALED(end.wait_status) || !end.stderr_bytes.bytes().empty();
}

// A refusal for now, which macOS 26 was seen to lift a few seconds later
// (after a bootout, and on a first installation): standard error holds the
// legacy load's refusal line, or bootstrap's, and otherwise only the hint
// that launchctl writes after that line. Any other complaint is launchd's
// last word.
bool refused_for_now(const ChildEnd& end) {
  if (WIFSIGNALED(end.wait_status)) return false;
  const std::string_view text = end.stderr_bytes.bytes();
  return only_refusal_and_hint(text, launchd::LOAD_REFUSAL, launchd::LOAD_HINT) ||
         only_refusal_and_hint(text, launchd::BOOTSTRAP_REFUSAL, launchd::BOOTSTRAP_HINT);
}

PrintAnswer answer_of(const Expected<ChildEnd>& print) {
  if (!print.ok() || !print->in_time || !WIFEXITED(print->wait_status)) return PrintAnswer::NoAnswer;
  return WEXITSTATUS(print->wait_status) == launchd::PRINT_NOT_FOUND ? PrintAnswer::Gone
                                                                     : PrintAnswer::NotGone;
}

}  // namespace launchctl_judgement

}  // namespace zuv
