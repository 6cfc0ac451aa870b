// A serial line bit by bit, for the line detection tests: a sender puts bytes on the line at its
// speed and framing (with the pauses a cash register leaves between lines), and a receiver samples
// the line at its own speed and framing as a UART does: it waits for a falling edge, checks the
// start bit at its middle, samples each data bit, the parity bit and the stop bits at their
// middles, and reports the byte with a framing error (a stop bit found low) or a parity error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qor::testing {

struct UartFraming {
  int dataBits = 8;  // 5 to 8
  int parity = 0;    // 0 none, 1 odd, 2 even
  int stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

// The line's level over time: high (idle) before the first change and after the last.
class UartLine {
 public:
  // Sends `bytes` at `baud` with `framing`; before byte i the line idles `pauseBits(i)` of the
  // sender's bit times (0: the byte follows the one before at once).
  // A sender whose clock is off sends at, say, 0.98 or 1.02 times `baud`.
  template <typename PauseBits>
  void Send(std::span<const std::uint8_t> bytes, double baud, const UartFraming& framing, const PauseBits& pauseBits) {
    const double bit = 1.0 / baud;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      now_ += pauseBits(i) * bit;
      Put(false, bit);  // start
      int ones = 0;
      for (int k = 0; k < framing.dataBits; ++k) {
        const bool one = (bytes[i] >> k) & 1;
        ones += one;
        Put(one, bit);
      }
      if (framing.parity == 1) Put(ones % 2 == 0, bit);  // odd: the ones, parity bit included, are odd
      if (framing.parity == 2) Put(ones % 2 == 1, bit);
      Put(true, bit * (framing.stopBits == 0 ? 1.0 : framing.stopBits == 1 ? 1.5 : 2.0));
    }
  }

  bool LevelAt(double t) const {
    // The last change at or before t.
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), t,
                                        [](double time, const Change& c) { return time < c.time; });
    return after == changes_.begin() ? true : std::prev(after)->high;
  }
  // The first falling edge after t, or a negative time when there is none.
  double FallAfter(double t) const {
    auto it = std::upper_bound(changes_.begin(), changes_.end(), t,
                               [](double time, const Change& c) { return time < c.time; });
    for (; it != changes_.end(); ++it) {
      if (!it->high) return it->time;
    }
    return -1;
  }
  double end() const { return now_; }
  // The line idles until `t` (when that is later than its end).
  void IdleUntil(double t) { now_ = std::max(now_, t); }

 private:
  struct Change {
    double time;
    bool high;
  };
  void Put(bool high, double duration) {
    if (high != level_) {
      changes_.push_back({now_, high});
      level_ = high;
    }
    now_ += duration;
  }

  std::vector<Change> changes_;
  double now_ = 0;
  bool level_ = true;
};

struct UartReceived {
  std::vector<std::uint8_t> bytes;
  std::vector<double> times;        // when each byte was complete: the middle of its stop bit
  std::vector<bool> framingErrors;  // each byte's
  std::vector<bool> parityErrors;   // each byte's
  unsigned long framing = 0, parity = 0;
};

// How a receiver goes on after a frame: it waits for the next falling edge, or (as a 16550 without
// break detection) it takes a stop bit found low as the next frame's start bit.
enum class AfterFrame { kWaitForEdge, kLowStopStarts };

// What a UART at `baud` with `framing` makes of the line. It notices a falling edge within a
// sixteenth of its bit time (here: half of that on average).
inline UartReceived Receive(const UartLine& line, int baud, const UartFraming& framing,
                            AfterFrame after = AfterFrame::kWaitForEdge) {
  UartReceived got;
  const double bit = 1.0 / baud;
  double t = -1, start = 0;
  bool chained = false;
  while (true) {
    if (!chained) {
      const double edge = line.FallAfter(t);
      if (edge < 0) break;
      start = edge + bit / 32;
      if (line.LevelAt(start + bit / 2)) {  // a glitch, not a start bit
        t = start + bit / 2;
        continue;
      }
    }
    double at = start + 1.5 * bit;
    unsigned byte = 0;
    int ones = 0;
    for (int k = 0; k < framing.dataBits; ++k, at += bit) {
      if (line.LevelAt(at)) {
        byte |= 1u << k;
        ++ones;
      }
    }
    bool parity_error = false;
    if (framing.parity != 0) {
      const bool p = line.LevelAt(at);
      parity_error = (ones + p) % 2 != (framing.parity == 1 ? 1 : 0);
      got.parity += parity_error;
      at += bit;
    }
    got.parityErrors.push_back(parity_error);
    bool framed = line.LevelAt(at);
    if (framing.stopBits != 0) framed = framed && line.LevelAt(at + (framing.stopBits == 1 ? 0.5 : 1.0) * bit);
    if (!framed) ++got.framing;
    got.framingErrors.push_back(!framed);
    got.bytes.push_back(static_cast<std::uint8_t>(byte));
    got.times.push_back(at);
    chained = after == AfterFrame::kLowStopStarts && !line.LevelAt(at) && at < line.end();
    if (chained) {
      start = at - bit / 2;  // the low stop bit's middle is the next start bit's
    } else {
      t = at;  // hunting for the next start bit begins in the middle of the stop bit
    }
  }
  return got;
}

// When a cash register sends: receipts back to back (continuous traffic), or one every `every`
// seconds from `first` on, `count` of them at most; its clock may be off its nominal speed.
struct TrafficPlan {
  double seconds = 30;  // how long the line is made for
  double first = 0;
  double every = 0;     // 0: continuous
  int count = 0;        // 0: as many as fit
  double clock = 1.0;   // 0.98: 2 % slow
};

