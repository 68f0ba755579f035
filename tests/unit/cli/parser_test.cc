#include "cli/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/jaro.h"
#include "main_operation.h"
#include "test_helpers.h"
#include "text/utf8.h"

namespace zuv {
namespace {

// A help text written by hand under tests/testdata/help/, shared with the
// binary tests.
std::string help_text(const char* name) {
  return testing::testdata(std::string("help/") + name + ".txt");
}

const char VERSION[] = "zuv-setup " ZUV_VERSION "\n";  // the version as CMakeLists.txt gives it

ParseOutcome parse(const std::vector<std::string>& words, const char* arg0 = "zuv-setup") {
  static const Command definition = ProgramArgs::definition();
  std::vector<std::string_view> args;
  if (arg0 != nullptr) args.emplace_back(arg0);  // nullptr: the system gave no argument 0
  // `args` views the words in `words`, which outlives the parse; the outcome
  // holds copies of whatever it shows.
  for (const std::string& w : words) args.emplace_back(w);
  return parse_command_line(definition, args);
}

struct TextCase {
  std::vector<std::string> args;
  int stream;
  int status;
  std::string text;
};

void check(const TextCase& c, const char* arg0 = "zuv-setup") {
  std::string shown = arg0 != nullptr ? std::string(arg0) + " $ " : "(no argument 0) $ ";
  for (const auto& a : c.args) shown += "'" + a + "' ";
  const ParseOutcome outcome = parse(c.args, arg0);
  ASSERT_FALSE(outcome.command.has_value()) << shown;
  EXPECT_EQ(outcome.stream, c.stream) << shown;
  EXPECT_EQ(outcome.exit_status, c.status) << shown;
  EXPECT_EQ(outcome.text.render(false), c.text) << shown;
}

TEST(Parser, HelpAndVersion) {
  const std::string top_help = help_text("top");
  const std::string install_help = help_text("install-service");
  const std::string prepare_help = help_text("prepare-restart");
  const TextCase cases[] = {
      {{}, 2, 2, top_help},
      {{"--"}, 2, 2, top_help},
      {{"-h"}, 1, 0, top_help},
      {{"--help"}, 1, 0, top_help},
      {{"help"}, 1, 0, top_help},
      {{"--help", "install-service"}, 1, 0, top_help},
      {{"-hV"}, 1, 0, top_help},
      {{"-Vh"}, 1, 0, VERSION},
      {{"-V"}, 1, 0, VERSION},
      {{"--version", "--bogus"}, 1, 0, VERSION},
      {{"install-service", "-h"}, 1, 0, install_help},
      {{"install-service", "--help"}, 1, 0, install_help},
      {{"install-service", "-h", "extra"}, 1, 0, install_help},
      {{"help", "install-service"}, 1, 0, install_help},
      {{"prepare-restart", "--help"}, 1, 0, prepare_help},
      {{"help", "prepare-restart"}, 1, 0, prepare_help},
      {{"help", "help"}, 1, 0, help_text("help")},
  };
  for (const TextCase& c : cases) check(c);
}

TEST(Parser, UsageErrors) {
  // The hand-written table; every usage error goes to standard error with
  // status 2.
  const std::vector<testing::UsageErrorCase> cases = testing::usage_error_cases();
  ASSERT_FALSE(cases.empty());
  for (const testing::UsageErrorCase& c : cases) check({c.args, 2, 2, c.text}, c.arg0.c_str());
}

TEST(Parser, SelectsSubcommands) {
  struct Case {
    std::vector<std::string> args;
    ProgramCommand command;
  };
  const Case cases[] = {
      {{"prepare-restart"}, ProgramCommand::PrepareRestart},
      {{"prepare-restart", "--"}, ProgramCommand::PrepareRestart},
      {{"install-service"}, ProgramCommand::InstallService},
      {{"install-service", "--"}, ProgramCommand::InstallService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " --" : ""));
    const ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(outcome.command.has_value());
    EXPECT_EQ(*outcome.command, c.command);
  }
}

TEST(Parser, VersionLineAndNoArgumentZeroNameTheCommandItself) {
  // The usage lines follow argument 0 (the table of usage errors); the
  // version line never does.
  for (const char* arg0 : {"/opt/x/setup-tool", "", "/opt/\xFF"}) {
    EXPECT_EQ(parse({"-V"}, arg0).text.render(false), VERSION) << arg0;
  }
  // No argument 0 at all: the help on standard error names the command itself.
  check({{}, 2, 2, help_text("top")}, nullptr);
}

TEST(Parser, StyledPieces) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // under tests/testdata/styled/
  };
  const Case cases[] = {
      {{"--help"}, "top-help.txt"},           {{"--verbose"}, "verbose-error.txt"},
      {{"install"}, "install-error.txt"},     {{"--", "install-service"}, "separator-error.txt"},
      {{"--help=v"}, "help-value-error.txt"}, {{"help", "help"}, "help-help.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(parse(c.args).text.render(true), testing::testdata(std::string("styled/") + c.expected));
  }
}

TEST(Jaro, PublishedValues) {
  struct Case {
    const char* a;
    const char* b;
    double similarity;
  };
  // Examples as the literature gives them (to six places), the tool's own
  // restart/prepare-restart (worked by hand: 5 matches in order, so
  // (5/7 + 5/15 + 1) / 3), and two pairs whose value turns on the edge of
  // the match window, half the longer
  // length less one: in ab/ba the letters stand one place apart with a
  // window of 0, in lehp/help two apart with a window of 1, so a window one
  // wider matches them.
  const Case cases[] = {
      {"", "", 1.0},
      {"a", "", 0.0},
      {"abc", "xyz", 0.0},
      {"MARTHA", "MARHTA", 0.944444},
      {"DIXON", "DICKSONX", 0.766667},
      {"DWAYNE", "DUANE", 0.822222},
      {"JELLYFISH", "SMELLYFISH", 0.896296},
      {"FAREMVIEL", "FARMVILLE", 0.884259},
      {"CRATE", "TRACE", 0.733333},
      {"ab", "ba", 0.0},
      {"lehp", "help", 0.666667},
      {"restart", "prepare-restart", 0.682540},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(jaro_similarity(utf8_code_points(c.a), utf8_code_points(c.b)), c.similarity, 1e-6)
        << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace zuv
