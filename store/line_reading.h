// How a listen's bytes read as text: its readings (framing, data bits), how much each looks like
// text through each code page, whether the page is clear, and a sample of each. No clock here.
//
// One listen per speed with an 8N1 receiver is enough to rank the readings:
// - at a wrong speed the bytes look like noise (few distinct values, little that reads as text);
// - at the right speed 7-bit framings show in the top bit: the parity of the low seven bits
//   (7E1, 7O1) or always set (7N1, the receiver taking the stop bit for the eighth bit);
// - 8-bit framings with a parity bit put it where the receiver expects its stop bit, so a line
//   that reports framing errors has one exactly for each byte whose parity bit is 0: as many as
//   bytes with an even count of ones for 8E1, with an odd count for 8O1, none for 8N1.
// Extra stop bits never disturb a receiver set to one, so one stop bit is what is offered.
// Where those counts leave even and odd parity alike (text has about as many bytes of each), a
// listen with an even-parity receiver at that speed settles it: no parity errors on an 8E1 line,
// one on every byte of an 8O1 line, and about one on every other byte of an 8N1 line. Such a
// receiver also takes 8E1 and 8O1 frames whole, where an 8N1 receiver that starts a frame at a low
// stop bit goes on reading garbage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "store/code_pages.h"

namespace qor::store {

// What one listen gave: the bytes a receiver at `baud`, 8 data bits, `parity` (0 none, 2 even),
// one stop bit took, and the framing and parity errors the line reported meanwhile.
struct LineListen {
  int baud = 0;
  std::vector<std::uint8_t> bytes;
  std::optional<unsigned long> framingErrors;  // nothing: the line does not tell (a pseudo-terminal)
  int parity = 0;
  std::optional<unsigned long> parityErrors = std::nullopt;
  // The first `unsettled` bytes arrived while the port may still have been handing on bytes it took
  // at the speed before (LateBytes): they rank readings, but do not make one certain.
  std::size_t unsettled = 0;
  // Seconds from the first byte's arrival to the last one's: how long the sender took to send
  // them when the listen holds a short burst whole (0: not known).
  double span = 0;
};

struct LineCandidate {
  SerialLineSettings line;  // speed, data bits, parity; one stop bit
  const CodePage* page = nullptr;
  double score = 0;    // 0 to 1: how sure
  std::string sample;  // the traffic as read with these settings, UTF-8
  bool pageTold = true;  // false: the data has no byte above 0x7F (a 7-bit line, or plain ASCII
                         // text), which every page reads alike
  bool pageClear = true;    // the page is clearly ahead of the next page that reads the data otherwise,
                            // and no page that reads Russian text otherwise reads the data alike
  // The pages that read every byte heard as this one does, but Russian letters otherwise (CP866,
  // MacCyrillic and MIK agree on capitals): the bytes cannot tell them apart. Pages that differ
  // only outside the Russian alphabet (CP866 and CP1125, KOI8-R and KOI8-U) are not among them.
  std::vector<const CodePage*> pagesAlike;
  bool parityTold = true;   // false: 8 data bits on a port that reports no per-byte errors (a
                            // pseudo-terminal, Windows), where a parity bit passes unseen
};

// Fewer bytes than this at a speed tell too little to rank its readings.
inline constexpr std::size_t kMinDetectBytes = 16;

// Every reading worth showing, the most likely first; nothing when no listen has enough bytes.
std::vector<LineCandidate> RankLineCandidates(std::span<const LineListen> listens);
// The readings of one listen, unordered; RankLineCandidates is these for every listen, sorted.
// Their samples come from `piece`, a stretch of the listen heard in one go (default: all of it).
// `even`, when given, is a listen at the same speed with an even-parity receiver, which tells the
// parity of an 8-bit line.
std::vector<LineCandidate> ReadingsOf(const LineListen& listen, std::span<const std::uint8_t> piece = {},
                                      const LineListen* even = nullptr, std::span<const std::uint8_t> evenPiece = {});
void SortCandidates(std::vector<LineCandidate>& ranked);

// Whether the best candidate is clearly ahead of the next with another speed or framing, so that
// listening longer would not change the answer.
bool ClearlyAhead(std::span<const LineCandidate> ranked);

// Whether the first reading reads as text at all: below this score the traffic is noise.
inline constexpr double kReadableScore = 0.3;
// Whether `bytes`, as a receiver took them, read as text in some framing and page.
bool ReadsAsText(std::span<const std::uint8_t> bytes);

// The code pages of text bytes (a capture, a receipt saved elsewhere) ranked as detection ranks
// an 8-bit line's: each page that reads them as text at all, the likeliest first (`line` says 8
// data bits, no parity, speed 0), and whether the first is certain: the bytes tell pages apart,
// it is clearly ahead of every page that reads them otherwise, and no page reads them alike.
struct PageRanking {
  std::vector<LineCandidate> pages;
  bool certain = false;
};
PageRanking RankPagesOf(std::span<const std::uint8_t> bytes);

// The data of `listen`'s reading with `line`'s data bits and parity; `even` as for ReadingsOf.
// Nothing when the listen holds no such reading.
std::vector<std::uint8_t> ReadingData(const LineListen& listen, const LineListen* even, const SerialLineSettings& line);

}  // namespace qor::store
