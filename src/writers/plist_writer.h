// A writer of Apple XML property lists (version 1.0).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "writers/buffered_writer.h"

namespace zuv {

// Writes one document, element by element, to `out`: the XML header and
// document type, then the root value, one tab per level, each key, text,
// integer and boolean on a line of its own, and "</plist>" without a final
// line feed. A collection's start tag is held back until its first child,
// so that an empty one comes out as <dict/> or <array/>. When the root
// value ends, the document is complete and the buffer is written out.
// The caller keeps keys and values in dictionary order; the writer checks
// nothing of the structure beyond what it needs to lay it out.
class PlistWriter {
 public:
  explicit PlistWriter(BufferedWriter& out) : out_(out) {}

  Status begin_dict() { return begin(Kind::kDict); }
  Status end_dict() { return end(); }
  Status begin_array() { return begin(Kind::kArray); }
  Status end_array() { return end(); }
  Status key(std::string_view name) { return text_element("key", name); }
  Status string(std::string_view text) { return text_element("string", text); }
  Status boolean(bool value);
  Status integer(uint64_t value);

 private:
  enum class Kind { kDict, kArray };
  struct Open {
    Kind kind;
    bool start_written;
  };

  static std::string_view tag_name(Kind kind);
  Status begin(Kind kind);
  Status end();
  // Writes the held-back start tags of the open collections, then the line
  // break and tabs before a new element (none for the root).
  Status start_element();
  Status line_break(size_t level);
  Status text_element(std::string_view tag, std::string_view content);
  Status end_of_value();

  BufferedWriter& out_;
  std::vector<Open> open_;
  bool header_written_ = false;
};

// `text` with &, <, >, " and ' replaced by their entities; every other byte
// copied unchanged.
std::string xml_escape(std::string_view text);

}  // namespace zuv
