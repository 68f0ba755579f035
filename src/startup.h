// Process preparation before the tool does anything else.
#pragma once

namespace zuv {

// Opens each of the descriptors 0, 1 and 2 that is closed on "/dev/null", so
// that no file the tool opens later can land on a standard descriptor, and
// ignores SIGPIPE, so that a write to a closed pipe fails instead of ending
// the process. Aborts if /dev/null cannot be opened.
void prepare_process();

}  // namespace zuv
