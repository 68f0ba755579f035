// The command line of zuv-setup.
#pragma once

#include <optional>
#include <string_view>

#include "cli/command_tree.h"

namespace zuv {

enum class ProgramCommand { PrepareRestart, InstallService };

// The parsed command line: the selected subcommand and nothing else; the
// help and version flags never reach it.
struct ProgramArgs {
  ProgramCommand command;

  // The command tree: prepare-restart, install-service and the generated
  // help, with -h/--help everywhere and -V/--version at the top.
  static CommandSpec definition();

  // The subcommand named `name`, if it is one of ours.
  static std::optional<ProgramCommand> command_named(std::string_view name);
};

}  // namespace zuv
