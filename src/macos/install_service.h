// The install-service subcommand.
#pragma once

#include "errors/error.h"

namespace zuv {

// Locates zuv-vpnd beside this executable, has launchd unload the job,
// rewrites the job file and has launchd load it. Writes nothing on success;
// a failed unload is written to standard error and passed over.
Status install_service();

}  // namespace zuv
