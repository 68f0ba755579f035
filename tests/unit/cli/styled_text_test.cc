/*
 * Checks the colour decision and the rendering of styled text, with the environment of each case
 * spelled as NAME=VALUE words. The helper inputs turns those words into the pointers that
 * colour_decision reads, and the same words label a failing case.
 */
#include "cli/styled_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// The inputs of one case, written as the environment a user would set:
// "NAME=VALUE" words, an empty value kept as set.
ColourInputs inputs(const std::vector<std::string>& environment, bool is_terminal) {
  // ColourInputs holds plain character pointers into these strings, so they must outlive the
  // return. The next call overwrites them, which makes a result usable only until then.
  static std::vector<std::string> values;  // the case's values, alive for the decision
  values = environment;
  ColourInputs in;
  in.is_terminal = is_terminal;
  for (const std::string& entry : values) {
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    // Points just past the equals sign, so every entry needs one. For "NO_COLOR=" this is the
    // terminating zero: an empty string, not a null pointer, which keeps "set but empty" apart
    // from "unset".
    const char* value = entry.c_str() + equals + 1;
    if (name == "NO_COLOR") in.no_color = value;
    if (name == "CLICOLOR_FORCE") in.clicolor_force = value;
    if (name == "CLICOLOR") in.clicolor = value;
    if (name == "TERM") in.term = value;
    if (name == "CI") in.ci = value;
  }
  return in;
}

TEST(Colour, FirstRuleThatAppliesDecides) {
  struct Case {
    std::vector<std::string> environment;
    bool is_terminal;
    bool styled;
  };
  const Case cases[] = {
      {{}, false, false},
      {{}, true, false},
      {{"NO_COLOR=1", "CLICOLOR_FORCE=1", "TERM=xterm"}, true, false},
      {{"NO_COLOR=", "CLICOLOR_FORCE=1"}, false, true},
      {{"CLICOLOR_FORCE=0"}, false, true},
      {{"CLICOLOR_FORCE="}, false, false},
      {{"CLICOLOR=0", "TERM=xterm"}, true, false},
      {{"TERM=xterm", "CI=1"}, false, false},
      {{"TERM=xterm"}, true, true},
      {{"TERM=dumb"}, true, false},
      {{"CLICOLOR=1", "TERM=dumb"}, true, true},
      {{"CI="}, true, true},
  };
  for (const Case& c : cases) {
    std::string shown = c.is_terminal ? "terminal:" : "pipe:";
    for (const std::string& entry : c.environment) shown += " " + entry;
    EXPECT_EQ(colour_decision(inputs(c.environment, c.is_terminal)), c.styled) << shown;
  }
}

TEST(StyledText, SequencesPerAttributeThenReset) {
  StyledText text;
  text.add(Style::Bold | Style::Underline, "Usage:")
      .plain(" x ")
      .add(Style::Bold | Style::Red, "error:")
      .add(Style::Green, "g")
      .add(Style::Yellow, "y");
  EXPECT_EQ(text.render(false), "Usage: x error:gy");
  // Bold | Underline gives two separate sequences but a single reset after the piece.
  EXPECT_EQ(text.render(true),
            "\x1b[1m\x1b[4mUsage:\x1b[0m x \x1b[1m\x1b[31merror:\x1b[0m\x1b[32mg\x1b[0m\x1b[33my\x1b[0m");
}

}  // namespace
}  // namespace zuv
