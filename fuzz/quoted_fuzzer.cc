// The quoted form of any byte string is valid UTF-8, starts and ends with a
// double quote, and gives back the original bytes when its escapes are read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "text/quoted_path.h"
#include "text/utf8.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  std::abort();
}

// Reads the escapes of a quoted form back into bytes.
std::string unquote(const std::string& quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      FUZZ_CHECK(quoted[i] != '"');  // a quote inside is always escaped
      out += quoted[i];
      continue;
    }
    const char kind = quoted[++i];
    switch (kind) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case '\\':
      case '\'':
      case '"': out += kind; break;
      case 'x':
        out += static_cast<char>(hex_value(quoted[i + 1]) * 16 + hex_value(quoted[i + 2]));
        i += 2;
        break;
      case 'u': {
        FUZZ_CHECK(quoted[++i] == '{');
        char32_t c = 0;
        while (quoted[++i] != '}') c = c * 16 + static_cast<char32_t>(hex_value(quoted[i]));
        zuv::append_utf8(out, c);
        break;
      }
      default: std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string quoted = zuv::quoted_bytes(bytes);
  FUZZ_CHECK(zuv::is_valid_utf8(quoted));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_CHECK(unquote(quoted) == bytes);
  return 0;
}
