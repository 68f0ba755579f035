// The command line of zuv-setup.
#pragma once

#include "cli/command_tree.h"

namespace zuv {

// The parsed command line: the selected subcommand and nothing else; the
// help and version flags never reach it.
struct ProgramArgs {
  ProgramCommand command;

  // The command tree: prepare-restart, install-service and the generated
  // help, with -h/--help everywhere and -V/--version at the top.
  static Command definition();
};

}  // namespace zuv
