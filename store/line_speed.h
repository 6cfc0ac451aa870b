// Which speed a sender has, judged from what a receiver at the fastest listening speed takes from
// it. A slower sender's bits are `ratio` of the receiver's bits long, so what the receiver takes
// follows from that ratio:
// - up to a ratio of about 9, each byte it takes starts at one of the sender's falling edges, and
//   the runs of equal bits in it are multiples of the ratio (57600 gives runs of 2, 38400 of 3);
// - beyond that every frame falls inside the sender's low bits and reads as 0x00. A receiver that
//   waits for a falling edge after a frame takes one byte per low run of the sender's, so only
//   how many arrive in a second tells the speed. One that takes a low stop bit as the next start
//   bit (as a 16550 does without break detection) takes a row of 0x00 and a byte with the run's
//   end in its high bits, so the rows' lengths tell it as well.
// Both receivers are modelled here on synthetic receipts in several framings; each speed is
// judged by the likelier of the two.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::store {

// The speed the fast receiver listens at: the fastest one detection knows.
inline constexpr int kParkBaud = 115200;

enum class ReceiverKind {
  kWaitsForEdge,   // after a frame, the next begins only at a falling edge
  kLowStopStarts,  // a stop bit found low is taken as the next frame's start bit
};

// A sender's line in time, in the fast receiver's bit times: high before the first change, then
// alternately low and high.
struct SenderLine {
  std::vector<double> changes;
  double end = 0;  // when the last byte and its pause are over
};

// `bytes` as a sender at `baud` with `dataBits` and `parity` (0 none, 1 odd, 2 even) and one stop
// bit puts them on the line, seen in bit times of a receiver at kParkBaud; `pauseAfter(i)` sender
// bits of idle line follow byte i.
SenderLine SendAt(std::span<const std::uint8_t> bytes, int baud, int dataBits, int parity,
                  double (*pauseAfter)(std::uint8_t byte));

// What a receiver at kParkBaud with 8 data bits, no parity and one stop bit takes from `line`.
std::vector<std::uint8_t> ReceiveFast(const SenderLine& line, ReceiverKind kind);

struct SpeedOdds {
  int baud = 0;
  double logLikelihood = 0;  // of what was heard, if the sender had this speed
};

// The speeds slower than kParkBaud, the likeliest first, for what a receiver at kParkBaud took:
// `bytes`, and `bytesPerSecond`, the rate they came at while the sender was sending (0: not
// known; with `atLeast`, only the least it can have been, as from a listen that a short burst did
// not fill). Nothing when there is too little to judge.
std::vector<SpeedOdds> RankSlowerSpeeds(std::span<const std::uint8_t> bytes, double bytesPerSecond,
                                        bool atLeast = false);

}  // namespace qor::store
