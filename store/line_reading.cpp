// Reading one listen's bytes as text: readings by framing, textness, the page's evidence, samples.
#include "store/line_reading.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "platform/text.h"

namespace qor::store {
namespace {

// What a Windows-1251 byte is in text: a Cyrillic letter, a Latin letter, a digit, a space, a
// line end, the punctuation of receipts, or something text rarely holds.
enum CharClass { kCyrillic, kLatin, kDigit, kSpace, kLineEnd, kPunctuation, kOther };

CharClass ClassOf(std::uint8_t c) {
  if (c >= 0xC0 || c == 0xA8 || c == 0xB8) return kCyrillic;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return kLatin;
  if (c >= '0' && c <= '9') return kDigit;
  if (c == ' ' || c == '\t') return kSpace;
  if (c == '\r' || c == '\n') return kLineEnd;
  switch (c) {
    case '.': case ',': case ':': case ';': case '-': case '%': case '/': case '"': case '\'': case '(':
    case ')': case '*': case '=': case '+': case '#':
    case 0xB9: case 0xAB: case 0xBB: case 0x96: case 0x97:  // № « » – —
      return kPunctuation;
    default:
      return kOther;
  }
}

// One way of reading a listen's bytes: the framing it stands for, the data bits it leaves, and how
// well the bytes keep the rule of that framing (1: every byte).
struct Reading {
  int dataBits;
  int parity;
  std::vector<std::uint8_t> data;
  double fit;
};

std::vector<Reading> Readings(const LineListen& listen, const LineListen* parity_on) {
  const auto& bytes = listen.bytes;
  const double n = static_cast<double>(bytes.size());
  std::size_t even = 0, top = 0;
  for (const std::uint8_t b : bytes) {
    even += std::popcount(b) % 2 == 0;
    top += (b & 0x80) != 0;
  }
  const std::size_t odd = bytes.size() - even;
  std::vector<Reading> readings;

  // Eight data bits: a parity bit, when there is one, sits where the receiver wants its stop bit.
  // Where the counts fit more than one framing (text with as many bytes of even as of odd ones
  // fits even and odd parity alike), each is a reading of its own, so that none is clearly ahead.
  if (parity_on && parity_on->parityErrors && parity_on->bytes.size() >= kMinDetectBytes) {
    // An even-parity receiver's parity errors: none on 8E1, on every byte of 8O1, and about every
    // other byte of 8N1 (the stop bit taken for the parity bit); its bytes are whole frames.
    const double errors = static_cast<double>(*parity_on->parityErrors) / static_cast<double>(parity_on->bytes.size());
    // A parity bit read as a stop bit is low on about every other byte, so a line without framing
    // errors there has none (or tells none: a pseudo-terminal marks nothing).
    const bool stop_bits_low = listen.framingErrors && static_cast<double>(*listen.framingErrors) >= 0.1 * n;
    if (!stop_bits_low) {
      readings.push_back({8, 0, bytes, 1.0});
    } else if (errors < 0.15) {
      readings.push_back({8, 2, parity_on->bytes, 1.0 - errors});
    } else if (errors > 0.85) {
      readings.push_back({8, 1, parity_on->bytes, errors});
    } else {
      readings.push_back({8, 0, bytes, std::max(0.0, 1.0 - static_cast<double>(*listen.framingErrors) / n)});
    }
  } else if (listen.framingErrors) {
    const double errors = static_cast<double>(*listen.framingErrors);
    const std::array<double, 3> off = {errors, std::abs(errors - static_cast<double>(odd)),
                                       std::abs(errors - static_cast<double>(even))};
    const double best = *std::min_element(off.begin(), off.end());
    for (int parity = 0; parity < 3; ++parity) {
      const double fit = 1.0 - off[static_cast<std::size_t>(parity)] / n;
      if (parity == std::min_element(off.begin(), off.end()) - off.begin() || fit >= 1.0 - best / n - 0.1) {
        readings.push_back({8, parity, bytes, fit});
      }
    }
  } else {
    readings.push_back({8, 0, bytes, 1.0});
  }
  // Seven data bits, and the eighth the receiver took from the parity bit or the stop bit.
  const auto low_seven = [&] {
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data) b &= 0x7F;
    return data;
  };
  constexpr double kRule = 0.9;  // bytes hit by line noise, up to one in ten
  const struct {
    int parity;
    std::size_t keeping;
  } sevens[] = {{2, even}, {1, odd}, {0, top}};
  for (const auto& seven : sevens) {
    const double share = static_cast<double>(seven.keeping) / n;
    // All bytes with the top bit clear keep no rule: that is 8-bit text, not 7-bit.
    if (share >= kRule && top > 0) readings.push_back({7, seven.parity, low_seven(), share});
  }
  // Eight-bit text keeps no such rule but by chance: when one holds, the top bit is not data.
  if (std::any_of(readings.begin(), readings.end(), [](const Reading& r) { return r.dataBits == 7; })) {
    for (Reading& r : readings) {
      if (r.dataBits == 8) r.fit *= 0.5;
    }
  }
  return readings;
}

// How much the data read through `page` looks like text, 0 to 1, whatever its language:
// - the share of bytes that text is made of;
// - how often the kind of character changes from one to the next: words, numbers and spaces come
//   in runs, noise from a wrong speed jumps between letters of two alphabets, digits and symbols;
// - spaces or line ends between the words (noise read as one long Cyrillic word has none);
// - how varied the bytes are (noise from a much faster receiver repeats a few values, while even
//   text of digits, dots and spaces has a dozen);
// - whether its Cyrillic letters come as often as in real text (noise from a slower receiver reads
//   as a few rare letters over and over);
// - whether capitals stand only where words begin or in words of capitals (`letter_pairs`, the
//   data's CountWords through the page);
// - how many there are (a receiver far slower than the line takes a byte now and then).
double Textness(const CodePage& page, std::span<const std::uint8_t> data, const WordCounts& letter_pairs) {
  std::array<bool, 256> seen{};
  std::size_t text = 0, distinct = 0, changes = 0, gaps = 0, letters = 0;
  double frequencies = 0;
  CharClass before = kLineEnd;
  for (const std::uint8_t d : data) {
    const std::uint8_t c = page.table[d];
    const CharClass now = ClassOf(c);
    text += now != kOther;
    changes += now != before;
    gaps += now == kSpace || now == kLineEnd;
    if (now == kCyrillic) {
      ++letters;
      frequencies += LetterFrequency(c);
    }
    before = now;
    if (!seen[d]) {
      seen[d] = true;
      ++distinct;
    }
  }
  const double n = static_cast<double>(data.size());
  const double share = static_cast<double>(text) / n;
  // Receipts change kind at most every other character; noise nearly at every one.
  const double rate = static_cast<double>(changes) / n;
  const double runs = std::clamp((0.9 - rate) / 0.3, 0.0, 1.0);
  const double words = std::clamp(static_cast<double>(gaps) / n / 0.04, 0.0, 1.0);
  const double variety = std::min(1.0, static_cast<double>(distinct) / 12.0);
  // Real Russian text averages 0.06 a letter; the same letters evenly, 0.03; a few rare ones, less.
  double language = 1;
  if (letters > 0) {
    const double fit = std::clamp((frequencies / static_cast<double>(letters) - 0.02) / 0.025, 0.0, 1.0);
    language = 1 - static_cast<double>(letters) / n * (1 - fit);
  }
  // Inside a word a capital follows a small letter hardly ever in text, and about every fourth
  // time in noise read as letters.
  const double cases =
      letter_pairs.pairs > 0
          ? std::clamp(1 - 2.0 * static_cast<double>(letter_pairs.caseFaults) / static_cast<double>(letter_pairs.pairs), 0.0, 1.0)
          : 1.0;
  const double amount = n / (n + 8.0);
  return share * share * runs * words * variety * language * cases * amount;
}

// Where a page stands among those cash registers send: DOS first, then Windows, then the rest.
int Commonness(const CodePage& page) {
  static constexpr std::string_view kOrder[] = {"CP866", "CP1251", "KOI8-R", "KOI8-U", "ISO-8859-5",
                                                "CP1125", "MAC-CYRILLIC", "MIK", "ASCII"};
  const auto at = std::find(std::begin(kOrder), std::end(kOrder), page.iconvName);
  return static_cast<int>(at - std::begin(kOrder));
}

std::string ReadThrough(const CodePage& page, std::span<const std::uint8_t> data) {
  std::string cp1251;
  cp1251.reserve(data.size());
  for (const std::uint8_t d : data) cp1251.push_back(static_cast<char>(page.table[d]));
  return text::Cp1251ToUtf8(cp1251);
}

}  // namespace

