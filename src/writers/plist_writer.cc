#include "writers/plist_writer.h"

#include <string>

namespace zuv {

namespace {
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view PlistWriter::tag_name(Kind kind) {
  return kind == Kind::kDict ? "dict" : "array";
}

Status PlistWriter::line_break(size_t level) {
  if (!header_written_) {
    header_written_ = true;
    return out_.write(kHeader);  // the root follows the header directly
  }
  std::string indent = "\n";
  indent.append(level, '\t');
  return out_.write(indent);
}

Status PlistWriter::start_element() {
  for (size_t level = 0; level < open_.size(); ++level) {
    Open& open = open_[level];
    if (open.start_written) continue;
    ZUV_TRY(line_break(level));
    ZUV_TRY(out_.write("<" + std::string(tag_name(open.kind)) + ">"));
    open.start_written = true;
  }
  return line_break(open_.size());
}

Status PlistWriter::begin(Kind kind) {
  // Held back until the first child or the end.
  open_.push_back(Open{kind, false});
  return Status();
}

Status PlistWriter::end() {
  const Open closing = open_.back();
  open_.pop_back();
  if (closing.start_written) {
    ZUV_TRY(line_break(open_.size()));
    ZUV_TRY(out_.write("</" + std::string(tag_name(closing.kind)) + ">"));
  } else {
    // An empty collection: one self-closing element where its start would be.
    ZUV_TRY(start_element());
    ZUV_TRY(out_.write("<" + std::string(tag_name(closing.kind)) + "/>"));
  }
  return end_of_value();
}

Status PlistWriter::end_of_value() {
  if (!open_.empty()) return Status();
  ZUV_TRY(out_.write("\n</plist>"));
  return out_.flush();
}

Status PlistWriter::text_element(std::string_view tag, std::string_view content) {
  ZUV_TRY(start_element());
  ZUV_TRY(out_.write("<" + std::string(tag) + ">"));
  ZUV_TRY(out_.write(xml_escape(content)));
  ZUV_TRY(out_.write("</" + std::string(tag) + ">"));
  return end_of_value();
}

Status PlistWriter::boolean(bool value) {
  ZUV_TRY(start_element());
  ZUV_TRY(out_.write(value ? "<true/>" : "<false/>"));
  return end_of_value();
}

Status PlistWriter::integer(uint64_t value) {
  ZUV_TRY(start_element());
  ZUV_TRY(out_.write("<integer>" + std::to_string(value) + "</integer>"));
  return end_of_value();
}

}  // namespace zuv
