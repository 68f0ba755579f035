#include "program_args.h"

namespace zuv {

namespace {
constexpr FlagSpec kHelpFlag{'h', "help", "Print help", FlagAction::kHelp};
constexpr FlagSpec kVersionFlag{'V', "version", "Print version", FlagAction::kVersion};
}  // namespace

CommandSpec ProgramArgs::definition() {
  CommandSpec prepare_restart;
  prepare_restart.name = "prepare-restart";
  prepare_restart.about = "Prepare daemon for restart";
  prepare_restart.flags = {kHelpFlag};

  CommandSpec install_service;
  install_service.name = "install-service";
  install_service.about = "Install service";
  install_service.flags = {kHelpFlag};

  CommandSpec help;
  help.name = "help";
  help.about = "Print this message or the help of the given subcommand(s)";
  help.positionals = {{"[COMMAND]...", "Print help for the subcommand(s)"}};
  help.is_help_command = true;

  CommandSpec top;
  top.name = "zuv-setup";
  top.version = "1.23.0-beta.202601221751";
  top.subcommands = {std::move(prepare_restart), std::move(install_service), std::move(help)};
  top.flags = {kHelpFlag, kVersionFlag};
  return top;
}

std::optional<ProgramCommand> ProgramArgs::command_named(std::string_view name) {
  if (name == "prepare-restart") return ProgramCommand::PrepareRestart;
  if (name == "install-service") return ProgramCommand::InstallService;
  return std::nullopt;
}

}  // namespace zuv
