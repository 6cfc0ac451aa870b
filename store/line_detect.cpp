#include "store/line_detect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <thread>

#include "platform/text.h"
#include "store/line_speed.h"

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
bool PageClear(std::span<const Candidate> pages, std::span<const std::uint8_t> data) {
  std::array<bool, 256> present{};
  for (const std::uint8_t d : data) present[d] = true;
  const CodePage& best = *pages.front().page;
  const double best_nats = ReadingLogLikelihood(best.table, data, pages.front().words);
  for (const Candidate& other : pages.subspan(1)) {
    bool alike = true;
    for (std::size_t d = 0x80; d < 256 && alike; ++d) alike = !present[d] || other.page->table[d] == best.table[d];
    if (!alike && best_nats - ReadingLogLikelihood(other.page->table, data, other.words) < kPageNats) return false;
  }
  return true;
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
    // The pages rank by how Russian the reading looks; texts without Cyrillic letters read
    // alike in all of them.
    auto pages = RankCodePages(reading.data);
    // Pages that read the traffic alike go in the order cash registers use them.
    std::stable_sort(pages.begin(), pages.end(), [](const Candidate& a, const Candidate& b) {
      if (a.plausibility != b.plausibility) return a.plausibility > b.plausibility;
      return Commonness(*a.page) < Commonness(*b.page);
    });
    const double best = pages.front().plausibility;
    const bool page_told =
        std::any_of(reading.data.begin(), reading.data.end(), [](std::uint8_t d) { return d >= 0x80; });
    const bool page_clear = PageClear(pages, reading.data);
    const bool from_even = reading.dataBits == 8 && reading.parity != 0 && even;
    const std::span<const std::uint8_t> whole = from_even ? even->bytes : listen.bytes;
    const std::span<const std::uint8_t> stretch = from_even ? evenPiece : piece;
    const std::vector<std::uint8_t> sample = SampleOf(stretch.empty() ? whole : stretch, reading.dataBits);
    for (const Candidate& page : pages) {
      const double language = best > 0 ? page.plausibility / best : 1.0;
      const double score = Textness(*page.page, reading.data, page.words) * reading.fit * (0.5 + 0.5 * language);
      if (score < 0.05) continue;
      LineCandidate candidate;
      candidate.line = {listen.baud, reading.dataBits, reading.parity, 0, false};
      candidate.page = page.page;
      candidate.score = score;
      candidate.sample = ReadThrough(*page.page, sample);
      candidate.pageTold = page_told;
      candidate.pageClear = page_clear;
      // A parity bit shows in the data of a 7-bit reading; with 8 data bits only a port that marks
      // each bad byte tells it.
      candidate.parityTold = reading.dataBits == 7 || listen.framingErrors.has_value();
      ranked.push_back(std::move(candidate));
    }
  }
  return ranked;
}

namespace {

// The data of `listen`'s reading with `line`'s data bits and parity.
std::vector<std::uint8_t> DataOf(const LineListen& listen, const LineListen* even, const SerialLineSettings& line) {
  if (listen.bytes.size() < kMinDetectBytes) return {};
  for (Reading& reading : Readings(listen, even)) {
    if (reading.dataBits == line.dataBits && reading.parity == line.parity) return std::move(reading.data);
  }
  return {};
}

}  // namespace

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

namespace {

// The most the likeliest speed hears of one burst before the others are tried.
constexpr std::size_t kStayBytes = 8 * kJudgeBytes;

// How long a listen at `baud` lasts: long enough for the bytes that judge it, while a receipt
// goes on (a 1200 baud line brings 48 bytes in 0.4 s), and short enough to notice at once that
// traffic began or ended.
double SliceFor(int baud) { return std::clamp(1.2 * kJudgeBytes * 10.0 / baud, 0.05, 0.6); }

std::size_t IndexOf(int baud) {
  return static_cast<std::size_t>(std::find(std::begin(kDetectBauds), std::end(kDetectBauds), baud) -
                                  std::begin(kDetectBauds));
}

}  // namespace

LineDetector::LineDetector(double seconds, double settle) : seconds_(seconds), settle_(settle), current_{kParkBaud, 0} {
  for (const int baud : kDetectBauds) {
    Heard_& heard = heard_.emplace_back();
    for (Taken* taken : {&heard.plain, &heard.even}) {
      taken->listen.baud = taken->settled.baud = baud;
      taken->listen.parity = taken->settled.parity = taken == &heard.even ? 2 : 0;
    }
  }
  over_ = !(seconds > 0);
}