namespace {

// Whether the first of `pages` (ranked for `data`) is clearly ahead of every other page that reads
// the data otherwise: the data is that much likelier read through it (ReadingLogLikelihood), which
// takes the more bytes the closer two pages are.
constexpr double kPageNats = 10;  // odds of 20,000 to 1

// The pages ranked by how likely `data` is as receipt text through each (ReadingLogLikelihood,
// the measure their clearness is judged by), those that read it alike in the order cash registers
// use them; `nats` gets each one's likelihood, in that order.
std::vector<Candidate> PagesByLikelihood(std::span<const std::uint8_t> data, std::vector<double>& nats) {
  std::vector<std::pair<double, Candidate>> scored;
  for (const Candidate& page : RankCodePages(data)) {
    scored.emplace_back(ReadingLogLikelihood(page.page->table, data, page.words), page);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : Commonness(*a.second.page) < Commonness(*b.second.page);
  });
  std::vector<Candidate> pages;
  nats.clear();
  for (const auto& [likelihood, page] : scored) {
    nats.push_back(likelihood);
    pages.push_back(page);
  }
  return pages;
}

// Which bytes `data` holds.
std::array<bool, 256> PresentBytes(std::span<const std::uint8_t> data) {
  std::array<bool, 256> present{};
  for (const std::uint8_t d : data) present[d] = true;
  return present;
}

