// Where the daemon's executable is expected: beside this tool.
#pragma once

#include <string>

namespace zuv {

// Replaces the last component of `executable_path` with DAEMON_FILE_NAME,
// in the same buffer, without asking the file system anything: the "/" and
// "." components before the last one go with it (a "." that begins the path
// stays), a path without a component to remove (empty, or the root) stays
// whole, and a "/" is put between a non-empty parent and the name.
// "/opt/vpn/./zuv-setup" gives "/opt/vpn/zuv-vpnd", "./zuv-setup"
// "./zuv-vpnd", "zuv-setup" "zuv-vpnd".
std::string daemon_path_beside(std::string executable_path);

}  // namespace zuv
