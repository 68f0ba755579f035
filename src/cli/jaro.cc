/*
 * Scores how alike two names are in two passes: the first pairs equal characters that stand close
 * together, the second walks the paired ones in order to count those that are transposed.
 */
#include "cli/jaro.h"

#include <algorithm>
#include <vector>

namespace zuv {

double jaro_similarity(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match when equal and no further apart than this.
  const size_t longer = std::max(a.size(), b.size());
  // Lengths 6 and 6 give a window of 2; lengths below 4 give 0, so only equal positions match.
  const size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;

  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t from = i > window ? i - window : 0;
    const size_t to = std::min(b.size(), i + window + 1);
    for (size_t j = from; j < to; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = true;
        b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  // Half the matched characters that stand in a different order.
  size_t out_of_order = 0;
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(out_of_order) / 2.0;
  // For "martha" and "marhta", m is 6 and two positions differ, so t is 1 and the result is (1 + 1
  // + 5/6) / 3, about 0.944.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

}  // namespace zuv