LineDetector::Heard_& LineDetector::At(int baud) { return heard_[IndexOf(baud)]; }

bool LineDetector::Judged(int baud) { return At(baud).plain.judged(); }

bool LineDetector::TellsErrors() const {
  // Some speed is wrong, and a receiver at a wrong speed meets framing errors: a line that told
  // none at any speed tells none at all.
  return std::any_of(heard_.begin(), heard_.end(), [](const Heard_& h) {
    return h.plain.listen.framingErrors.value_or(0) > 0 || h.even.listen.parityErrors.value_or(0) > 0;
  });
}

std::optional<LineDetector::Receiver> LineDetector::ParityToSettle() {
  const auto& ranked = detection_.ranked;
  if (ranked.empty() || ranked.front().line.dataBits != 8) return std::nullopt;
  const int baud = ranked.front().line.baud;
  // Only a line that tells errors can tell, and one even-parity listen judged is enough.
  if (!TellsErrors() || At(baud).even.judged()) return std::nullopt;
  // The counts left more than one parity standing at this speed.
  const bool open = std::any_of(ranked.begin() + 1, ranked.end(), [&](const LineCandidate& other) {
    return other.line.baud == baud && other.line.dataBits == 8 && other.line.parity != ranked.front().line.parity;
  });
  return open ? std::optional<Receiver>(Receiver{baud, 2}) : std::nullopt;
}

std::optional<LineDetector::Receiver> LineDetector::ParityProbe() {
  // Only once every speed is judged with no reading clearly ahead, on a line that tells errors.
  if (detection_.certain || !TellsErrors()) return std::nullopt;
  for (const int baud : kDetectBauds) {
    if (!Judged(baud)) return std::nullopt;
  }
  // An 8E1 or 8O1 line, heard by a receiver that takes the parity bit for its stop bit, may read
  // as nothing at its own speed, where an even-parity receiver takes whole frames: the likeliest
  // speeds are heard so.
  std::vector<int> likeliest(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, order_.size())));
  likeliest.push_back(kParkBaud);
  for (const int baud : likeliest) {
    if (!At(baud).even.judged()) return Receiver{baud, 2};
  }
  return std::nullopt;
}

std::optional<LineDetector::Listen> LineDetector::Next() const {
  if (over_) return std::nullopt;
  double slice = in_burst_ ? SliceFor(current_.baud) : 0.05;
  // After a change of receiver while bytes arrive, the port may still hand on what it took before
  // (LateBytes): a listen of its own takes that time, so that the next ones are wholly settled.
  if (in_burst_ && last_ != current_) slice = settle_;
  return Listen{current_.baud, std::min(slice, seconds_ - detection_.secondsListened), current_.parity};
}

LineListen LineDetector::Taken::source() const {
  if (settled.bytes.size() >= kMinDetectBytes) return settled;
  LineListen all = listen;
  all.framingErrors.reset();
  all.parityErrors.reset();
  return all;
}

// Keeps what a listen took (kKeptBytes at most), with the errors of the bytes kept: all of them, or
// their share when some were left out. The listens wholly settled are kept apart as well.
void LineDetector::Taken::Add(const LineListen& got) {
  const auto keep = [&](LineListen& into) {
    const std::size_t room = kKeptBytes - std::min(kKeptBytes, into.bytes.size());
    const std::size_t kept = std::min(room, got.bytes.size());
    into.bytes.insert(into.bytes.end(), got.bytes.begin(), got.bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    const auto add = [&](std::optional<unsigned long>& to, const std::optional<unsigned long>& errors) {
      if (!errors || kept == 0) return;
      const double share = static_cast<double>(kept) / static_cast<double>(got.bytes.size());
      to = to.value_or(0) + static_cast<unsigned long>(std::lround(share * static_cast<double>(*errors)));
    };
    add(into.framingErrors, got.framingErrors);
    add(into.parityErrors, got.parityErrors);
    return kept;
  };
  const std::size_t kept = keep(listen);
  // The line's error counts are of the whole listen: only a listen wholly settled is settled.
  if (got.unsettled == 0) {
    keep(settled);
    inTraffic += got.bytes.size();
  }
  if (kept > piece.size() && piece.size() < 1024) {
    piece.assign(got.bytes.begin(), got.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(kept, 1024)));
  }
}

