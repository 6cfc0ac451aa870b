// Which speed, framing and code page a serial line's traffic has, found from the traffic itself:
// no window here. One listen per speed with an 8N1 receiver is enough to rank them:
// - at a wrong speed the bytes look like noise (few distinct values, little that reads as text);
// - at the right speed 7-bit framings show in the top bit: the parity of the low seven bits
//   (7E1, 7O1) or always set (7N1, the receiver taking the stop bit for the eighth bit);
// - 8-bit framings with a parity bit put it where the receiver expects its stop bit, so a line
//   that reports framing errors has one exactly for each byte whose parity bit is 0: as many as
//   bytes with an even count of ones for 8E1, with an odd count for 8O1, none for 8N1.
// Extra stop bits never disturb a receiver set to one, so one stop bit is what is offered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "store/code_pages.h"

namespace qor::store {

// The speeds a listen is made at, slowest first.
inline constexpr int kDetectBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// What one listen gave: the bytes a receiver at `baud`, 8 data bits, no parity, one stop bit took,
// and the framing errors the line reported meanwhile.
struct LineListen {
  int baud = 0;
  std::vector<std::uint8_t> bytes;
  std::optional<unsigned long> framingErrors;  // nothing: the line does not tell (a pseudo-terminal)
};

struct LineCandidate {
  SerialLineSettings line;  // speed, data bits, parity; one stop bit
  const CodePage* page = nullptr;
  double score = 0;    // 0 to 1: how sure
  std::string sample;  // the traffic as read with these settings, UTF-8
};

// Fewer bytes than this at the right speed tell too little.
inline constexpr std::size_t kMinDetectBytes = 16;

// Every reading worth showing, the most likely first; nothing when no listen has enough bytes.
std::vector<LineCandidate> RankLineCandidates(std::span<const LineListen> listens);

// Whether the best candidate is clearly ahead of the next with another speed or framing, so that
// listening longer would not change the answer.
bool ClearlyAhead(std::span<const LineCandidate> ranked);

// Listens at `baud` (8 data bits, no parity, one stop bit) for `seconds` and gives what arrived;
// nothing, with `why`, when the port failed.
using ListenAt = std::function<std::optional<LineListen>(int baud, double seconds, std::string& why)>;

struct Detection {
  std::vector<LineCandidate> ranked;  // best first; empty when nothing readable arrived
  std::size_t bytesHeard = 0;         // at all speeds together
  double secondsListened = 0;
  std::string error;                  // when the port failed
};

// The rounds of listening, one step at a time, for a caller that listens in its own way (the
// monitor's window listens in its event loop): the first round listens at every speed, later ones
// only at the speeds of the three best candidates, twice as long, so that a slow line gives
// enough bytes soon. Over once one candidate is clearly ahead, `seconds` have passed, or a listen
// failed.
class LineDetector {
 public:
  explicit LineDetector(double seconds, double slice = 0.25);

  struct Listen {
    int baud = 0;
    double seconds = 0;
  };
  // The listen to make next; nothing when detection is over.
  std::optional<Listen> Next() const;
  // What the listen that Next() named gave.
  void Heard(const LineListen& got);
  // The listen failed: detection is over, with `why`.
  void Failed(std::string why);

  const Detection& result() const { return detection_; }
  double seconds() const { return seconds_; }

 private:
  void EndRound();

  double seconds_;
  double slice_;
  double listening_;
  std::vector<LineListen> heard_;
  std::vector<std::size_t> round_;  // indices into heard_
  std::size_t at_ = 0;              // in round_
  Detection detection_;
  bool over_ = false;
};

// Listens with `listen` round by round until the LineDetector is over. The port is only listened
// to.
Detection DetectLine(const ListenAt& listen, double seconds, double slice = 0.25);

// One listen on an open port, however the caller reads it (in a loop, or in an event loop):
// Start sets the receiver to `baud` with 8 data bits, no parity and one stop bit and drops what
// came at the old speed; Take keeps what is read meanwhile; Finish gives it, with the framing
// errors the line counted meanwhile when it counts them.
class PortListen {
 public:
  // The most one listen keeps: seconds of 115200 baud, far more than a listen lasts.
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  bool Start(SerialPort& port, int baud, std::string& why);
  void Take(std::span<const std::uint8_t> bytes);
  LineListen Finish(SerialPort& port);

 private:
  LineListen listen_;
  std::optional<unsigned long> framing_at_start_;
};

}  // namespace qor::store
