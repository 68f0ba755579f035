// The job definition file: a LaunchDaemonConfig as an XML property list.
#pragma once

#include <string_view>

#include "errors/error.h"
#include "macos/file_calls.h"
#include "macos/launch_daemon_config.h"

namespace zuv {

// Replaces the file at `path` with `config` as an XML property list and
// synchronises it fully to stable storage. An existing file is truncated and
// rewritten in place, so that it keeps its owner, group and mode; a new one
// is created with mode 0644 (less the umask). No directory is created. On
// failure the error names the failed operation with the system's error as
// its cause; no descriptor stays open on any path.
Status write_job_definition(std::string_view path, const LaunchDaemonConfig& config);

// The same through `calls`, for tests.
Status write_job_definition(std::string_view path, const LaunchDaemonConfig& config, const FileCalls& calls);

}  // namespace zuv
