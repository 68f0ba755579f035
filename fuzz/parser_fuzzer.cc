// Any vector of byte strings ends in a selected subcommand, a help or
// version text on standard output with status 0, or the no-argument help or
// a usage error of the fixed shape on standard error with status 2.
// Input: the arguments, argument 0 first, separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.h"
#include "fuzz_check.h"
#include "main_operation.h"
#include "text/utf8.h"

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zuv::Command definition = zuv::ProgramArgs::definition();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  size_t start = 0;
  while (start <= input.size() && args.size() < 64) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    args.emplace_back(input.data() + start, end - start);
    start = end + 1;
  }

  const zuv::ParseOutcome outcome = zuv::parse_command_line(definition, args);
  if (outcome.command.has_value()) {
    FUZZ_CHECK(outcome.text.render(false).empty());
    return 0;
  }
  const std::string plain = outcome.text.render(false);
  const std::string styled = outcome.text.render(true);
  FUZZ_CHECK(zuv::is_valid_utf8(plain) && zuv::is_valid_utf8(styled));
  FUZZ_CHECK(ends_with(plain, "\n") && !ends_with(plain, "\n\n"));
  if (outcome.exit_status == 0) {
    FUZZ_CHECK(outcome.stream == 1);
    FUZZ_CHECK(plain == "zuv-setup " ZUV_VERSION "\n" || plain.find("Usage: ") != std::string::npos);
  } else {
    FUZZ_CHECK(outcome.exit_status == 2 && outcome.stream == 2);
    const bool usage_error =
        plain.rfind("error: ", 0) == 0 && ends_with(plain, "\n\nFor more information, try '--help'.\n");
    const bool top_help = plain.rfind("Usage: ", 0) == 0 && plain.find("\nCommands:\n") != std::string::npos;
    FUZZ_CHECK(usage_error || top_help);
  }
  return 0;
}
