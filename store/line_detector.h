// The detector's plan: which receiver listens next, for how long, and when detection is over,
// following bursts of traffic rather than the clock; and the result it comes to (Detection).
// It reads no port itself: its caller listens (DetectLine through a ListenAt, or the monitor).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/late_bytes.h"
#include "store/line_reading.h"

namespace qor::store {

// The speeds a listen is made at, slowest first.
inline constexpr int kDetectBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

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
  // The slower speed that what the fastest receiver took points to (line_speed.h), while it has not
  // been heard enough to be judged; 0 when the fastest receiver took too little, or that speed was
  // judged. Where nothing read as text (a receipt too short to be heard at its own speed once the
  // fastest receiver had heard it), the speed to hear the next receipt at.
  int likelyBaud = 0;
  double secondsListened = 0;
  std::string error;                  // when the port failed
};

// Whether the first reading reads as text at all: below this score the traffic is noise.
bool Readable(const Detection& found);

// Bytes at one speed that are enough to judge it; a burst heard whole by one receiver judges its
// speed however short (a register that sends item by item sends lines of 20 bytes).
inline constexpr std::size_t kJudgeBytes = 48;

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

}  // namespace qor::store
