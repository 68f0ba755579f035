// Any text that XML can carry, put into a key and into a string, comes back
// unchanged when libplist parses the document, and the document parses.
// Input: the key, a NUL byte, the string.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "text/utf8.h"
#include "writers/buffered_writer.h"
#include "writers/plist_writer.h"

namespace {

std::string* g_document = nullptr;

ssize_t append_to_document(int /*fd*/, const void* data, size_t size) {
  g_document->append(static_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

// Characters of XML 1.0, less the carriage return, which every XML reader
// turns into a line feed.
bool xml_can_carry(const std::string& text) {
  if (!zuv::is_valid_utf8(text)) return false;
  for (char32_t c : zuv::utf8_code_points(text)) {
    if (c < 0x20 && c != '\t' && c != '\n') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string key = input.substr(0, nul);
  const std::string value = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  if (!xml_can_carry(key) || !xml_can_carry(value)) return 0;

  std::string document;
  g_document = &document;
  {
    zuv::BufferedWriter out(-1, append_to_document);
    zuv::PlistWriter writer(out);
    FUZZ_CHECK(writer.begin_dict().ok());
    FUZZ_CHECK(writer.key(key).ok());
    FUZZ_CHECK(writer.string(value).ok());
    FUZZ_CHECK(writer.key("list").ok());
    FUZZ_CHECK(writer.begin_array().ok());
    FUZZ_CHECK(writer.string(value).ok());
    FUZZ_CHECK(writer.end_array().ok());
    FUZZ_CHECK(writer.end_dict().ok());
  }
  g_document = nullptr;

  plist_t root = nullptr;
  plist_from_xml(document.data(), static_cast<uint32_t>(document.size()), &root);
  FUZZ_CHECK(root != nullptr && plist_get_node_type(root) == PLIST_DICT);
  const bool same_key_twice = key == "list";
  FUZZ_CHECK(plist_dict_get_size(root) == (same_key_twice ? 1U : 2U));
  if (!same_key_twice) {
    plist_t item = plist_dict_get_item(root, key.c_str());
    FUZZ_CHECK(item != nullptr && plist_get_node_type(item) == PLIST_STRING);
    char* read = nullptr;
    plist_get_string_val(item, &read);
    FUZZ_CHECK(read != nullptr && value == read);
    std::free(read);
  }
  plist_t list = plist_dict_get_item(root, "list");
  FUZZ_CHECK(list != nullptr && plist_get_node_type(list) == PLIST_ARRAY && plist_array_get_size(list) == 1);
  char* read = nullptr;
  plist_get_string_val(plist_array_get_item(list, 0), &read);
  FUZZ_CHECK(read != nullptr && value == read);
  std::free(read);
  plist_free(root);
  return 0;
}
