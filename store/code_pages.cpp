#include "store/code_pages.h"

#include <algorithm>
#include <array>

namespace qor::store {
namespace {

constexpr CodePage kPages[] = {
#include "code_page_tables.inc"
};

// Windows-1251: the Cyrillic letters are А..я (0xC0..0xFF), Ё ё, and the Ukrainian and
// Belarusian Ґ ґ Є є І і Ї ї Ў ў.
bool IsCyrillicLetter(std::uint8_t b) {
  if (b >= 0xC0) return true;
  switch (b) {
    case 0xA8: case 0xB8: case 0xA5: case 0xB4: case 0xAA: case 0xBA:
    case 0xB2: case 0xB3: case 0xAF: case 0xBF: case 0xA1: case 0xA2:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Ukrainian for і ї є ґ, Belarusian for ў.
double LetterFrequency(std::uint8_t b) {
  // а б в г д е ж з и й к л м н о п р с т у ф х ц ч ш щ ъ ы ь э ю я
  static constexpr double kRussian[32] = {.080, .016, .045, .017, .030, .085, .009, .016, .074, .012, .035,
                                          .044, .032, .067, .110, .028, .047, .055, .063, .026, .003, .010,
                                          .005, .014, .007, .004, .0004, .019, .017, .003, .006, .020};
  if (b >= 0xC0) return kRussian[(b - 0xC0) & 31];
  switch (b) {
    case 0xA8: case 0xB8: return .001;  // Ё ё
    case 0xB2: case 0xB3: return .050;  // І і
    case 0xAA: case 0xBA: return .008;  // Є є
    case 0xAF: case 0xBF: return .006;  // Ї ї
    case 0xA5: case 0xB4: return .001;  // Ґ ґ
    case 0xA1: case 0xA2: return .002;  // Ў ў
    default: return 0;
  }
}

std::span<const CodePage> CodePages() { return kPages; }

double Plausibility(const RecodeTable& table, std::span<const std::uint8_t> sample) {
  if (sample.empty()) return 0;
  std::size_t letters = 0, spaces = 0;
  double frequencies = 0;
  for (const std::uint8_t in : sample) {
    const std::uint8_t b = table[in];
    // № counts with the spaces: receipts are full of it, and a page that reads its byte as a
    // letter (MacCyrillic reads CP866's № as ь) must not gain by that.
    if (b == ' ' || b == 0xB9) {
      ++spaces;
    } else if (IsCyrillicLetter(b)) {
      ++letters;
      frequencies += LetterFrequency(b);
    }
  }
  const double share = static_cast<double>(letters + spaces) / static_cast<double>(sample.size());
  // Real text averages about 0.06 per letter; the same letters swapped among themselves, less.
  return share + (letters ? frequencies / static_cast<double>(letters) : 0.0);
}

const CodePage* PresetOf(const RecodeTable& table) {
  for (const CodePage& page : kPages) {
    if (page.table == table) return &page;
  }
  // The table that changes no byte reads as Windows-1251 too: the preset differs from it only in
  // showing 0x98, which has no character there, as "?".
  bool identity = true;
  for (std::size_t b = 0; b < table.size() && identity; ++b) identity = table[b] == b;
  if (identity) {
    for (const CodePage& page : kPages) {
      if (page.iconvName == "CP1251") return &page;
    }
  }
  return nullptr;
}

std::vector<Candidate> RankCodePages(std::span<const std::uint8_t> sample) {
  std::vector<Candidate> ranked;
  for (const CodePage& page : kPages) ranked.push_back({&page, Plausibility(page.table, sample)});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Candidate& a, const Candidate& b) { return a.plausibility > b.plausibility; });
  return ranked;
}

}  // namespace qor::store
