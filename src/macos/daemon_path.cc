#include "macos/daemon_path.h"

#include "macos/launch_daemon_config.h"

namespace zuv {

namespace {

// The end of `path[0, end)` once separators and "." components at its end
// are dropped; a root "/" and a "." that begins the path are kept.
size_t without_trailing_separators(const std::string& path, size_t end) {
  while (end > 1) {
    const bool separator = path[end - 1] == '/';
    const bool dot_component = path[end - 1] == '.' && path[end - 2] == '/';
    if (!separator && !dot_component) break;
    --end;
  }
  return end;
}

}  // namespace

std::string daemon_path_beside(std::string path) {
  size_t end = without_trailing_separators(path, path.size());
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  // Nothing to remove in "" or "/"; a "." that begins the path stays.
  const bool leading_dot = start == 0 && end == 1 && path[0] == '.';
  if (start < end && !leading_dot) {
    end = without_trailing_separators(path, start);
    path.resize(end);
  }
  if (!path.empty() && path.back() != '/') path += '/';
  path += DAEMON_FILE_NAME;
  return path;
}

}  // namespace zuv
