// Parsing the command line against the command tree.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli/command_tree.h"
#include "cli/styled_text.h"

namespace zuv {

// What a parse ends in: a selected subcommand, or a text to write to a
// stream (1 or 2) and the exit status to end the process with.
struct ParseOutcome {
  std::optional<ProgramCommand> command;  // set when a subcommand was selected
  int stream = 1;
  int exit_status = 0;
  StyledText text;
};

// Parses `args` (argument 0 first; the vector is empty when the system gave
// none) against `top`. Arguments take effect as they are read: help and
// version end the parse with status 0, usage errors with status 2, and no
// subcommand at all gives the top-level help on standard error, status 2.
ParseOutcome parse_command_line(const Command& top, const std::vector<std::string_view>& args);

// Writes the outcome's text, styled when the stream's colour rules say so,
// and ends the process with its status. Only for outcomes without a
// selected subcommand.
[[noreturn]] void finish_parse(const ParseOutcome& outcome);

}  // namespace zuv
