// Text built from pieces that may carry a style, rendered with or without
// ANSI select-graphic-rendition sequences, and the decision whether the
// command-line parser styles what it writes to a stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// A set of attributes; combine them with |.
enum class Style : unsigned {
  Plain = 0,
  Bold = 1U << 0,
  Underline = 1U << 1,
  Red = 1U << 2,
  Green = 1U << 3,
  Yellow = 1U << 4,
};

constexpr Style operator|(Style a, Style b) {
  return static_cast<Style>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Whether `set` holds `attribute`.
constexpr bool has(Style set, Style attribute) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(attribute)) != 0;
}

class StyledText {
 public:
  StyledText& plain(std::string_view text) { return add(Style::Plain, text); }
  StyledText& add(Style style, std::string_view text);
  StyledText& append(const StyledText& other);

  // Each styled piece gets one sequence per attribute (bold, underline, then
  // the colour) and a reset right after it; plain pieces get none.
  std::string render(bool styled) const;

 private:
  struct Piece {
    Style style;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

// The values of the variables that decide (nullptr for unset) and whether
// the stream is a terminal.
struct ColourInputs {
  const char* no_color = nullptr;
  const char* clicolor_force = nullptr;
  const char* clicolor = nullptr;
  const char* term = nullptr;
  const char* ci = nullptr;
  bool is_terminal = false;
};

// The first rule that applies decides: NO_COLOR non-empty, off;
// CLICOLOR_FORCE non-empty, on; CLICOLOR "0", off; not a terminal, off;
// TERM set and not "dumb", on; CLICOLOR set, on; CI set, on; otherwise off.
bool colour_decision(const ColourInputs& inputs);

// The decision for descriptor `fd` from the environment.
bool should_style(int fd);

}  // namespace zuv
