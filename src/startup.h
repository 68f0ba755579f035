// Process preparation before the tool does anything else.
#pragma once

#include "errors/error.h"

namespace zuv {

// Opens each of the descriptors 0, 1 and 2 that is closed on "/dev/null", so
// that no file the tool opens later can land on a standard descriptor
// (aborts if /dev/null cannot be opened), then sets the dispositions of
// signals.h: SIGPIPE and SIGXFSZ ignored, SIGCHLD at its default. A failure
// to set a disposition is returned: the tool must not go on without them.
Status prepare_process();

}  // namespace zuv
