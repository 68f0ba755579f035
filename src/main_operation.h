// The program's main operation: parse the command line and run the
// selected subcommand.
#pragma once

#include "errors/error.h"
#include "program_args.h"

namespace zuv {

// Runs the subcommand: prepare-restart succeeds at once, install-service
// installs the launch daemon and returns its result unchanged.
Status run_command(ProgramCommand command);

// Parses the process arguments (raw bytes, argument 0 first). Help, version
// and usage errors are written here and end the process (status 0 or 2);
// otherwise the selected subcommand runs and its result is returned.
Status main_operation(int argc, char** argv);

}  // namespace zuv
