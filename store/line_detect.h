// Which speed, framing and code page a serial line's traffic has, found from the traffic itself:
// no window here. One listen per speed with an 8N1 receiver is enough to rank them:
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

#include <algorithm>
#include <chrono>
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
  bool pageClear = true;    // the page is clearly ahead of the next page that reads the data otherwise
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

// Listens at `baud` with 8 data bits, `parity` (0 none, 2 even) and one stop bit for `seconds` and
// gives what arrived; nothing, with `why`, when the port failed.
using ListenAt = std::function<std::optional<LineListen>(int baud, int parity, double seconds, std::string& why)>;

struct Detection {
  std::vector<LineCandidate> ranked;  // best first; empty when nothing readable arrived
  bool certain = false;               // the first is clearly ahead, from enough bytes at its speed
  std::size_t bytesHeard = 0;         // at all speeds together
  std::vector<std::uint8_t> judged;   // the data the first candidate's page was judged on (DetectLine)
  int bursts = 0;                     // times traffic began after a quiet line (LineDetector::kBurstGap)
  int speedsJudged = 0;               // speeds that heard enough traffic to be judged
  double secondsListened = 0;
  std::string error;                  // when the port failed
};

// Whether the first reading reads as text at all: below this score the traffic is noise.
inline constexpr double kReadableScore = 0.3;
bool Readable(const Detection& found);
// Whether `bytes`, as a receiver took them, read as text in some framing and page.
bool ReadsAsText(std::span<const std::uint8_t> bytes);

// Bytes at one speed that are enough to judge it; a burst heard whole by one receiver judges its
// speed however short (a register that sends item by item sends lines of 20 bytes).
inline constexpr std::size_t kJudgeBytes = 48;

// Whether what arrives after a change of speed can be what the port took at the speed before. A
// USB adapter holds what it takes for its latency timer (16 ms on common chips, 255 ms at most)
// before handing it on. Where the port tells that delay (SerialPort::HandOnDelay), the settling
// time is the delay and a little more; where it does not, kLate, which covers timers up to 100 ms.
// So:
// - after a change made while the line was quiet for the settling time, nothing is late;
// - after a change made while bytes were arriving, what arrives within kDrop (or the settling time,
//   when shorter) is dropped, and what arrives until the settling time is over is unsettled: it may
//   be the old speed's.
// Times are seconds on any one clock.
class LateBytes {
 public:
  static constexpr double kDrop = 0.025;
  static constexpr double kLate = 0.11;
  enum class Kind { kDropped, kUnsettled, kSettled };

  // The settling time for a port that tells `delay` (nothing: it does not tell).
  static double SettleFor(std::optional<double> delay) { return delay ? std::max(kDrop, *delay + 0.01) : kLate; }

  explicit LateBytes(double settle = kLate) : settle_(settle) {}
  double settle() const { return settle_; }
  void set_settle(double settle) { settle_ = settle; }
  void Switched(double now) {
    busy_ = !last_ || now - *last_ < settle_;
    switched_ = now;
  }
  Kind Classify(double at) const {
    if (!busy_ || at >= switched_ + settle_) return Kind::kSettled;
    return at < switched_ + std::min(kDrop, settle_) ? Kind::kDropped : Kind::kUnsettled;
  }
  void Arrived(double at) { last_ = at; }

 private:
  double settle_;
  std::optional<double> last_;  // a line whose past is not known counts as busy at its first change
  double switched_ = 0;
  bool busy_ = true;
};

// The listening, one step at a time, for a caller that listens in its own way (the monitor's
// window listens in its event loop). It follows the traffic, not the clock:
// - it waits for traffic at the fastest speed; a quiet listen judges nothing;
// - what the fastest receiver takes from a burst ranks the slower speeds (line_speed.h), and the
//   likeliest is listened to while the burst goes on, or when the next one begins;
// - each speed is listened to until it has heard enough to be judged, in the order of that
//   ranking, and none is left out before that;
// - where the line counts errors and the best reading's parity is open, its speed is listened to
//   with an even-parity receiver; so are the likeliest speeds when every speed is judged and no
//   reading is clearly ahead;
// - it is over once one reading is clearly ahead with enough bytes at its speed, `seconds` have
//   passed, or a listen failed.
class LineDetector {
 public:
  // `settle`: the port's settling time after a change of speed (LateBytes::SettleFor).
  explicit LineDetector(double seconds, double settle = LateBytes::kLate);

  struct Listen {
    int baud = 0;
    double seconds = 0;
    int parity = 0;  // 0 none, 2 even
  };
  // The listen to make next; nothing when detection is over.
  std::optional<Listen> Next() const;
  // What the listen that Next() named gave.
  void Heard(const LineListen& got);
  // The listen failed: detection is over, with `why`.
  void Failed(std::string why);

  // The data the first candidate's page was judged on (Detection::judged).
  std::vector<std::uint8_t> PageData() const;
  // Whether it waits for traffic: nothing heard yet, or the last burst is over.
  bool waiting() const { return !in_burst_; }
  // What the listening waits for, in words: a receipt, the next receipt at one speed, or more of
  // its text for the code page.
  std::string Awaited() const;
  const Detection& result() const { return detection_; }
  double seconds() const { return seconds_; }

  // The most kept of one speed's bytes: many times what judging it takes.
  static constexpr std::size_t kKeptBytes = 16 * 1024;
  // A quiet line for this long ends a burst (a receipt): shorter pauses are a printer's between
  // lines, 100 bit times at most, 83 ms at 1200 baud.
  static constexpr double kBurstGap = 0.3;