void LineDetector::Heard(const LineListen& got) {
  const std::optional<Listen> asked = Next();
  if (!asked) return;
  detection_.secondsListened += asked->seconds;
  detection_.bytesHeard += got.bytes.size();
  const bool time_up = detection_.secondsListened >= seconds_ - 1e-9;
  const Receiver receiver{asked->baud, asked->parity};
  last_ = receiver;
  if (got.bytes.empty()) {
    // A quiet listen judges nothing; a burst that was on is over once the line has been quiet for
    // longer than a printer pauses between lines.
    quiet_ += asked->seconds;
    if (in_burst_ && quiet_ >= kBurstGap - 1e-9) BurstOver();
    if (time_up) over_ = true;
    return;
  }
  if (!in_burst_) {
    in_burst_ = true;
    ++detection_.bursts;
    burst_slices_ = 0;
    park_in_burst_ = 0;
    burst_seconds_ = 0;
    burst_receiver_ = receiver;
    burst_settled_ = true;
    quiet_ = 0;  // the quiet before the burst is no part of it
  }
  burst_seconds_ += quiet_ + asked->seconds;
  quiet_ = 0;
  ++burst_slices_;
  burst_settled_ = burst_settled_ && got.unsettled == 0;
  if (burst_receiver_ != receiver) burst_receiver_.reset();
  Heard_& at = At(asked->baud);
  (asked->parity != 0 ? at.even : at.plain).Add(got);
  if (asked->baud == kParkBaud && asked->parity == 0) {
    park_in_burst_ += got.bytes.size();
    // The first listen of a burst may hold only its start, or a short burst whole: its rate is
    // that of the time its bytes took to arrive, when they came spread out, and else only the
    // least the line's can be. The later listens of a burst are filled by it.
    const double n = static_cast<double>(got.bytes.size());
    const bool spread = got.span >= 0.01 && got.bytes.size() >= kMinDetectBytes;
    const bool whole_slice = burst_slices_ > 1;
    const double rate = whole_slice || !spread ? n / asked->seconds : n / (got.span + 0.005);
    if (whole_slice || spread) {
      park_rate_ = park_rate_at_least_ ? rate : std::max(park_rate_, rate);
      park_rate_at_least_ = false;
    } else if (park_rate_at_least_) {
      park_rate_ = std::max(park_rate_, rate);
    }
    // The bytes kept only grow, to kKeptBytes: a flood, once they are full, gives the same ranking
    // at every listen, which is not made again.
    const std::size_t kept = at.plain.listen.bytes.size();
    if (kept != ranked_bytes_ || park_rate_ != ranked_rate_ || park_rate_at_least_ != ranked_at_least_) {
      order_.clear();
      for (const SpeedOdds& odds : RankSlowerSpeeds(at.plain.listen.bytes, park_rate_, park_rate_at_least_)) {
        order_.push_back(odds.baud);
      }
      ranked_bytes_ = kept;
      ranked_rate_ = park_rate_;
      ranked_at_least_ = park_rate_at_least_;
    }
  }
  Rank(asked->baud);
  if (detection_.certain || time_up) {
    over_ = true;
    return;
  }
  current_ = SpeedInBurst();
}

// A burst heard whole by one receiver, from a quiet line to a quiet line, judges its speed however
// short it was. Another receiver may have heard the quiet after it (one that detection turned to
// before the burst was known to be over): what that receiver did not take was at most its end.
void LineDetector::BurstOver() {
  in_burst_ = false;
  if (burst_receiver_ && burst_settled_) {
    Heard_& at = At(burst_receiver_->baud);
    ++(burst_receiver_->parity != 0 ? at.even : at.plain).wholeBursts;
    Rank(burst_receiver_->baud);
    if (detection_.certain) {
      over_ = true;
      return;
    }
  }
  burst_receiver_.reset();
  current_ = SpeedToPark();
}

void LineDetector::Failed(std::string why) {
  detection_.error = std::move(why);
  over_ = true;
}

bool LineDetector::LooksLikeParity(int baud) {
  const Heard_& at = At(baud);
  const LineListen heard = at.plain.source();
  if (at.even.judged() || heard.bytes.size() < kMinDetectBytes || !heard.framingErrors) return false;
  double best = 0;
  for (const LineCandidate& reading : at.readings) best = std::max(best, reading.score);
  return best < kReadableScore &&
         static_cast<double>(*heard.framingErrors) >= 0.2 * static_cast<double>(heard.bytes.size());
}

