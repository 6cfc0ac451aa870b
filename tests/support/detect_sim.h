// Line detection run against a model line in the line's own time: a port whose listens take what
// receivers of the UART model would have taken at the speeds detection sets, with what a real
// port adds (the adapter's late bytes after a switch) and what the program does about it (what
// arrives after a switch is sorted by store::LateBytes, as store::PortListen does).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/line_detect.h"
#include "tests/support/uart_model.h"

namespace qor::testing {

class ModelPort {
 public:
  // `countsErrors`: the port reports framing errors (a UART), or not (a pseudo-terminal). The
  // adapter hands on the old speed's bytes `late` seconds after a switch; with `tellsLate` the port
  // tells that delay (as an FTDI adapter does in sysfs), and settle() is what the program makes of
  // it, else the settling time for a port that does not tell.
  explicit ModelPort(const UartLine& line, AfterFrame after = AfterFrame::kWaitForEdge, bool countsErrors = false,
                     double late = 0.016, bool tellsLate = false)
      : far_end_(line, store::kDetectBauds, after, late, /*evenParity=*/countsErrors),
        counts_errors_(countsErrors),
        late_(store::LateBytes::SettleFor(tellsLate ? std::optional<double>(late) : std::nullopt)) {}

  store::ListenAt Listener() {
    return [this](int baud, int parity, double seconds, std::string&) -> std::optional<store::LineListen> {
      speeds.push_back(baud);
      parities.push_back(parity);
      const double end = now_ + seconds;
      if (baud != speed_ || parity != parity_) {
        speed_ = baud;
        parity_ = parity;
        late_.Switched(now_);
      }
      const UartFarEnd::Delivery got = far_end_.Take(baud, parity, end);
      now_ = end;
      store::LineListen listen{baud, {}, std::nullopt, parity, std::nullopt};
      unsigned long framing = 0, parity_errors = 0;
      double first = 0;
      for (std::size_t i = 0; i < got.bytes.size(); ++i) {
        const store::LateBytes::Kind kind = late_.Classify(got.times[i]);
        late_.Arrived(got.times[i]);
        if (kind == store::LateBytes::Kind::kDropped) continue;
        listen.unsettled += kind == store::LateBytes::Kind::kUnsettled;
        if (listen.bytes.empty()) first = got.times[i];
        listen.span = got.times[i] - first;
        listen.bytes.push_back(got.bytes[i]);
      }
      // The errors of the bytes kept, in their share.
      if (!got.bytes.empty()) {
        const double share = static_cast<double>(listen.bytes.size()) / static_cast<double>(got.bytes.size());
        framing = static_cast<unsigned long>(share * static_cast<double>(got.framingErrors) + 0.5);
        parity_errors = static_cast<unsigned long>(share * static_cast<double>(got.parityErrors) + 0.5);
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

 private:
  UartFarEnd far_end_;
  bool counts_errors_;
  double now_ = 0;
  int speed_ = 0, parity_ = 0;
  store::LateBytes late_;
};

}  // namespace qor::testing
