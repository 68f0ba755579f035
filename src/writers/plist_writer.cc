/*
 * Turns a sequence of begin, value and end calls into text appended to one string, with the stack
 * of open collections supplying the indentation. A value first calls start_element, which emits
 * pending start tags and the line break, then appends its own tag and calls end_of_value, which
 * closes the document once the stack is empty. Calls to begin and end must balance around a single
 * root value.
 */
#include "writers/plist_writer.h"

#include <string>

#include "text/utf8.h"

namespace zuv {

namespace {

constexpr std::string_view HEADER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string_view PlistWriter::tag_name(Kind kind) {
  return kind == Kind::Dict ? "dict" : "array";
}

void PlistWriter::line_break(size_t level) {
  if (document_.empty()) {
    document_ = HEADER;  // the root follows the header directly
    return;
  }
  document_ += '\n';
  document_.append(level, '\t');
}

void PlistWriter::start_element() {
  // Outermost first, because a parent's tag must precede its children; the index doubles as the
  // indentation. With a dict and an array both pending, a string yields <dict>, then <array> after
  // one tab, then its own line after two.
  for (size_t level = 0; level < open_.size(); ++level) {
    Open& open = open_[level];
    if (open.start_written) continue;
    line_break(level);
    document_ += '<';
    document_ += tag_name(open.kind);
    document_ += '>';
    open.start_written = true;
  }
  line_break(open_.size());
}

void PlistWriter::begin(Kind kind) {
  // Held back until the first child or the end.
  open_.push_back(Open{kind, false});
}

void PlistWriter::end() {
  const Open closing = open_.back();
  // Popped before anything is written, so that open_.size() is the collection's own level and its
  // closing tag lines up with its start. The stack must not be empty here.
  open_.pop_back();
  const std::string_view name = tag_name(closing.kind);
  if (closing.start_written) {
    line_break(open_.size());
    document_ += "</";
    document_ += name;
    document_ += '>';
  } else {
    // An empty collection: one self-closing element where its start would be.
    start_element();
    document_ += '<';
    document_ += name;
    document_ += "/>";
  }
  end_of_value();
}

void PlistWriter::end_of_value() {
  if (open_.empty()) document_ += "\n</plist>";
}

void PlistWriter::text_element(std::string_view tag, std::string_view content) {
  start_element();
  document_ += '<';
  document_ += tag;
  document_ += '>';
  append_escaped(document_, content);
  document_ += "</";
  document_ += tag;
  document_ += '>';
  end_of_value();
}

void PlistWriter::boolean(bool value) {
  start_element();
  document_ += value ? "<true/>" : "<false/>";
  end_of_value();
}

void PlistWriter::integer(uint64_t value) {
  start_element();
  document_ += "<integer>";
  document_ += std::to_string(value);
  document_ += "</integer>";
  end_of_value();
}

bool xml_can_carry(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    // A length of 0 marks text that does not decode; stopping there also keeps the loop from
    // running forever.
    const size_t length = decode_utf8(text, &c);
    if (length == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace zuv