// An 8-bit reading with parity comes from the even-parity receiver, which takes its frames whole.
LineDetector::Receiver LineDetector::ReceiverOf(const LineCandidate& reading) {
  const bool even = reading.line.dataBits == 8 && reading.line.parity != 0 && At(reading.line.baud).even.judged();
  return {reading.line.baud, even ? 2 : 0};
}

// Whether the best reading reads as text and its receiver has heard less than kStayBytes.
bool LineDetector::BestHearsOn() {
  if (detection_.ranked.empty() || detection_.ranked.front().score < kReadableScore) return false;
  const Receiver best = ReceiverOf(detection_.ranked.front());
  const Heard_& at = At(best.baud);
  return (best.parity != 0 ? at.even : at.plain).settled.bytes.size() < kStayBytes;
}

std::optional<LineDetector::Receiver> LineDetector::PageToSettle() {
  const auto& ranked = detection_.ranked;
  if (ranked.empty() || !ranked.front().pageTold || ranked.front().pageClear) return std::nullopt;
  if (!ClearlyAhead(ranked)) return std::nullopt;
  return ReceiverOf(ranked.front());
}

LineDetector::Receiver LineDetector::SpeedInBurst() {
  // The best reading's parity is settled first, while the burst goes on, then its page.
  if (const auto settle = ParityToSettle()) return *settle;
  if (const auto page = PageToSettle(); page && Judged(page->baud)) return *page;
  const int now = current_.baud;
  const bool parked = now == kParkBaud && current_.parity == 0;
  if (parked) {
    // Traffic that reads at the fastest speed is listened to on; otherwise the likeliest slower
    // speed is tried once the fastest receiver has taken enough to rank them.
    if (!detection_.ranked.empty() && detection_.ranked.front().line.baud == kParkBaud &&
        detection_.ranked.front().score >= 0.3 && !Judged(kParkBaud)) {
      return {kParkBaud, 0};
    }
    if (park_in_burst_ < kJudgeBytes && burst_slices_ < 3) return {kParkBaud, 0};
  } else if (current_.parity == 0 && !Judged(now)) {
    return {now, 0};
  } else if (BestHearsOn() && detection_.ranked.front().line.baud == now) {
    // The likeliest speed so far hears on while the burst goes on, until it is certain: leaving it
    // for the speeds still to try would leave the answer to the next receipt.
    return ReceiverOf(detection_.ranked.front());
  } else if (current_.parity == 0 && !order_.empty() && now == order_.front() && LooksLikeParity(now)) {
    // The likeliest speed meets framing errors and reads as no text: an 8E1 or 8O1 line heard by
    // a receiver that starts a frame at a low parity bit. An even-parity receiver takes it whole.
    return {now, 2};
  }
  for (const int baud : order_) {
    if (!Judged(baud)) return {baud, 0};
  }
  for (const int baud : kDetectBauds) {
    if (!Judged(baud)) return {baud, 0};
  }
  if (current_.parity != 0 && !At(now).even.judged()) return current_;
  if (const auto probe = ParityProbe()) return *probe;
  // Every speed is judged: the best readings hear more, in turn.
  std::vector<int> best;
  for (const LineCandidate& candidate : detection_.ranked) {
    if (std::find(best.begin(), best.end(), candidate.line.baud) == best.end()) best.push_back(candidate.line.baud);
    if (best.size() == 2) break;
  }
  if (best.empty()) return {kParkBaud, 0};
  const auto at = std::find(best.begin(), best.end(), now);
  return {at == best.end() || at + 1 == best.end() ? best.front() : *(at + 1), 0};
}

