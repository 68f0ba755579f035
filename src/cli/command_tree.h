// The command tree, described once as data: the only list of subcommands.
// Help texts, usage lines and suggestions are produced from it, and a node
// that selects a subcommand carries its ProgramCommand, on which the
// dispatch (a switch in main_operation.cc) decides.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zuv {

// The subcommands that do work; a node of the tree that selects one carries
// it, so the parse result needs no second list of names.
enum class ProgramCommand { PrepareRestart, InstallService };

enum class FlagAction { Help, Version };

struct Flag {
  char short_name;
  std::string_view long_name;
  std::string_view help;
  FlagAction action;
};

// A positional argument, as shown in usage lines and "Arguments:".
struct Positional {
  std::string_view display;
  std::string_view help;
};

struct Command {
  std::string_view name;
  std::string_view about;    // empty: none
  std::string_view version;  // empty: no version line
  std::vector<Command> subcommands;
  std::vector<Flag> flags;
  std::vector<Positional> positionals;
  // What selecting this command runs; none for the top and for `help`.
  std::optional<ProgramCommand> action;
  // The `help` command: its arguments name a path of subcommands.
  bool is_help_command = false;

  const Command* find_subcommand(std::string_view word) const {
    for (const Command& sub : subcommands) {
      if (sub.name == word) return &sub;
    }
    return nullptr;
  }
};

}  // namespace zuv