// Whether two pages read every byte above 0x7F of the data (`present`) alike.
bool ReadAlike(const CodePage& a, const CodePage& b, const std::array<bool, 256>& present) {
  for (std::size_t d = 0x80; d < 256; ++d) {
    if (present[d] && a.table[d] != b.table[d]) return false;
  }
  return true;
}

// `pages` ranked for the data, `nats` the data's ReadingLogLikelihood through each of them.
bool PageClear(std::span<const Candidate> pages, std::span<const double> nats, const std::array<bool, 256>& present) {
  const CodePage& best = *pages.front().page;
  for (std::size_t i = 1; i < pages.size(); ++i) {
    if (!ReadAlike(best, *pages[i].page, present) && nats.front() - nats[i] < kPageNats) return false;
  }
  return true;
}

// Whether two pages read some letter of the Russian alphabet (А..я, Ё, ё) otherwise.
bool RussianDiffers(const CodePage& a, const CodePage& b) {
  const auto russian = [](std::uint8_t c) { return c >= 0xC0 || c == 0xA8 || c == 0xB8; };
  for (std::size_t d = 0x80; d < 256; ++d) {
    if (a.table[d] != b.table[d] && (russian(a.table[d]) || russian(b.table[d]))) return true;
  }
  return false;
}

// The pages among `pages` that read every byte of the data as `page` does, yet Russian text otherwise.
std::vector<const CodePage*> PagesAlike(const CodePage& page, std::span<const Candidate> pages,
                                        const std::array<bool, 256>& present) {
  std::vector<const CodePage*> alike;
  for (const Candidate& other : pages) {
    if (other.page != &page && ReadAlike(page, *other.page, present) && RussianDiffers(page, *other.page)) {
      alike.push_back(other.page);
    }
  }
  return alike;
}

// What a reading shows of the traffic: one stretch heard in one go (never pieces joined), from
// its first line start on, at most kSampleBytes of it.
constexpr std::size_t kSampleBytes = 400;
std::vector<std::uint8_t> SampleOf(std::span<const std::uint8_t> from, int dataBits) {
  auto begin = from.begin();
  const auto look_to = from.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(from.size(), 120));
  const auto line_end = std::find(from.begin(), look_to, '\n');
  if (line_end != look_to && line_end + 1 != from.end()) begin = line_end + 1;
  std::vector<std::uint8_t> sample(begin, begin + static_cast<std::ptrdiff_t>(std::min<std::size_t>(kSampleBytes, static_cast<std::size_t>(from.end() - begin))));
  if (dataBits == 7) {
    for (auto& b : sample) b &= 0x7F;
  }
  return sample;
}

}  // namespace

