// The install-service subcommand.
#pragma once

#include "errors/error.h"

namespace zuv {

// Locates zuv-vpnd beside this executable, has launchd unload the job,
// rewrites the job file, waits until launchd has let the old job go and has
// launchd load it. A failed unload (as on a first installation) is written
// to standard error and passed over; nothing else is written on success.
Status install_service();

}  // namespace zuv