LineDetector::Receiver LineDetector::SpeedToPark() {
  // A reading whose parity or page is open is the likeliest: the next burst settles it.
  if (const auto settle = ParityToSettle()) return *settle;
  if (const auto page = PageToSettle()) return *page;
  if (!order_.empty() && LooksLikeParity(order_.front())) return {order_.front(), 2};
  // A reading that reads as text but is not yet certain hears the next burst: short receipts add
  // up at its speed.
  if (BestHearsOn() && Judged(detection_.ranked.front().line.baud)) return ReceiverOf(detection_.ranked.front());
  // The next burst is heard at the likeliest speed not yet judged. When bursts are long enough,
  // the fastest receiver ranks again first and a switch in the burst still leaves time to judge
  // the slow speed after its late bytes; short bursts are heard at that speed from their start.
  for (const int baud : order_) {
    if (Judged(baud)) continue;
    const bool long_bursts = burst_seconds_ >= 3 * 0.05 + settle_ + 2 * SliceFor(baud);
    return {baud < 19200 && long_bursts ? kParkBaud : baud, 0};
  }
  if (!Judged(kParkBaud)) return {kParkBaud, 0};
  for (const int baud : kDetectBauds) {
    if (!Judged(baud)) return {baud, 0};
  }
  if (const auto probe = ParityProbe()) return *probe;
  return {detection_.ranked.empty() ? kParkBaud : detection_.ranked.front().line.baud, 0};
}

void LineDetector::Rank(int baud) {
  Heard_& at = At(baud);
  const LineListen plain = at.plain.source(), even = at.even.source();
  at.readings = ReadingsOf(plain, at.plain.piece, at.even.judged() ? &even : nullptr, at.even.piece);
  int judged = 0;
  detection_.ranked.clear();
  for (const Heard_& h : heard_) {
    judged += h.plain.judged();
    detection_.ranked.insert(detection_.ranked.end(), h.readings.begin(), h.readings.end());
  }
  SortCandidates(detection_.ranked);
  // A port that reports errors yet never met one, at any speed, may as well report none (a
  // pseudo-terminal that marks bad bytes meets none): a parity bit passes there unseen.
  if (!TellsErrors()) {
    for (LineCandidate& candidate : detection_.ranked) candidate.parityTold = candidate.line.dataBits == 7;
  }
  detection_.speedsJudged = judged;
  const bool page_settled = detection_.ranked.empty() || !detection_.ranked.front().pageTold ||
                            detection_.ranked.front().pageClear;
  detection_.certain = ClearlyAhead(detection_.ranked) && Judged(detection_.ranked.front().line.baud) &&
                       !ParityToSettle() && page_settled;
}

std::vector<std::uint8_t> LineDetector::PageData() const {
  if (detection_.ranked.empty()) return {};
  const LineCandidate& first = detection_.ranked.front();
  const Heard_& h = heard_[IndexOf(first.line.baud)];
  const LineListen plain = h.plain.source(), even = h.even.source();
  return DataOf(plain, h.even.judged() ? &even : nullptr, first.line);
}

std::string LineDetector::Awaited() const {
  if (detection_.bursts == 0) return "ждём чек";
  if (in_burst_) return "слушаем чек";
  if (!detection_.ranked.empty() && ClearlyAhead(detection_.ranked) && detection_.ranked.front().pageTold &&
      !detection_.ranked.front().pageClear) {
    return "ждём ещё чек: по нему уточним кодовую страницу";
  }
  return "ждём следующий чек, чтобы услышать его на " + std::to_string(current_.baud) + " бод";
}

bool Readable(const Detection& found) {
  return !found.ranked.empty() && found.ranked.front().score >= kReadableScore;
}

bool ReadsAsText(std::span<const std::uint8_t> bytes) {
  const LineListen listen{0, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt, 0, std::nullopt};
  const std::vector<LineCandidate> readings = ReadingsOf(listen);
  return std::any_of(readings.begin(), readings.end(),
                     [](const LineCandidate& c) { return c.score >= kReadableScore; });
}

Detection DetectLine(const ListenAt& listen, double seconds, double settle) {
  LineDetector detector(seconds, settle);
  while (const auto next = detector.Next()) {
    std::string why;
    const std::optional<LineListen> got = listen(next->baud, next->parity, next->seconds, why);
    if (got) {
      detector.Heard(*got);
    } else {
      detector.Failed(why);
    }
  }
  Detection found = detector.result();
  found.judged = detector.PageData();
  return found;
}

double PortListen::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PortListen::Arrived() { late_.Arrived(Now()); }

bool PortListen::Start(SerialPort& port, int baud, int parity, std::string& why) {
  if (baud != baud_ || parity != parity_) {
    if (!port.SetLine({baud, 8, parity, 0, false}, why)) return false;
    std::string no_marks;
    marks_ = port.MarkLineErrors(no_marks);
    if (!port.DiscardInput(why)) return false;
    late_.set_settle(LateBytes::SettleFor(port.HandOnDelay()));
    baud_ = baud;
    parity_ = parity;
    mark_state_ = 0;
    late_.Switched(Now());
  }
  listen_ = {baud, {}, std::nullopt, parity, std::nullopt};
  first_at_.reset();
  marked_ = 0;
  // Counts of reads that met an error say too little of how many bytes did.
  errors_at_start_ = port.ErrorCounts();
  if (errors_at_start_ && !errors_at_start_->perByte) errors_at_start_.reset();
  return true;
}

