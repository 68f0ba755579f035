// A writer of Apple XML property lists (version 1.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// Builds one document, element by element, in memory: the XML header and
// document type, then the root value, one tab per level, each key, text,
// integer and boolean on a line of its own, and "</plist>" without a final
// line feed once the root value ends. A collection's start tag is held back
// until its first child, so that an empty one comes out as <dict/> or
// <array/>. Key names and texts are escaped (&, <, >, " and '); every other
// byte is copied unchanged. The caller keeps keys and values in dictionary
// order; the writer checks nothing of the structure beyond what it needs to
// lay it out. Nothing here can fail.
class PlistWriter {
 public:
  void begin_dict() { begin(Kind::Dict); }
  void end_dict() { end(); }
  void begin_array() { begin(Kind::Array); }
  void end_array() { end(); }
  void key(std::string_view name) { text_element("key", name); }
  void string(std::string_view text) { text_element("string", text); }
  void boolean(bool value);
  void integer(uint64_t value);

  // The document written so far; whole once the root value has ended.
  const std::string& document() const { return document_; }

 private:
  enum class Kind { Dict, Array };
  struct Open {
    Kind kind;
    bool start_written;
  };

  static std::string_view tag_name(Kind kind);
  void begin(Kind kind);
  void end();
  // Writes the held-back start tags of the open collections, then the line
  // break and tabs before a new element (none for the root).
  void start_element();
  void line_break(size_t level);
  void text_element(std::string_view tag, std::string_view content);
  void end_of_value();

  std::string document_;
  std::vector<Open> open_;
};

// Whether an XML document can carry `text` as itself: valid UTF-8 made of
// XML 1.0 characters, less the carriage return, which every XML reader turns
// into a line feed. Tab and line feed are carried.
bool xml_can_carry(std::string_view text);

}  // namespace zuv
