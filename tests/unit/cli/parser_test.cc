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

// Written by hand under tests/testdata/, shared with the binary tests; each
// read once.
const std::string& top_help() {
  static const std::string text = testing::testdata("help/top.txt");
  return text;
}
const std::string& install_help() {
  static const std::string text = testing::testdata("help/install-service.txt");
  return text;
}
const std::string& prepare_help() {
  static const std::string text = testing::testdata("help/prepare-restart.txt");
  return text;
}
const std::string& help_help() {
  static const std::string text = testing::testdata("help/help.txt");
  return text;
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
  std::string shown;
  for (const auto& a : c.args) shown += "'" + a + "' ";
  const ParseOutcome outcome = parse(c.args, arg0);
  ASSERT_FALSE(outcome.command.has_value()) << shown;
  EXPECT_EQ(outcome.stream, c.stream) << shown;
  EXPECT_EQ(outcome.exit_status, c.status) << shown;
  EXPECT_EQ(outcome.text.render(false), c.text) << shown;
}

std::string usage_error(const std::string& message, const std::string& tip, const std::string& usage) {
  std::string out = "error: " + message + "\n\n";
  if (!tip.empty()) out += "  tip: " + tip + "\n\n";
  return out + "Usage: " + usage + "\n\nFor more information, try '--help'.\n";
}

TEST(Parser, HelpAndVersion) {
  const TextCase cases[] = {
      {{}, 2, 2, top_help()},
      {{"--"}, 2, 2, top_help()},
      {{"-h"}, 1, 0, top_help()},
      {{"--help"}, 1, 0, top_help()},
      {{"help"}, 1, 0, top_help()},
      {{"--help", "install-service"}, 1, 0, top_help()},
      {{"-hV"}, 1, 0, top_help()},
      {{"-Vh"}, 1, 0, VERSION},
      {{"-V"}, 1, 0, VERSION},
      {{"--version", "--bogus"}, 1, 0, VERSION},
      {{"install-service", "-h"}, 1, 0, install_help()},
      {{"install-service", "--help"}, 1, 0, install_help()},
      {{"install-service", "-h", "extra"}, 1, 0, install_help()},
      {{"help", "install-service"}, 1, 0, install_help()},
      {{"prepare-restart", "--help"}, 1, 0, prepare_help()},
      {{"help", "prepare-restart"}, 1, 0, prepare_help()},
      {{"help", "help"}, 1, 0, help_help()},
  };
  for (const TextCase& c : cases) check(c);
}

TEST(Parser, UsageErrors) {
  // The hand-written table; every usage error goes to standard error with
  // status 2.
  const std::vector<testing::UsageErrorCase> cases = testing::usage_error_cases();
  ASSERT_FALSE(cases.empty());
  for (const testing::UsageErrorCase& c : cases) check({c.args, 2, 2, c.text});
}

TEST(Parser, SeveralSimilarSubcommandsInAscendingOrder) {
  // Similarities: install-service 0.732, prepare-restart 0.740 (both above 0.7).
  check({{"install-prepare-restart"},
         2,
         2,
         usage_error("unrecognized subcommand 'install-prepare-restart'",
                     "some similar subcommands exist: 'install-service', 'prepare-restart'",
                     "zuv-setup <COMMAND>")});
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

TEST(Parser, ProgramNameFromArgumentZero) {
  struct Case {
    const char* arg0;
    const char* top_usage;
    const char* install_usage;
  };
  const Case cases[] = {
      {"/opt/x/setup-tool", "setup-tool <COMMAND>", "setup-tool install-service"},
      {"./zuv-setup", "zuv-setup <COMMAND>", "zuv-setup install-service"},
      {"/usr/local/bin/zuv-setup", "zuv-setup <COMMAND>", "zuv-setup install-service"},
      {"bin/tool/", "tool <COMMAND>", "tool install-service"},
      {"", "zuv-setup <COMMAND>", "install-service"},
      {"/", "zuv-setup <COMMAND>", "install-service"},
      {"..", "zuv-setup <COMMAND>", "install-service"},
      {"/opt/\xFF", "zuv-setup <COMMAND>", "install-service"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.arg0;
    ParseOutcome top = parse({"bogus"}, c.arg0);
    EXPECT_EQ(top.text.render(false), usage_error("unrecognized subcommand 'bogus'", "", c.top_usage))
        << shown;
    ParseOutcome sub = parse({"install-service", "x"}, c.arg0);
    EXPECT_EQ(sub.text.render(false), usage_error("unexpected argument 'x' found", "", c.install_usage))
        << shown;
    // The version line always names the command itself.
    EXPECT_EQ(parse({"-V"}, c.arg0).text.render(false), VERSION) << shown;
  }
  // No argument 0 at all: the help on standard error names the command itself.
  check({{}, 2, 2, top_help()}, nullptr);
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

TEST(Jaro, KnownValues) {
  auto j = [](const char* a, const char* b) {
    return jaro_similarity(utf8_code_points(a), utf8_code_points(b));
  };
  EXPECT_DOUBLE_EQ(j("", ""), 1.0);
  EXPECT_DOUBLE_EQ(j("a", ""), 0.0);
  EXPECT_DOUBLE_EQ(j("abc", "xyz"), 0.0);
  EXPECT_NEAR(j("MARTHA", "MARHTA"), 0.944444, 1e-6);
  EXPECT_NEAR(j("DIXON", "DICKSONX"), 0.766667, 1e-6);
  EXPECT_NEAR(j("restart", "prepare-restart"), 0.6825, 1e-3);
}

}  // namespace
}  // namespace zuv
