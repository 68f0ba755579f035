/*
 * Builds the job definition in memory, taking over the caller's path string.
 */
#include "macos/launch_daemon_config.h"

#include <utility>

namespace zuv {

LaunchDaemonConfig daemon_config(std::string daemon_path) {
  LaunchDaemonConfig config;
  config.label = DAEMON_LABEL;
  config.program_arguments.reserve(3);
  // launchd runs the first argument, so the path must come before the options.
  config.program_arguments.push_back(std::move(daemon_path));
  config.program_arguments.emplace_back("-v");
  config.program_arguments.emplace_back("run-as-service");
  config.user_name = "root";
  config.run_at_load = true;
  // prepare-restart does nothing because launchd restarts the daemon, which depends on this.
  config.keep_alive = true;
  config.soft_resource_limits = ResourceLimits{1024};
  config.associated_bundle_identifiers.emplace_back("net.talvane.vpn");
  return config;
}

}  // namespace zuv
