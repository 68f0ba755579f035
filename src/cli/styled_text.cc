#include "cli/styled_text.h"

namespace zuv {

StyledText& StyledText::add(Style style, std::string_view text) {
  if (!pieces_.empty() && pieces_.back().style == style && style == Style::Plain) {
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
    if (!styled || piece.style == Style::Plain) {
      out += piece.text;
      continue;
    }
    if (has(piece.style, Style::Bold)) out += "\x1b[1m";
    if (has(piece.style, Style::Underline)) out += "\x1b[4m";
    if (has(piece.style, Style::Red)) out += "\x1b[31m";
    if (has(piece.style, Style::Green)) out += "\x1b[32m";
    if (has(piece.style, Style::Yellow)) out += "\x1b[33m";
    out += piece.text;
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace zuv
