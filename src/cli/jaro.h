// Name similarity for suggestions.
#pragma once

#include <string>

namespace zuv {

// The Jaro similarity of two code-point sequences: 1.0 when both are empty,
// 0.0 when only one is or when no character matches.
double jaro_similarity(const std::u32string& a, const std::u32string& b);

}  // namespace zuv
