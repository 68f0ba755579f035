/*
 * Builds the command tree as plain data: each subcommand is filled in on its own, then moved into
 * the top command, which is returned by value. Two subcommands carry an action, while help is
 * marked by is_help_command instead.
 */
#include "program_args.h"

namespace zuv {

namespace {
constexpr Flag kHelpFlag{'h', "help", "Print help", FlagAction::kHelp};
constexpr Flag kVersionFlag{'V', "version", "Print version", FlagAction::kVersion};
}  // namespace

Command ProgramArgs::definition() {
  Command prepare_restart;
  prepare_restart.name = "prepare-restart";
  prepare_restart.about = "Prepare daemon for restart";
  prepare_restart.flags = {kHelpFlag};
  prepare_restart.action = ProgramCommand::PrepareRestart;

  Command install_service;
  install_service.name = "install-service";
  install_service.about = "Install service";
  install_service.flags = {kHelpFlag};
  install_service.action = ProgramCommand::InstallService;

  Command help;
  help.name = "help";
  help.about = "Print this message or the help of the given subcommand(s)";
  help.positionals = {{"[COMMAND]...", "Print help for the subcommand(s)"}};
  help.is_help_command = true;

  Command top;
  top.name = "zuv-setup";
  top.version = ZUV_VERSION;  // from CMakeLists.txt
  // The three locals are moved from here, so they must not be read afterwards.
  top.subcommands = {std::move(prepare_restart), std::move(install_service), std::move(help)};
  top.flags = {kHelpFlag, kVersionFlag};
  return top;
}

}  // namespace zuv
