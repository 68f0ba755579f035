/*
 * Lays out help, usage lines and usage errors as StyledText, leaving the choice between plain and
 * styled output to whoever renders it. help_text embeds a usage_line and then adds a section for
 * each non-empty list of the command, while usage_error_text takes a usage line already built.
 * Since usage_line ends without a line feed, both callers supply the spacing around it.
 */
#include "cli/help.h"

#include <algorithm>

#include "text/utf8.h"

namespace zuv {

StyledText usage_line(const Command& command, std::string_view usage_name, std::string_view flag) {
  StyledText out;
  out.add(Style::Bold | Style::Underline, "Usage:").plain(" ").add(Style::Bold, usage_name);
  if (!flag.empty()) out.plain(" ").add(Style::Bold, flag);
  if (!command.subcommands.empty()) out.plain(" <COMMAND>");
  for (const Positional& positional : command.positionals) {
    out.plain(" ").plain(positional.display);
  }
  return out;
}

namespace {

// Needs used <= column_width: both are unsigned, so a longer entry would wrap round to a huge
// count. Callers pass the longest entry plus 2, which keeps this true.
void append_padding(StyledText& out, size_t used, size_t column_width) {
  out.plain(std::string(column_width - used, ' '));
}

// A flag's name column without its styling, "-h, --help": its width pads
// the column.
std::string flag_entry_text(const Flag& flag) {
  return std::string("-") + flag.short_name + ", --" + std::string(flag.long_name);
}

}  // namespace

StyledText help_text(const Command& command, std::string_view usage_name) {
  StyledText out;
  if (!command.about.empty()) out.plain(command.about).plain("\n\n");
  out.append(usage_line(command, usage_name));

  if (!command.subcommands.empty()) {
    size_t longest = 0;
    for (const Command& sub : command.subcommands) longest = std::max(longest, sub.name.size());
    out.plain("\n\n").add(Style::Bold | Style::Underline, "Commands:");
    for (const Command& sub : command.subcommands) {
      out.plain("\n  ").add(Style::Bold, sub.name);
      // Names of 4 and 15 bytes give a column of 17, so they get 13 and 2 spaces and both
      // descriptions start at the same place. Widths are counted in bytes.
      append_padding(out, sub.name.size(), longest + 2);
      out.plain(sub.about);
    }
  }
  if (!command.positionals.empty()) {
    size_t longest = 0;
    for (const Positional& p : command.positionals) longest = std::max(longest, p.display.size());
    out.plain("\n\n").add(Style::Bold | Style::Underline, "Arguments:");
    for (const Positional& p : command.positionals) {
      out.plain("\n  ").plain(p.display);
      append_padding(out, p.display.size(), longest + 2);
      out.plain(p.help);
    }
  }
  if (!command.flags.empty()) {
    size_t longest = 0;
    for (const Flag& flag : command.flags) {
      longest = std::max(longest, flag_entry_text(flag).size());
    }
    out.plain("\n\n").add(Style::Bold | Style::Underline, "Options:");
    for (const Flag& flag : command.flags) {
      // These pieces must spell the same text as flag_entry_text, which measures the column; a
      // change to one alone would misalign the descriptions.
      const std::string short_flag = std::string("-") + flag.short_name;
      const std::string long_flag = "--" + std::string(flag.long_name);
      out.plain("\n  ").add(Style::Bold, short_flag).plain(", ").add(Style::Bold, long_flag);
      append_padding(out, flag_entry_text(flag).size(), longest + 2);
      out.plain(flag.help);
    }
  }
  out.plain("\n");
  return out;
}

StyledText usage_error_text(const StyledText& message, const std::vector<StyledText>& tips,
                            const StyledText& usage) {
  StyledText out;
  out.add(Style::Bold | Style::Red, "error:").plain(" ").append(message).plain("\n");
  if (!tips.empty()) {
    out.plain("\n");
    for (const StyledText& tip : tips) {
      out.plain("  ").add(Style::Green, "tip:").plain(" ").append(tip).plain("\n");
    }
  }
  out.plain("\n").append(usage).plain("\n\n");
  out.plain("For more information, try '").add(Style::Bold, "--help").plain("'.\n");
  return out;
}

std::string program_name_from_arg0(std::string_view arg0) {
  // The last component, with empty and "." components skipped as a path
  // reader would ("./zuv-setup" and "bin/zuv-setup/" name zuv-setup).
  std::string_view last;
  size_t start = 0;
  // The <= admits the empty component after a trailing slash and an empty arg0. When no slash is
  // left, end is the size, so start moves past it and the loop stops.
  while (start <= arg0.size()) {
    size_t end = arg0.find('/', start);
    if (end == std::string_view::npos) end = arg0.size();
    const std::string_view component = arg0.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return {};
  return std::string(last);
}

}  // namespace zuv
