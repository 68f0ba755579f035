/*
 * Collects text as styled pieces and turns them into one string, with or without escape sequences.
 * Building and rendering are separate, so the same pieces can serve a terminal and a plain file.
 * The colour choice is split too: should_style gathers the environment and the terminal state, and
 * colour_decision applies the rules to those values alone.
 */
#include "cli/styled_text.h"

#include <unistd.h>

#include <cstdlib>

namespace zuv {

StyledText& StyledText::add(Style style, std::string_view text) {
  // Only neighbouring plain pieces merge; each styled piece keeps its own sequences and reset.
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

namespace {
bool non_empty(const char* value) {
  return value != nullptr && *value != '\0';
}
}  // namespace

bool colour_decision(const ColourInputs& in) {
  if (non_empty(in.no_color)) return false;
  if (non_empty(in.clicolor_force)) return true;
  if (in.clicolor != nullptr && std::string_view(in.clicolor) == "0") return false;
  if (!in.is_terminal) return false;
  // TERM=dumb does not switch styling off here: it falls through, so dumb with CI set still gives
  // true.
  if (in.term != nullptr && std::string_view(in.term) != "dumb") return true;
  if (in.clicolor != nullptr) return true;
  return in.ci != nullptr;
}

bool should_style(int fd) {
  ColourInputs in;
  in.no_color = std::getenv("NO_COLOR");
  in.clicolor_force = std::getenv("CLICOLOR_FORCE");
  in.clicolor = std::getenv("CLICOLOR");
  in.term = std::getenv("TERM");
  in.ci = std::getenv("CI");
  in.is_terminal = ::isatty(fd) == 1;
  return colour_decision(in);
}

}  // namespace zuv
