// Unicode properties that the quoted form of a path needs (Unicode 15.0).
#pragma once

namespace zuv {

// Assigned and not in the categories Cc, Cf, Cs, Co, Zl, Zp or Zs; U+0020
// SPACE counts as printable.
bool is_printable(char32_t c);

// Has the property Grapheme_Extend (combining marks and the like).
bool is_grapheme_extend(char32_t c);

}  // namespace zuv
