// Line detection run against a model line in the line's own time: a port whose listens take what
// receivers of the UART model would have taken at the speeds detection sets, behind a USB adapter
// that holds what it takes (UartFarEnd), read as store::PortListener reads a real port: the
// receiver set and the input dropped at a change, then a read every 5 ms, sorted by
// store::LateBytes as store::PortListen sorts them. On a busy machine each read comes late.
#pragma once

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/line_detect.h"
#include "tests/support/uart_model.h"

namespace qor::testing {

class ModelPort {
 public:
  // `countsErrors`: the port reports framing errors (a UART), or not (a pseudo-terminal). The
  // adapter's latency timer is `latency` seconds; with `tellsLatency` the port tells it (as an
  // FTDI adapter does in sysfs), and settle() is what the program makes of it, else the settling
  // time for a port that does not tell. `load`: on a machine this busy, each read and the end of
  // each listen come up to that many seconds late.
  explicit ModelPort(const UartLine& line, AfterFrame after = AfterFrame::kWaitForEdge, bool countsErrors = false,
                     double latency = 0.016, bool tellsLatency = false, double load = 0, unsigned seed = 1)
      : far_end_(line, store::kDetectBauds, after, latency, /*evenParity=*/countsErrors),
        counts_errors_(countsErrors),
        load_(load),
        random_(seed),
        late_(store::LateBytes::SettleFor(tellsLatency ? std::optional<double>(latency) : std::nullopt)) {}

  store::ListenAt Listener() {
    return [this](int baud, int parity, double seconds, std::string&) -> std::optional<store::LineListen> {
      speeds.push_back(baud);
      parities.push_back(parity);
      if (baud != speed_ || parity != parity_) {
        Arrive(now_);       // what came at the old speed reached the host before the change,
        buffer_.clear();    // and the program drops it
        speed_ = baud;
        parity_ = parity;
        late_.Switched(now_);
        last_read_ = now_;
      }
      store::LineListen listen{baud, {}, std::nullopt, parity, std::nullopt};
      unsigned long framing = 0, parity_errors = 0;
      std::optional<double> first;
      const double end = now_ + seconds;
      // The listen reads until its time is over, sleeping 5 ms after each read that finds nothing,
      // and once more when it is over.
      for (double read = now_;; read += 0.005 + Late()) {
        Arrive(read);
        const bool last = read >= end;
        if (last) now_ = read;
        if (buffer_.empty()) {
          last_read_ = read;
          if (last) break;
          continue;
        }
        const store::LateBytes::Kind kind = late_.Classify(last_read_, read);
        last_read_ = read;
        late_.Arrived(read);
        for (const Byte& b : buffer_) {
          if (kind == store::LateBytes::Kind::kDropped) continue;
          listen.unsettled += kind == store::LateBytes::Kind::kUnsettled;
          if (!first) first = read;
          listen.span = read - *first;
          listen.bytes.push_back(b.value);
          framing += b.framingError;
          parity_errors += b.parityError;
          held += b.held && kind == store::LateBytes::Kind::kSettled;
        }
        buffer_.clear();
        if (last) break;
      }
      if (counts_errors_) {
        listen.framingErrors = framing;
        listen.parityErrors = parity_errors;
      }
      return listen;
    };
  }
  double now() const { return now_; }
  double settle() const { return late_.settle(); }

  std::vector<int> speeds;    // listened at, in order
  std::vector<int> parities;  // the receiver's parity at each of them
  std::size_t held = 0;       // bytes of a speed before that the program took for settled ones

 private:
  struct Byte {
    std::uint8_t value;
    bool framingError, parityError, held;
  };
  // What the adapter handed on up to `at` reaches the host's buffer.
  void Arrive(double at) {
    const UartFarEnd::Delivery got = far_end_.Take(speed_, parity_, at);
    for (std::size_t i = 0; i < got.bytes.size(); ++i) {
      buffer_.push_back({got.bytes[i], got.framing[i], got.parity[i], got.isHeld[i]});
    }
  }
  double Late() { return load_ > 0 ? std::uniform_real_distribution<double>(0, load_)(random_) : 0.0; }

  UartFarEnd far_end_;
  bool counts_errors_;
  double load_;
  std::mt19937 random_;
  double now_ = 0, last_read_ = 0;
  int speed_ = 0, parity_ = 0;
  std::vector<Byte> buffer_;
  store::LateBytes late_;
};

}  // namespace qor::testing