// Keeps `bytes`, arrived at `at` and sorted as `kind`, as far as there is room.
void PortListen::Keep(std::span<const std::uint8_t> bytes, bool bad, LateBytes::Kind kind, double at) {
  if (kind == LateBytes::Kind::kDropped) return;  // taken at the old speed, or while switching
  const std::size_t take = std::min(bytes.size(), kMaxBytes - std::min(kMaxBytes, listen_.bytes.size()));
  if (take == 0) return;
  if (!first_at_) first_at_ = at;
  listen_.span = at - *first_at_;
  marked_ += bad ? take : 0;
  // Unsettled bytes come first: they arrive before the settling time is over.
  if (kind == LateBytes::Kind::kUnsettled) listen_.unsettled += take;
  listen_.bytes.insert(listen_.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
}

void PortListen::Take(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const double now = Now();
  const LateBytes::Kind kind = late_.Classify(now);
  late_.Arrived(now);
  const auto keep = [&](std::uint8_t b, bool bad) { Keep(std::span(&b, 1), bad, kind, now); };
  if (!marks_) {
    Keep(bytes, false, kind, now);
    return;
  }
  // Marks may be cut by a read: where one stands is kept from one call to the next.
  for (const std::uint8_t b : bytes) {
    switch (mark_state_) {
      case 0:
        if (b == 0xFF) {
          mark_state_ = 1;
        } else {
          keep(b, false);
        }
        break;
      case 1:
        if (b == 0x00) {
          mark_state_ = 2;
          break;
        }
        mark_state_ = 0;
        keep(0xFF, false);  // 0xFF 0xFF is a byte 0xFF; anything else is no mark
        if (b != 0xFF) keep(b, false);
        break;
      default:
        mark_state_ = 0;
        keep(b, true);
        break;
    }
  }
}

LineListen PortListen::Finish(SerialPort& port) {
  if (const auto errors = port.ErrorCounts(); errors && errors_at_start_) {
    const SerialPort::LineErrors now = *errors;  // a copy: gcc 12 warns of a dangling pointer otherwise
    listen_.framingErrors = now.framing - errors_at_start_->framing;
    listen_.parityErrors = now.parity - errors_at_start_->parity;
  } else if (marks_) {
    (parity_ == 0 ? listen_.framingErrors : listen_.parityErrors) = marked_;
  }
  return std::move(listen_);
}

ListenAt PortListener(SerialPort& port, PortListen& listen, std::chrono::steady_clock::time_point deadline,
                      std::function<bool()> stopped) {
  return [&port, &listen, deadline, stopped = std::move(stopped)](int baud, int parity, double seconds,
                                                                  std::string& why) -> std::optional<LineListen> {
    if (!listen.Start(port, baud, parity, why)) return std::nullopt;
    const auto end = std::min(deadline, std::chrono::steady_clock::now() +
                                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(seconds)));
    std::uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      if (stopped()) {
        why = "прервано";
        return std::nullopt;
      }
      std::size_t got = 0;
      switch (port.ReadSome(buffer, sizeof buffer, got, why)) {
        case SerialPort::ReadStatus::kRead:
          listen.Take(std::span(buffer, got));
          break;
        case SerialPort::ReadStatus::kNothing:
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          break;
        case SerialPort::ReadStatus::kGone:
        case SerialPort::ReadStatus::kFailed:
          return std::nullopt;
      }
    }
    return listen.Finish(port);
  };
}

std::string OneLineReading(const std::string& reading, std::size_t characters) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < reading.size() && count < characters; ++count) {
    const unsigned char c = static_cast<unsigned char>(reading[i]);
    if (c == '\r') {  // "\r\n" is one line end
      ++i;
      --count;
      continue;
    }
    if (c == '\n' || c < 0x20 || c == 0x7F) {
      out += c == '\n' ? "⏎" : "·";
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < reading.size() && (static_cast<unsigned char>(reading[end]) & 0xC0) == 0x80) ++end;
    out.append(reading, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace qor::store
