#include "store/code_pages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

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

namespace {

// The letter pairs most frequent inside Russian words, lower case: about half of all pairs in real
// text, few of them in letters that a wrong page has swapped among themselves.
constexpr std::string_view kCommonPairs[] = {
    "ст", "но", "то", "на", "ен", "ов", "ни", "ра", "во", "ко", "ло", "ер", "пр", "по", "ре", "ос", "ро",
    "ал", "ет", "ли", "ла", "ка", "не", "ор", "ан", "та", "ел", "ва", "ит", "ть", "от", "ол", "ом", "ри",
    "ин", "го", "ле", "ве", "де", "ат", "ск", "ак", "ес", "ой", "ий", "ие", "ые", "ая", "ми", "ма", "ки",
    "ль", "об", "од", "да", "ед", "ем", "нн", "ар", "ас", "ег", "ир", "ей", "ус", "ук", "мо",
    "ры", "ый", "ча", "че", "чи", "ще", "ци", "ся", "ам", "ям", "ад", "ык", "ыр", "ис", "ил", "ик",
    "ив", "из", "сл", "св", "сы", "ту", "тв", "др", "бо", "бы", "бе", "ба", "ху", "хл", "ха", "кр"};

// A Windows-1251 Cyrillic letter of the Russian alphabet in lower case, or -1.
int RussianLower(std::uint8_t b) {
  if (b >= 0xC0) return (b - 0xC0) & 31;
  if (b == 0xA8 || b == 0xB8) return 5;  // Ё ё as е
  return -1;
}
bool IsUpper(std::uint8_t b) { return (b >= 0xC0 && b < 0xE0) || b == 0xA8; }

struct PairTable {
  std::array<std::array<bool, 32>, 32> common{};
  PairTable() {
    for (const std::string_view pair : kCommonPairs) {
      // Two letters of а..я, two UTF-8 bytes each: D0 B0..D0 BF is а..п, D1 80..D1 8F is р..я.
      const auto letter = [&](std::size_t at) {
        const auto lead = static_cast<std::uint8_t>(pair[at]), trail = static_cast<std::uint8_t>(pair[at + 1]);
        return lead == 0xD0 ? trail - 0xB0 : trail - 0x80 + 16;
      };
      common[static_cast<std::size_t>(letter(0))][static_cast<std::size_t>(letter(2))] = true;
    }
  }
};

// What a Windows-1251 byte is to the model of receipt text in ReadingLogLikelihood.
double CharacterOdds(std::uint8_t c) {
  if (const int letter = RussianLower(c); letter >= 0) {
    const std::uint8_t lower = c == 0xA8 || c == 0xB8 ? 0xE5 : static_cast<std::uint8_t>(0xE0 + letter);
    return 0.55 * LetterFrequency(lower) * (IsUpper(c) ? 0.35 : 0.65);
  }
  if (IsCyrillicLetter(c)) return 0.55 * LetterFrequency(c) * 0.5;  // Ukrainian and Belarusian letters
  if (c >= '0' && c <= '9') return 0.012;
  if (c == ' ') return 0.12;
  if (c == '\r' || c == '\n') return 0.02;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return 0.001;
  switch (c) {
    case '.': case ',': case ':': case ';': case '-': case '%': case '/': case '"': case '\'': case '(':
    case ')': case '*': case '=': case '+': case '#': case 0xB9:  // №
      return 0.004;
    default:
      return 2e-5;  // control bytes, and the symbols of the page's upper half
  }
}

}  // namespace

WordCounts CountWords(const RecodeTable& table, std::span<const std::uint8_t> sample) {
  static const PairTable kPairs;
  // What each byte is through `table`, looked up once: its Russian letter, or -1, and its case.
  std::array<std::int8_t, 256> letter_of;
  std::array<bool, 256> upper_of;
  for (std::size_t in = 0; in < 256; ++in) {
    letter_of[in] = static_cast<std::int8_t>(RussianLower(table[in]));
    upper_of[in] = IsUpper(table[in]);
  }
  WordCounts counts;
  int before = -1;
  bool before_upper = false;
  for (const std::uint8_t in : sample) {
    const int now = letter_of[in];
    if (now >= 0 && before >= 0) {
      ++counts.pairs;
      counts.commonPairs += kPairs.common[static_cast<std::size_t>(before)][static_cast<std::size_t>(now)];
      counts.caseFaults += !before_upper && upper_of[in];
    }
    before = now;
    before_upper = now >= 0 && upper_of[in];
  }
  return counts;
}

double ReadingLogLikelihood(const RecodeTable& table, std::span<const std::uint8_t> sample) {
  return ReadingLogLikelihood(table, sample, CountWords(table, sample));
}

double ReadingLogLikelihood(const RecodeTable& table, std::span<const std::uint8_t> sample, const WordCounts& words) {
  static const std::array<double, 256> kLogOdds = [] {
    std::array<double, 256> odds{};
    for (std::size_t c = 0; c < odds.size(); ++c) odds[c] = std::log(CharacterOdds(static_cast<std::uint8_t>(c)));
    return odds;
  }();
  // Where a letter stands: after a line end, receipts begin their lines with a capital (an item's
  // name) far more often than elsewhere; no Russian word begins with ь, ъ or ы.
  static const double kLineStartUpper = std::log(0.75 / 0.35), kLineStartLower = std::log(0.25 / 0.65);
  static const double kImpossibleStart = std::log(0.01);
  double nats = 0;
  bool line_start = false, in_word = false;
  for (const std::uint8_t in : sample) {
    const std::uint8_t c = table[in];
    nats += kLogOdds[c];
    const int letter = RussianLower(c);
    if (letter >= 0) {
      if (line_start) nats += IsUpper(c) ? kLineStartUpper : kLineStartLower;
      if (!in_word && (letter == 26 || letter == 27 || letter == 28)) nats += kImpossibleStart;  // ъ ы ь
    }
    line_start = c == '\r' || c == '\n' || (line_start && c == ' ');
    in_word = IsCyrillicLetter(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }
  // A capital after a small letter, inside a word, is what a page that swaps the cases makes.
  // About half the letter pairs of Russian words are among the common ones; of letters drawn at
  // their frequencies alone, about a fifth.
  return nats + static_cast<double>(words.caseFaults) * std::log(0.01) +
         static_cast<double>(words.commonPairs) * std::log(2.2) +
         static_cast<double>(words.pairs - words.commonPairs) * std::log(0.65);
}

namespace {

double PlausibilityWith(const RecodeTable& table, std::span<const std::uint8_t> sample, const WordCounts& words) {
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
  double plausibility = share + (letters ? frequencies / static_cast<double>(letters) : 0.0);
  // Letter pairs of Russian words, and capitals only at a word's start or in words of capitals.
  if (words.pairs > 0) {
    const double pairs = static_cast<double>(words.pairs);
    plausibility += 0.3 * static_cast<double>(words.commonPairs) / pairs - 0.5 * static_cast<double>(words.caseFaults) / pairs;
  }
  return plausibility;
}

}  // namespace

double Plausibility(const RecodeTable& table, std::span<const std::uint8_t> sample) {
  return PlausibilityWith(table, sample, CountWords(table, sample));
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
  for (const CodePage& page : kPages) {
    const WordCounts words = CountWords(page.table, sample);
    ranked.push_back({&page, PlausibilityWith(page.table, sample, words), words});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Candidate& a, const Candidate& b) { return a.plausibility > b.plausibility; });
  return ranked;
}

}  // namespace qor::store
