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
  const Command definition = ProgramArgs::definition();
  std::vector<std::string_view> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);

  const ParseOutcome outcome = parse_command_line(definition, args);
  if (!outcome.command) finish_parse(outcome);
  const ProgramArgs parsed{*outcome.command};
  return run_command(parsed.command);
}

}  // namespace zuv