// A cash register's line: `receipt` as the plan says at `baud` with `framing`, bytes of a line back
// to back and a pause of 40 to 100 bit times after each line end.
inline UartLine ReceiptTraffic(std::span<const std::uint8_t> receipt, int baud, const UartFraming& framing,
                               const TrafficPlan& plan) {
  UartLine line;
  std::size_t pauses = 0;
  const double rate = baud * plan.clock;
  const auto send = [&](std::span<const std::uint8_t> bytes) {
    line.Send(bytes, rate, framing, [&](std::size_t i) {
      return i > 0 && bytes[i - 1] == '\n' ? 40.0 + static_cast<double>(pauses++ % 7) * 10 : 0.0;
    });
  };
  if (plan.every <= 0) {
    std::vector<std::uint8_t> traffic;
    while (traffic.size() * 12.0 / baud < plan.seconds) traffic.insert(traffic.end(), receipt.begin(), receipt.end());
    line.IdleUntil(plan.first);
    send(traffic);
    return line;
  }
  for (int k = 0; plan.count == 0 || k < plan.count; ++k) {
    const double at = plan.first + k * plan.every;
    if (at >= plan.seconds) break;
    line.IdleUntil(at);
    send(receipt);
  }
  line.IdleUntil(plan.seconds);
  return line;
}

inline UartLine ReceiptTraffic(std::span<const std::uint8_t> receipt, int baud, const UartFraming& framing,
                               double seconds) {
  return ReceiptTraffic(receipt, baud, framing, TrafficPlan{seconds});
}

// The far end of a line as receivers at several speeds take it, handed out as the line's time goes
// on: what a UART at the speed (and parity) a program has set would have completed since the last
// time asked. Receivers have 8 data bits, one stop bit and no parity, and with `evenParity` also
// even parity.
//
// Between the UART and the program sits a USB adapter with a latency timer of `latency` seconds:
// it holds what its receiver takes for that long before handing it on, so each byte arrives
// `latency` after its stop bit. When the program changes the speed, what the adapter holds (what
// the old receiver took during the last `latency` seconds) stays in it past the program's flush
// and arrives in one piece `latency` after the change, with no error marks; the new receiver's
// bytes follow it. With no latency, each byte arrives at its stop bit.
class UartFarEnd {
 public:
  UartFarEnd(const UartLine& line, std::span<const int> speeds, AfterFrame after = AfterFrame::kWaitForEdge,
             double latency = 0, bool evenParity = false)
      : latency_(latency) {
    for (const int speed : speeds) {
      heard_[{speed, 0}] = Receive(line, speed, UartFraming{}, after);
      if (evenParity) heard_[{speed, 2}] = Receive(line, speed, UartFraming{8, 2, 0}, after);
    }
  }
  struct Delivery {
    std::vector<std::uint8_t> bytes;
    std::vector<double> times;  // when each arrived
    // Each byte's errors as the adapter marks them (none on a byte held over a change), and
    // whether it was taken at a speed before the last change and held over it.
    std::vector<bool> framing, parity, isHeld;
  };
  // What arrived after the last call and up to `now` (seconds of the line's time) for a program
  // whose receiver is at `speed` with `parity` since the last call; nothing from a receiver not
  // modelled.
  Delivery Take(int speed, int parity, double now) {
    const Receiver receiver{speed, parity};
    if (periods_.empty() || periods_.back().receiver != receiver) {
      if (!periods_.empty()) periods_.back().end = until_;
      periods_.push_back({receiver, until_, kOpen});
    }
    Delivery got;
    // Only the periods whose bytes can still arrive: those that ended less than `latency` ago.
    while (periods_.size() > 1 && periods_.front().end + latency_ < until_) periods_.erase(periods_.begin());
    for (const Period& period : periods_) Collect(period, until_, now, got);
    until_ = now;
    return got;
  }
  Delivery Take(int speed, double now) { return Take(speed, 0, now); }
  std::vector<std::uint8_t> Due(int speed, double now) { return Take(speed, now).bytes; }
  const UartReceived& heard(int speed, int parity = 0) const { return heard_.at({speed, parity}); }

 private:
  using Receiver = std::pair<int, int>;  // speed, parity
  static constexpr double kOpen = 1e300;
  struct Period {
    Receiver receiver;
    double start, end;  // the receiver was set from start to end
  };
  // The bytes of `period`'s receiver that arrive within (from, to].
  void Collect(const Period& period, double from, double to, Delivery& got) const {
    const auto heard = heard_.find(period.receiver);
    if (heard == heard_.end()) return;
    const auto& times = heard->second.times;
    const double held_from = period.end - latency_;  // taken after this, held over the change
    // Bytes taken up to `from - latency` arrived before `from`, unless held over the change.
    double skip = std::max(period.start, from - latency_);
    if (period.end != kOpen) skip = std::max(period.start, std::min(skip, held_from));
    for (auto t = std::upper_bound(times.begin(), times.end(), skip); t != times.end() && *t <= period.end; ++t) {
      const bool held = period.end != kOpen && *t > held_from;
      const double arrives = held ? period.end + latency_ : *t + latency_;
      if (arrives <= from) continue;
      if (arrives > to) break;
      const auto i = static_cast<std::size_t>(t - times.begin());
      got.bytes.push_back(heard->second.bytes[i]);
      got.times.push_back(arrives);
      got.isHeld.push_back(held);
      got.framing.push_back(!held && heard->second.framingErrors[i]);
      got.parity.push_back(!held && heard->second.parityErrors[i]);
    }
  }

  std::map<Receiver, UartReceived> heard_;
  double latency_;
  double until_ = -1;
  std::vector<Period> periods_;
};

}  // namespace qor::testing
