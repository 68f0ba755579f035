// The daemon's launchd job definition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zuv {

inline constexpr char DAEMON_PLIST_PATH[] = "/Library/LaunchDaemons/net.talvane.vpn.daemon.plist";
inline constexpr char DAEMON_FILE_NAME[] = "zuv-vpnd";
// The job's label, by which launchd knows it.
inline constexpr char DAEMON_LABEL[] = "net.talvane.vpn.daemon";

// The soft resource limits of a job; fields are written under the key named
// in their comment.
struct ResourceLimits {
  std::optional<uint32_t> number_of_files;  // NumberOfFiles
};

// One launchd job definition. Fields are written in this order, each under
// the property-list key named in its comment.
struct LaunchDaemonConfig {
  std::string label;                                                   // Label
  std::vector<std::string> program_arguments;                          // ProgramArguments
  std::unordered_map<std::string, std::string> environment_variables;  // EnvironmentVariables, when not empty
  std::string user_name;                                               // UserName
  bool run_at_load = false;                                            // RunAtLoad
  bool keep_alive = false;                                             // KeepAlive
  std::optional<ResourceLimits> soft_resource_limits;                  // SoftResourceLimits, when present
  std::vector<std::string> associated_bundle_identifiers;              // AssociatedBundleIdentifiers
};

// The job definition of zuv-vpnd, started from `daemon_path` (valid UTF-8)
// with "-v run-as-service", as root, at load and kept alive, with a soft
// limit of 1024 open files.
LaunchDaemonConfig daemon_config(std::string daemon_path);

}  // namespace zuv
