// Help texts, usage lines and the usage-error layout, produced from the
// command tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_tree.h"
#include "cli/styled_text.h"

namespace zuv {

// "Usage: NAME [FLAG] <COMMAND>", the arguments shown for a command with
// positionals; `flag` (such as "--version") only in the usage-error cases
// that name one. No line feed.
StyledText usage_line(const Command& command, std::string_view usage_name, std::string_view flag = {});

// The whole help of `command`, ended by one line feed.
StyledText help_text(const Command& command, std::string_view usage_name);

// "error: MESSAGE", the tips, the usage line and the closing hint.
StyledText usage_error_text(const StyledText& message, const std::vector<StyledText>& tips,
                            const StyledText& usage);

// The program name for usage lines from argument 0: its last component when
// that is a plain name in valid UTF-8; otherwise empty.
std::string program_name_from_arg0(std::string_view arg0);

}  // namespace zuv
