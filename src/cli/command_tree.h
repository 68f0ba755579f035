// The command tree, described once as data. Help texts, usage lines and
// suggestions are all produced from it.
#pragma once

#include <string_view>
#include <vector>

namespace zuv {

enum class FlagAction { kHelp, kVersion };

struct FlagSpec {
  char short_name;
  std::string_view long_name;
  std::string_view help;
  FlagAction action;
};

// A positional argument, as shown in usage lines and "Arguments:".
struct PositionalSpec {
  std::string_view display;
  std::string_view help;
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;    // empty: none
  std::string_view version;  // empty: no version line
  std::vector<CommandSpec> subcommands;
  std::vector<FlagSpec> flags;
  std::vector<PositionalSpec> positionals;
  // The generated `help` command: its arguments name a path of subcommands.
  bool is_help_command = false;

  const CommandSpec* find_subcommand(std::string_view word) const {
    for (const CommandSpec& sub : subcommands) {
      if (sub.name == word) return &sub;
    }
    return nullptr;
  }
};

}  // namespace zuv
