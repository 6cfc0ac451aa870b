#include "store/line_detect.h"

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

std::vector<Reading> Readings(const LineListen& listen) {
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
  Reading eight{8, 0, bytes, 1.0};
  if (listen.framingErrors) {
    const double errors = static_cast<double>(*listen.framingErrors);
    const std::array<double, 3> off = {errors, std::abs(errors - static_cast<double>(odd)),
                                       std::abs(errors - static_cast<double>(even))};
    eight.parity = static_cast<int>(std::min_element(off.begin(), off.end()) - off.begin());
    eight.fit = 1.0 - off[static_cast<std::size_t>(eight.parity)] / n;
  }
  readings.push_back(std::move(eight));

  // Seven data bits, and the eighth the receiver took from the parity bit or the stop bit.
  const auto low_seven = [&] {
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data) b &= 0x7F;
    return data;
  };
  constexpr double kRule = 0.97;  // a few bytes may be hit by noise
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
  if (readings.size() > 1) readings.front().fit *= 0.5;
  return readings;
}

// How much the data read through `page` looks like text, 0 to 1, whatever its language:
// - the share of bytes that text is made of;
// - how often the kind of character changes from one to the next: words, numbers and spaces come
//   in runs, noise from a wrong speed jumps between letters of two alphabets, digits and symbols;
// - how varied the bytes are (noise from a much faster receiver repeats a few values);
// - how many there are (a receiver far slower than the line takes a byte now and then).
double Textness(const CodePage& page, std::span<const std::uint8_t> data) {
  std::array<bool, 256> seen{};
  std::size_t text = 0, distinct = 0, changes = 0;
  CharClass before = kLineEnd;
  for (const std::uint8_t d : data) {
    const CharClass now = ClassOf(page.table[d]);
    text += now != kOther;
    changes += now != before;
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
  // Receipts use 35 to 50 different characters; noise from a slower receiver, a dozen or so.
  const double variety = std::min(1.0, static_cast<double>(distinct) / 32.0);
  const double amount = n / (n + 32.0);
  return share * share * runs * variety * amount;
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

std::vector<LineCandidate> RankLineCandidates(std::span<const LineListen> listens) {
  std::vector<LineCandidate> ranked;
  for (const LineListen& listen : listens) {
    if (listen.bytes.size() < kMinDetectBytes) continue;
    for (const Reading& reading : Readings(listen)) {
      // The pages rank by how Russian the reading looks; texts without Cyrillic letters read
      // alike in all of them.
      auto pages = RankCodePages(reading.data);
      // Pages that read the traffic alike go in the order cash registers use them.
      std::stable_sort(pages.begin(), pages.end(), [](const Candidate& a, const Candidate& b) {
        if (a.plausibility != b.plausibility) return a.plausibility > b.plausibility;
        return Commonness(*a.page) < Commonness(*b.page);
      });
      const double best = pages.front().plausibility;
      for (const Candidate& page : pages) {
        const double language = best > 0 ? page.plausibility / best : 1.0;
        const double score = Textness(*page.page, reading.data) * reading.fit * (0.5 + 0.5 * language);
        if (score < 0.05) continue;
        LineCandidate candidate;
        candidate.line = {listen.baud, reading.dataBits, reading.parity, 0, false};
        candidate.page = page.page;
        candidate.score = score;
        candidate.sample = ReadThrough(*page.page, reading.data);
        ranked.push_back(std::move(candidate));
      }
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const LineCandidate& a, const LineCandidate& b) { return a.score > b.score; });
  return ranked;
}

bool ClearlyAhead(std::span<const LineCandidate> ranked) {
  if (ranked.empty() || ranked.front().score < 0.5) return false;
  for (const LineCandidate& other : ranked.subspan(1)) {
    if (other.line == ranked.front().line) continue;  // another page at the same settings
    return other.score < 0.7 * ranked.front().score;
  }
  return true;
}

LineDetector::LineDetector(double seconds, double slice) : seconds_(seconds), slice_(slice), listening_(slice) {
  for (const int baud : kDetectBauds) heard_.push_back({baud, {}, std::nullopt});
  for (std::size_t i = 0; i < heard_.size(); ++i) round_.push_back(i);
  over_ = !(seconds > 0);
}

std::optional<LineDetector::Listen> LineDetector::Next() const {
  if (over_) return std::nullopt;
  return Listen{heard_[round_[at_]].baud, std::min(listening_, seconds_ - detection_.secondsListened)};
}

void LineDetector::Heard(const LineListen& got) {
  const std::optional<Listen> asked = Next();
  if (!asked) return;
  LineListen& at = heard_[round_[at_]];
  at.bytes.insert(at.bytes.end(), got.bytes.begin(), got.bytes.end());
  if (got.framingErrors) at.framingErrors = at.framingErrors.value_or(0) + *got.framingErrors;
  detection_.bytesHeard += got.bytes.size();
  detection_.secondsListened += asked->seconds;
  const bool time_up = detection_.secondsListened >= seconds_ - 1e-9;
  if (++at_ == round_.size() || time_up) EndRound();
  if (time_up) over_ = true;
}

void LineDetector::Failed(std::string why) {
  detection_.error = std::move(why);
  over_ = true;
}

void LineDetector::EndRound() {
  at_ = 0;
  detection_.ranked = RankLineCandidates(heard_);
  if (ClearlyAhead(detection_.ranked)) {
    over_ = true;
    return;
  }
  std::vector<std::size_t> best;
  for (const LineCandidate& candidate : detection_.ranked) {
    const auto at = static_cast<std::size_t>(
        std::find(std::begin(kDetectBauds), std::end(kDetectBauds), candidate.line.baud) - std::begin(kDetectBauds));
    if (std::find(best.begin(), best.end(), at) == best.end()) best.push_back(at);
    if (best.size() == 3) break;
  }
  if (!best.empty()) {
    round_ = best;
    listening_ = 2 * slice_;
  }
}

Detection DetectLine(const ListenAt& listen, double seconds, double slice) {
  LineDetector detector(seconds, slice);
  while (const auto next = detector.Next()) {
    std::string why;
    const std::optional<LineListen> got = listen(next->baud, next->seconds, why);
    if (got) {
      detector.Heard(*got);
    } else {
      detector.Failed(why);
    }
  }
  return detector.result();
}

bool PortListen::Start(SerialPort& port, int baud, std::string& why) {
  if (!port.SetLine({baud, 8, 0, 0, false}, why) || !port.DiscardInput(why)) return false;
  listen_ = {baud, {}, std::nullopt};
  const auto errors = port.ErrorCounts();
  framing_at_start_ = errors ? std::optional<unsigned long>(errors->framing) : std::nullopt;
  return true;
}

void PortListen::Take(std::span<const std::uint8_t> bytes) {
  const std::size_t take = std::min(bytes.size(), kMaxBytes - std::min(kMaxBytes, listen_.bytes.size()));
  listen_.bytes.insert(listen_.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
}

LineListen PortListen::Finish(SerialPort& port) {
  if (const auto errors = port.ErrorCounts(); errors && framing_at_start_) {
    const unsigned long framing = errors->framing;  // a copy: gcc 12 warns of a dangling pointer otherwise
    listen_.framingErrors = framing - *framing_at_start_;
  }
  return std::move(listen_);
}

}  // namespace qor::store
