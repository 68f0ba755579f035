// Any text that XML can carry, put into a key and into a string, comes back
// unchanged when libplist parses the document, and the document parses.
// Input: the key, a NUL byte, the string.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "writers/plist_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  // With no NUL byte, nul is npos, so substr takes the whole input as the key and the string is
  // empty.
  const std::string key = input.substr(0, nul);
  const std::string value = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  // Text that XML cannot hold lies outside the property, so such input is skipped rather than
  // counted as a failure.
  if (!zuv::xml_can_carry(key) || !zuv::xml_can_carry(value)) return 0;

  zuv::PlistWriter writer;
  writer.begin_dict();
  writer.key(key);
  writer.string(value);
  writer.key("list");
  writer.begin_array();
  writer.string(value);
  writer.end_array();
  writer.end_dict();
  const std::string& document = writer.document();

  plist_t root = nullptr;
  plist_from_xml(document.data(), static_cast<uint32_t>(document.size()), &root);
  FUZZ_CHECK(root != nullptr && plist_get_node_type(root) == PLIST_DICT);
  // The key "list" collides with the array's key below. The parsed dictionary then holds one entry
  // instead of two, and that entry must be the array, so the check of the plain string is left
  // out.
  const bool same_key_twice = key == "list";
  FUZZ_CHECK(plist_dict_get_size(root) == (same_key_twice ? 1U : 2U));
  if (!same_key_twice) {
    plist_t item = plist_dict_get_item(root, key.c_str());
    FUZZ_CHECK(item != nullptr && plist_get_node_type(item) == PLIST_STRING);
    char* read = nullptr;
    plist_get_string_val(item, &read);
    FUZZ_CHECK(read != nullptr && value == read);
    // plist_get_string_val hands out an allocated copy, which the caller frees. The item itself
    // belongs to root and goes with plist_free.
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
