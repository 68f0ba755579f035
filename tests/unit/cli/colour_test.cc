/*
 * Runs colour_decision over a table of environment settings, and renders one StyledText both plain
 * and styled. Each row gives the inputs and the expected decision, with rows that set several
 * inputs showing which one takes precedence.
 */
#include "cli/colour.h"

#include <gtest/gtest.h>

#include "cli/styled_text.h"

namespace zuv {
namespace {

TEST(Colour, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* name = nullptr;
    ColourInputs in;
    bool styled = false;
  };
  // Returns its argument unchanged; naming the parameter type lets a braced list fill ColourInputs
  // by position. The order is NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM, CI, then whether the
  // output is a terminal.
  auto with = [](ColourInputs in) { return in; };
  const Case cases[] = {
      {"nothing set, pipe", {}, false},
      {"nothing set, terminal", with({nullptr, nullptr, nullptr, nullptr, nullptr, true}), false},
      {"NO_COLOR beats CLICOLOR_FORCE", with({"1", "1", nullptr, "xterm", nullptr, true}), false},
      {"empty NO_COLOR ignored", with({"", "1", nullptr, nullptr, nullptr, false}), true},
      {"CLICOLOR_FORCE=0 still forces", with({nullptr, "0", nullptr, nullptr, nullptr, false}), true},
      {"empty CLICOLOR_FORCE ignored", with({nullptr, "", nullptr, nullptr, nullptr, false}), false},
      {"CLICOLOR=0 on a terminal", with({nullptr, nullptr, "0", "xterm", nullptr, true}), false},
      {"pipe with TERM", with({nullptr, nullptr, nullptr, "xterm", "1", false}), false},
      {"terminal with TERM", with({nullptr, nullptr, nullptr, "xterm", nullptr, true}), true},
      {"terminal, TERM=dumb", with({nullptr, nullptr, nullptr, "dumb", nullptr, true}), false},
      {"terminal, TERM=dumb, CLICOLOR", with({nullptr, nullptr, "1", "dumb", nullptr, true}), true},
      {"terminal, CI", with({nullptr, nullptr, nullptr, nullptr, "", true}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_decision(c.in), c.styled) << c.name;
}

TEST(StyledText, SequencesPerAttributeThenReset) {
  StyledText text;
  text.add(kBold | kUnderline, "Usage:")
      .plain(" x ")
      .add(kBold | kRed, "error:")
      .add(kGreen, "g")
      .add(kYellow, "y");
  EXPECT_EQ(text.render(false), "Usage: x error:gy");
  // Each attribute has its own sequence, bold before underline or red, and each styled piece ends
  // with a reset. The plain piece gets neither, so " x " stands bare between them.
  EXPECT_EQ(text.render(true),
            "\x1b[1m\x1b[4mUsage:\x1b[0m x \x1b[1m\x1b[31merror:\x1b[0m\x1b[32mg\x1b[0m\x1b[33my\x1b[0m");
}

}  // namespace
}  // namespace zuv
