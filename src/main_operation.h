// The command line of zuv-setup and the program's main operation: parse it
// and run the selected subcommand.
#pragma once

#include <string_view>
#include <vector>

#include "cli/command_tree.h"
#include "errors/error.h"

namespace zuv {

// The parsed command line: the selected subcommand and nothing else; the
// help and version flags never reach it.
struct ProgramArgs {
  ProgramCommand command;

  // The command tree: prepare-restart, install-service and help, with
  // -h/--help at the top and on both subcommands and -V/--version at the
  // top.
  static Command definition();

  // Parses `args` (argument 0 first) against definition(). Help, version
  // and usage errors are written here and end the process (status 0 or 2),
  // so what returns always holds a selected subcommand.
  static ProgramArgs parse(const std::vector<std::string_view>& args);
};

// Parses the process arguments (raw bytes, argument 0 first). Help, version
// and usage errors are written here and end the process (status 0 or 2);
// otherwise the selected subcommand runs: prepare-restart succeeds at once,
// install-service installs the launch daemon and its result is returned
// unchanged.
Status main_operation(int argc, char** argv);

}  // namespace zuv