std::vector<LineCandidate> ReadingsOf(const LineListen& listen, std::span<const std::uint8_t> piece,
                                      const LineListen* even, std::span<const std::uint8_t> evenPiece) {
  std::vector<LineCandidate> ranked;
  if (listen.bytes.size() < kMinDetectBytes) return ranked;
  for (const Reading& reading : Readings(listen, even)) {
    std::vector<double> nats;
    const std::vector<Candidate> pages = PagesByLikelihood(reading.data, nats);
    const double best = std::max_element(pages.begin(), pages.end(), [](const Candidate& a, const Candidate& b) {
                          return a.plausibility < b.plausibility;
                        })->plausibility;
    const bool page_told =
        std::any_of(reading.data.begin(), reading.data.end(), [](std::uint8_t d) { return d >= 0x80; });
    // Pages that read the data alike score alike: the order cash registers use them put one
    // first, which the bytes did not tell.
    const std::array<bool, 256> present = PresentBytes(reading.data);
    const std::vector<const CodePage*> first_alike =
        page_told ? PagesAlike(*pages.front().page, pages, present) : std::vector<const CodePage*>{};
    const bool page_clear = first_alike.empty() && PageClear(pages, nats, present);
    const bool from_even = reading.dataBits == 8 && reading.parity != 0 && even;
    const std::span<const std::uint8_t> whole = from_even ? even->bytes : listen.bytes;
    const std::span<const std::uint8_t> stretch = from_even ? evenPiece : piece;
    const std::vector<std::uint8_t> sample = SampleOf(stretch.empty() ? whole : stretch, reading.dataBits);
    // How much the reading looks like text through each page. The pages keep the order of the
    // page ranking, which the page's clearness is judged in: the first scores as the reading does
    // through any page, and a page below another never scores above it (a page that reads capitals
    // as punctuation may look as much like text, yet be far less likely).
    std::vector<double> scores;
    for (const Candidate& page : pages) {
      const double language = best > 0 ? page.plausibility / best : 1.0;
      scores.push_back(Textness(*page.page, reading.data, page.words) * reading.fit * (0.5 + 0.5 * language));
    }
    double ceiling = *std::max_element(scores.begin(), scores.end());
    scores.front() = ceiling;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const Candidate& page = pages[i];
      const double score = std::min(ceiling, scores[i]);
      ceiling = score;
      if (score < 0.05) continue;
      LineCandidate candidate;
      candidate.line = {listen.baud, reading.dataBits, reading.parity, 0, false};
      candidate.page = page.page;
      candidate.score = score;
      candidate.sample = ReadThrough(*page.page, sample);
      candidate.pageTold = page_told;
      candidate.pageClear = page_clear && i == 0;
      if (i == 0) {
        candidate.pagesAlike = first_alike;
      } else if (std::find(first_alike.begin(), first_alike.end(), page.page) != first_alike.end()) {
        candidate.pagesAlike = PagesAlike(*page.page, pages, present);
      }
      // A parity bit shows in the data of a 7-bit reading; with 8 data bits only a port that marks
      // each bad byte tells it.
      candidate.parityTold = reading.dataBits == 7 || listen.framingErrors.has_value();
      ranked.push_back(std::move(candidate));
    }
  }
  return ranked;
}

std::vector<std::uint8_t> ReadingData(const LineListen& listen, const LineListen* even, const SerialLineSettings& line) {
  if (listen.bytes.size() < kMinDetectBytes) return {};
  for (Reading& reading : Readings(listen, even)) {
    if (reading.dataBits == line.dataBits && reading.parity == line.parity) return std::move(reading.data);
  }
  return {};
}

std::vector<LineCandidate> RankLineCandidates(std::span<const LineListen> listens) {
  std::vector<LineCandidate> ranked;
  for (const LineListen& listen : listens) {
    auto readings = ReadingsOf(listen);
    ranked.insert(ranked.end(), std::make_move_iterator(readings.begin()), std::make_move_iterator(readings.end()));
  }
  SortCandidates(ranked);
  return ranked;
}

void SortCandidates(std::vector<LineCandidate>& ranked) {
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const LineCandidate& a, const LineCandidate& b) { return a.score > b.score; });
}

bool ClearlyAhead(std::span<const LineCandidate> ranked) {
  if (ranked.empty() || ranked.front().score < 0.6) return false;
  for (const LineCandidate& other : ranked.subspan(1)) {
    if (other.line == ranked.front().line) continue;  // another page at the same settings
    return other.score < 0.7 * ranked.front().score;
  }
  return true;
}

PageRanking RankPagesOf(std::span<const std::uint8_t> bytes) {
  const LineListen listen{0, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt, 0, std::nullopt};
  PageRanking ranking;
  for (LineCandidate& reading : ReadingsOf(listen)) {
    if (reading.line.dataBits == 8 && reading.line.parity == 0) ranking.pages.push_back(std::move(reading));
  }
  SortCandidates(ranking.pages);
  ranking.certain = !ranking.pages.empty() && ranking.pages.front().score >= kReadableScore &&
                    ranking.pages.front().pageTold && ranking.pages.front().pageClear;
  return ranking;
}

bool ReadsAsText(std::span<const std::uint8_t> bytes) {
  const LineListen listen{0, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt, 0, std::nullopt};
  const std::vector<LineCandidate> readings = ReadingsOf(listen);
  return std::any_of(readings.begin(), readings.end(),
                     [](const LineCandidate& c) { return c.score >= kReadableScore; });
}

}  // namespace qor::store
