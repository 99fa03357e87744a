#include "tools/orvel/nearest_name.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace orvel {
namespace {

std::string Folded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '-') continue;  // --form and form compare by their letters
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Edits from a to b: insertions, deletions, changes and swaps of two
// neighbours (optimal string alignment).
std::size_t Distance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::vector<std::string> NearestNames(std::string_view given,
                                      const std::vector<std::string>& names) {
  const std::string key = Folded(given);
  if (key.empty()) return {};
  // One slip in a short name, two in a longer one; more is another word.
  const std::size_t allowed = key.size() <= 4 ? 1 : 2;
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& name : names) {
    if (name == given) continue;
    const std::string folded = Folded(name);
    const std::size_t distance = Distance(key, folded);
    // Ranks in half steps: the start of a longer name (--tab for --table)
    // ranks just behind one slip (--form for --from).
    std::size_t rank = 2 * distance;
    if (key.size() >= 2 && folded.size() > key.size() && folded.compare(0, key.size(), key) == 0) {
      rank = std::min<std::size_t>(rank, 3);
    } else if (distance > allowed || distance >= folded.size()) {
      continue;
    }
    near.emplace_back(rank, name);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [distance, name] : near) {
    if (distance > near.front().first || out.size() == 3) break;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

std::string DidYouMean(std::string_view given, const std::vector<std::string>& names) {
  const std::vector<std::string> near = NearestNames(given, names);
  if (near.empty()) return {};
  std::string text = " (did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
    text += near[i];
  }
  return text + "?)";
}

}  // namespace orvel
