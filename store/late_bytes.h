// Late bytes: what a port hands on after a change of speed that it took at the speed before, and
// how long after the change it may do so. Times only; the port itself is heard in port_listen.h.
#pragma once

#include <algorithm>
#include <optional>

namespace qor::store {

// Whether what arrives after a change of speed can be what the port took at the speed before. A
// USB adapter holds what it takes for its latency timer (16 ms on common chips, 255 ms at most)
// before handing it on, and what it holds at a change of speed stays in it past the program's
// flush: it arrives in one piece up to that delay after the change, with no error marks. Where the
// port tells that delay (SerialPort::HandOnDelay), the settling time is the delay and a little
// more; where it does not, kLate, which covers timers up to 100 ms. So:
// - what arrives until the settling time is over is unsettled: it may be the old speed's, even
//   after a change made while the line looked quiet (the adapter may hold a burst just begun);
// - after a change made while bytes were arriving, what arrives within kDrop (or the settling
//   time, when shorter) is dropped.
// A program learns that bytes arrived only when it reads them: a read that brings bytes says they
// arrived after the read before it, so they are sorted by that earlier time, which a busy machine
// may leave well behind. Times are seconds on any one clock.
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
  // Bytes that a read at `to` brought, which arrived after `from` (the read before it, or the
  // change of speed).
  Kind Classify(double from, double to) const {
    if (from >= switched_ + settle_) return Kind::kSettled;
    return busy_ && to < switched_ + std::min(kDrop, settle_) ? Kind::kDropped : Kind::kUnsettled;
  }
  void Arrived(double at) { last_ = at; }

 private:
  double settle_;
  std::optional<double> last_;  // a line whose past is not known counts as busy at its first change
  double switched_ = 0;
  bool busy_ = true;
};

}  // namespace qor::store
