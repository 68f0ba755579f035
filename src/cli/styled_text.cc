#include "cli/styled_text.h"

namespace zuv {

StyledText& StyledText::add(unsigned style, std::string_view text) {
  if (!pieces_.empty() && pieces_.back().style == style && style == Plain) {
    pieces_.back().text += text;
  } else {
    pieces_.push_back(Piece{style, std::string(text)});
  }
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  for (const Piece& piece : other.pieces_) add(piece.style, piece.text);
  return *this;
}

std::string StyledText::render(bool styled) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    if (!styled || piece.style == Plain) {
      out += piece.text;
      continue;
    }
    if (piece.style & Bold) out += "\x1b[1m";
    if (piece.style & Underline) out += "\x1b[4m";
    if (piece.style & Red) out += "\x1b[31m";
    if (piece.style & Green) out += "\x1b[32m";
    if (piece.style & Yellow) out += "\x1b[33m";
    out += piece.text;
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace zuv
