#include "macos/job_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "errors/io_error.h"
#include "io/unique_fd.h"
#include "io/write_all.h"
#include "platform/platform.h"
#include "process/signals.h"
#include "writers/plist_writer.h"

namespace zuv {

namespace {

int open_file(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

// `config` as a whole document.
std::string job_document(const LaunchDaemonConfig& config) {
  PlistWriter w;
  w.begin_dict();
  w.key("Label");
  w.string(config.label);
  w.key("ProgramArguments");
  w.begin_array();
  for (const std::string& argument : config.program_arguments) w.string(argument);
  w.end_array();
  if (!config.environment_variables.empty()) {
    w.key("EnvironmentVariables");
    w.begin_dict();
    for (const auto& [name, value] : config.environment_variables) {
      w.key(name);
      w.string(value);
    }
    w.end_dict();
  }
  w.key("UserName");
  w.string(config.user_name);
  w.key("RunAtLoad");
  w.boolean(config.run_at_load);
  w.key("KeepAlive");
  w.boolean(config.keep_alive);
  if (config.soft_resource_limits) {
    w.key("SoftResourceLimits");
    w.begin_dict();
    if (config.soft_resource_limits->number_of_files) {
      w.key("NumberOfFiles");
      w.integer(*config.soft_resource_limits->number_of_files);
    }
    w.end_dict();
  }
  w.key("AssociatedBundleIdentifiers");
  w.begin_array();
  for (const std::string& id : config.associated_bundle_identifiers) w.string(id);
  w.end_array();
  w.end_dict();
  return w.document();
}

}  // namespace

const FileCalls& system_file_calls() {
  static const FileCalls calls{open_file, ::write, platform::full_sync};
  return calls;
}

Status write_job_definition(std::string_view path, const LaunchDaemonConfig& config, const FileCalls& calls) {
  if (path.find('\0') != std::string_view::npos) {
    return io_fixed_error("InvalidInput", "file name contained an unexpected NUL byte");
  }
  const std::string c_path(path);
  // The whole document is made, on the heap, before the open truncates the
  // file: a crash while it is made (under a small stack limit, say) leaves
  // the old file whole.
  const std::string document = job_document(config);
  // From before the truncating open until after the close, a signal (a
  // Ctrl-C, a dropped session, an installer's kill) waits: otherwise it
  // would end the tool with the file cut short and the job unloaded. It
  // takes effect when `blocked` goes, after `fd` has been closed.
  Expected<BlockedSignals> blocked = BlockedSignals::block_all();
  if (!blocked.ok()) return io_os_error(blocked.error().os_code());
  // 0644, not 0666: launchd runs what this file names as root, so nobody but
  // its owner may write it, whatever umask the installer runs under.
  UniqueFd fd;
  for (;;) {
    const int opened = calls.open(c_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (opened >= 0) {
      fd.reset(opened);
      break;
    }
    if (errno != EINTR) return io_os_error(errno);
  }

  ZUV_TRY(write_all(calls.write, fd.get(), document));

  // Once, after every byte has been handed to the system and before the close.
  while (calls.full_sync(fd.get()) != 0) {
    if (errno != EINTR) return io_os_error(errno);
  }
  return Status();  // the descriptor is closed here; the result of the close is ignored
}

}  // namespace zuv
