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
  template <typename PauseBits>
  void Send(std::span<const std::uint8_t> bytes, int baud, const UartFraming& framing, const PauseBits& pauseBits) {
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
  std::vector<double> times;  // when each byte was complete: the middle of its stop bit
  unsigned long framing = 0, parity = 0;
};

// What a UART at `baud` with `framing` makes of the line. It notices a falling edge within a
// sixteenth of its bit time (here: half of that on average).
inline UartReceived Receive(const UartLine& line, int baud, const UartFraming& framing) {
  UartReceived got;
  const double bit = 1.0 / baud;
  double t = -1;
  while (true) {
    const double edge = line.FallAfter(t);
    if (edge < 0) break;
    const double start = edge + bit / 32;
    if (line.LevelAt(start + bit / 2)) {  // a glitch, not a start bit
      t = start + bit / 2;
      continue;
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
    if (framing.parity != 0) {
      const bool p = line.LevelAt(at);
      if ((ones + p) % 2 != (framing.parity == 1 ? 1 : 0)) ++got.parity;
      at += bit;
    }
    bool framed = line.LevelAt(at);
    if (framing.stopBits != 0) framed = framed && line.LevelAt(at + (framing.stopBits == 1 ? 0.5 : 1.0) * bit);
    if (!framed) ++got.framing;
    got.bytes.push_back(static_cast<std::uint8_t>(byte));
    got.times.push_back(at);
    t = at;  // hunting for the next start bit begins in the middle of the stop bit
  }
  return got;
}

// A cash register's line: `receipt` over and over for `seconds` at `baud` with `framing`, bytes of
// a line back to back and a pause of 40 to 100 bit times after each line end.
inline UartLine ReceiptTraffic(std::span<const std::uint8_t> receipt, int baud, const UartFraming& framing,
                               double seconds) {
  std::vector<std::uint8_t> traffic;
  while (traffic.size() * 12.0 / baud < seconds) traffic.insert(traffic.end(), receipt.begin(), receipt.end());
  UartLine line;
  std::size_t pauses = 0;
  line.Send(traffic, baud, framing, [&](std::size_t i) {
    return i > 0 && traffic[i - 1] == '\n' ? 40.0 + static_cast<double>(pauses++ % 7) * 10 : 0.0;
  });
  return line;
}

// The far end of a line as receivers at several speeds take it, handed out as the line's time goes
// on: what a UART at the speed a program has set would have completed since the last time asked.
class UartFarEnd {
 public:
  UartFarEnd(const UartLine& line, std::span<const int> speeds) {
    for (const int speed : speeds) heard_[speed] = Receive(line, speed, UartFraming{});
  }
  // The bytes completed after the last call and up to `now` (seconds of the line's time) for a
  // receiver at `speed`; nothing for a speed not heard.
  std::vector<std::uint8_t> Due(int speed, double now) {
    std::vector<std::uint8_t> bytes;
    const auto heard = heard_.find(speed);
    if (heard != heard_.end()) {
      const auto& times = heard->second.times;
      for (auto t = std::upper_bound(times.begin(), times.end(), until_); t != times.end() && *t <= now; ++t) {
        bytes.push_back(heard->second.bytes[static_cast<std::size_t>(t - times.begin())]);
      }
    }
    until_ = now;
    return bytes;
  }
  const UartReceived& heard(int speed) const { return heard_.at(speed); }

 private:
  std::map<int, UartReceived> heard_;
  double until_ = -1;
};

}  // namespace qor::testing
