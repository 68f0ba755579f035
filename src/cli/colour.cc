/*
 * Decides whether output to a descriptor is styled. should_style gathers the environment and the
 * terminal test, and colour_decision judges those values alone.
 */
#include "cli/colour.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace zuv {

namespace {
bool non_empty(const char* value) {
  return value != nullptr && *value != '\0';
}
}  // namespace

bool colour_decision(const ColourInputs& in) {
  if (non_empty(in.no_color)) return false;
  if (non_empty(in.clicolor_force)) return true;
  if (in.clicolor != nullptr && std::string_view(in.clicolor) == "0") return false;
  if (!in.is_terminal) return false;
  if (in.term != nullptr && std::string_view(in.term) != "dumb") return true;
  // Reached with TERM unset or "dumb"; a CLICOLOR other than "0" is enough here, even an empty
  // one.
  if (in.clicolor != nullptr) return true;
  return in.ci != nullptr;
}

bool should_style(int fd) {
  ColourInputs in;
  in.no_color = std::getenv("NO_COLOR");
  in.clicolor_force = std::getenv("CLICOLOR_FORCE");
  in.clicolor = std::getenv("CLICOLOR");
  in.term = std::getenv("TERM");
  in.ci = std::getenv("CI");
  in.is_terminal = ::isatty(fd) == 1;
  return colour_decision(in);
}

}  // namespace zuv