 private:
  // What one receiver at one speed has heard.
  struct Taken {
    LineListen listen;                // every byte kept
    LineListen settled;               // of the listens that cannot hold the speed before's bytes
    std::size_t inTraffic = 0;        // bytes heard while a burst was on, settled
    int wholeBursts = 0;              // bursts heard whole by this receiver alone, settled
    std::vector<std::uint8_t> piece;  // the longest stretch heard in one go, for the samples
    void Add(const LineListen& got);
    // What its readings come from: the settled bytes once they are enough, else all, whose error
    // counts then say nothing (a port counts the errors of late bytes with the new speed's).
    LineListen source() const;
    bool judged() const { return inTraffic >= kJudgeBytes || wholeBursts > 0; }
  };
  struct Heard_ {
    Taken plain;  // 8N1
    Taken even;   // 8E1
    std::vector<LineCandidate> readings;
  };
  struct Receiver {
    int baud;
    int parity;
    bool operator==(const Receiver&) const = default;
  };
  Heard_& At(int baud);
  bool Judged(int baud);
  bool TellsErrors() const;
  // The best reading's speed with an even-parity receiver, when its parity is still open.
  std::optional<Receiver> ParityToSettle();
  std::optional<Receiver> ParityProbe();  // the next even-parity listen when nothing reads well
  // Whether `baud`'s 8N1 listens read as no text with many framing errors, as a parity bit makes.
  bool LooksLikeParity(int baud);
  // The best reading's speed, when it is ahead but its code page is not yet clear.
  std::optional<Receiver> PageToSettle();
  Receiver ReceiverOf(const LineCandidate& reading);
  bool BestHearsOn();
  void BurstOver();
  Receiver SpeedInBurst();
  Receiver SpeedToPark();
  void Rank(int baud);  // after new bytes at `baud`

  double seconds_;
  double settle_;
  std::vector<Heard_> heard_;    // one per speed, in kDetectBauds' order
  std::vector<int> order_;       // the speeds slower than the fastest, likeliest first
  // What order_ was ranked from: the fastest speed's bytes kept, its rate and whether that is a least.
  std::size_t ranked_bytes_ = static_cast<std::size_t>(-1);
  double ranked_rate_ = -1;
  bool ranked_at_least_ = false;
  double park_rate_ = 0;         // bytes a second the fastest receiver took within a burst
  bool park_rate_at_least_ = true;  // the rate is of listens that a burst may not have filled
  int burst_slices_ = 0;         // listens in this burst
  std::size_t park_in_burst_ = 0;  // bytes the fastest receiver took in this burst
  double quiet_ = 0;               // seconds the line has been quiet
  double burst_seconds_ = 0;       // from the first slice with bytes of this burst, or the last one, to its last
  std::optional<Receiver> burst_receiver_;  // the one receiver that heard all of this burst
  bool burst_settled_ = true;
  Receiver current_;
  std::optional<Receiver> last_;  // the receiver of the last listen
  bool in_burst_ = false;
  bool over_ = false;
  Detection detection_;
};

// Listens with `listen` until the LineDetector is over. The port is only listened to.
Detection DetectLine(const ListenAt& listen, double seconds, double settle = LateBytes::kLate);

// Listens on an open port, however the caller reads it (in a loop, or in an event loop): Start
// sets the receiver to `baud` with 8 data bits, `parity` and one stop bit, unless it is set so
// already, and drops what came at the old speed; Take keeps what is read meanwhile, as LateBytes
// sorts it after a change of speed; Finish gives it, with the framing and parity errors the line
// counted meanwhile. Where the driver counts none but the line
// marks bad bytes in the data (Linux), the marks are taken out and counted instead: as framing
// errors without parity, as parity errors with it (framing errors are marked alike there). One
// PortListen serves a run of listens; a fresh one sets the speed at its first Start.
class PortListen {
 public:
  // The most one listen keeps.
  static constexpr std::size_t kMaxBytes = LineDetector::kKeptBytes;
  bool Start(SerialPort& port, int baud, int parity, std::string& why);
  void Take(std::span<const std::uint8_t> bytes);
  // Bytes arrived that the caller read for itself (the monitor, between detections).
  void Arrived();
  LineListen Finish(SerialPort& port);

 private:
  LineListen listen_;
  void Keep(std::span<const std::uint8_t> bytes, bool bad, LateBytes::Kind kind, double at);
  static double Now();

  int baud_ = 0, parity_ = 0;
  LateBytes late_;
  std::optional<double> first_at_;  // when the first byte kept arrived
  std::optional<SerialPort::LineErrors> errors_at_start_;
  bool marks_ = false;   // the line marks bad bytes
  int mark_state_ = 0;   // 1: after 0xFF, 2: after 0xFF 0x00
  unsigned long marked_ = 0;
};

// Listens to `port` as detection asks, through `listen`, for the time asked but never past
// `deadline`; when `stopped` says so, the listen fails with "прервано". The port's reads return at
// once (SetReadsReturnAtOnce); nothing is written to the line.
ListenAt PortListener(SerialPort& port, PortListen& listen, std::chrono::steady_clock::time_point deadline,
                      std::function<bool()> stopped);

// The start of a reading (UTF-8), `characters` at most, on one line: line ends as "⏎", other
// control characters as "·".
std::string OneLineReading(const std::string& reading, std::size_t characters);

}  // namespace qor::store
