#include "main_operation.h"

#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.h"
#include "macos/install_service.h"

namespace zuv {

Status run_command(ProgramCommand command) {
  switch (command) {
    case ProgramCommand::PrepareRestart:
      // Nothing to prepare on macOS: launchd restarts the daemon itself.
      return Status();
    case ProgramCommand::InstallService: return install_service();
  }
  return Status();
}

Status main_operation(int argc, char** argv) {
  const CommandSpec definition = ProgramArgs::definition();
  std::vector<std::string_view> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);

  const ParseOutcome outcome = parse_command_line(definition, args);
  if (!outcome.selected()) finish_parse(outcome);
  const std::optional<ProgramCommand> command = ProgramArgs::command_named(outcome.subcommand);
  // The parser selects only names of the tree; a name without an action
  // would be a fault of this program, never a success.
  if (!command) return Error("no action for subcommand '" + std::string(outcome.subcommand) + "'");
  const ProgramArgs parsed{*command};
  return run_command(parsed.command);
}

}  // namespace zuv
