#include "macos/job_definition_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "errors/io_error.h"
#include "io/unique_fd.h"
#include "writers/buffered_writer.h"
#include "writers/plist_writer.h"

namespace zuv {

namespace {

// Writes `config` as a whole document to `w`.
Status write_config_plist(PlistWriter& w, const LaunchDaemonConfig& config) {
  ZUV_TRY(w.begin_dict());
  ZUV_TRY(w.key("Label"));
  ZUV_TRY(w.string(config.label));
  ZUV_TRY(w.key("ProgramArguments"));
  ZUV_TRY(w.begin_array());
  for (const std::string& argument : config.program_arguments) ZUV_TRY(w.string(argument));
  ZUV_TRY(w.end_array());
  if (!config.environment_variables.empty()) {
    ZUV_TRY(w.key("EnvironmentVariables"));
    ZUV_TRY(w.begin_dict());
    for (const auto& [name, value] : config.environment_variables) {
      ZUV_TRY(w.key(name));
      ZUV_TRY(w.string(value));
    }
    ZUV_TRY(w.end_dict());
  }
  ZUV_TRY(w.key("UserName"));
  ZUV_TRY(w.string(config.user_name));
  ZUV_TRY(w.key("RunAtLoad"));
  ZUV_TRY(w.boolean(config.run_at_load));
  ZUV_TRY(w.key("KeepAlive"));
  ZUV_TRY(w.boolean(config.keep_alive));
  if (config.soft_resource_limits) {
    ZUV_TRY(w.key("SoftResourceLimits"));
    ZUV_TRY(w.begin_dict());
    if (config.soft_resource_limits->number_of_files) {
      ZUV_TRY(w.key("NumberOfFiles"));
      ZUV_TRY(w.integer(*config.soft_resource_limits->number_of_files));
    }
    ZUV_TRY(w.end_dict());
  }
  ZUV_TRY(w.key("AssociatedBundleIdentifiers"));
  ZUV_TRY(w.begin_array());
  for (const std::string& id : config.associated_bundle_identifiers) ZUV_TRY(w.string(id));
  ZUV_TRY(w.end_array());
  return w.end_dict();
}

// The document into `fd`; the writer is released (with its last attempt to
// write out what is buffered) before this returns.
Status write_document(int fd, const LaunchDaemonConfig& config, const FileCalls& calls) {
  BufferedWriter buffered(fd, calls.write);
  PlistWriter writer(buffered);
  return write_config_plist(writer, config);
}

}  // namespace

Status write_job_definition(std::string_view path, const LaunchDaemonConfig& config, const FileCalls& calls) {
  if (path.find('\0') != std::string_view::npos) {
    return io_fixed_error("InvalidInput", "file name contained an unexpected NUL byte");
  }
  const std::string c_path(path);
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

  ZUV_TRY(write_document(fd.get(), config, calls));

  // Once, after every byte has been handed to the system and before the close.
  while (calls.full_sync(fd.get()) != 0) {
    if (errno != EINTR) return io_os_error(errno);
  }
  return Status();  // the descriptor is closed here; the result of the close is ignored
}

Status write_job_definition(std::string_view path, const LaunchDaemonConfig& config) {
  return write_job_definition(path, config, system_file_calls());
}

}  // namespace zuv
