// Line detection run against a model line in the line's own time: a port whose listens take what
// receivers of the UART model would have taken at the speeds detection sets, with what a real
// port adds (the adapter's late bytes after a switch) and what the program does about it (the
// bytes of the settling time after a switch are not counted, as store::PortListen does).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/line_detect.h"
#include "tests/support/uart_model.h"

namespace qor::testing {

class ModelPort {
 public:
  // `countsErrors`: the port reports framing errors (a UART), or not (a pseudo-terminal).
  explicit ModelPort(const UartLine& line, AfterFrame after = AfterFrame::kWaitForEdge, bool countsErrors = false,
                     double late = 0.016)
      : far_end_(line, store::kDetectBauds, after, late, /*evenParity=*/countsErrors), counts_errors_(countsErrors) {}

  store::ListenAt Listener() {
    return [this](int baud, int parity, double seconds, std::string&) -> std::optional<store::LineListen> {
      speeds.push_back(baud);
      parities.push_back(parity);
      const double end = now_ + seconds;
      if (baud != speed_ || parity != parity_) {
        speed_ = baud;
        parity_ = parity;
        const double settled = std::min(end, now_ + std::chrono::duration<double>(store::PortListen::kSettle).count());
        far_end_.Take(baud, parity, settled);  // what arrives while the line settles is dropped
      }
      const UartFarEnd::Delivery got = far_end_.Take(baud, parity, end);
      now_ = end;
      store::LineListen listen{baud, got.bytes, std::nullopt, parity, std::nullopt};
      if (counts_errors_) {
        listen.framingErrors = got.framingErrors;
        listen.parityErrors = got.parityErrors;
      }
      return listen;
    };
  }
  double now() const { return now_; }

  std::vector<int> speeds;    // listened at, in order
  std::vector<int> parities;  // the receiver's parity at each of them

 private:
  UartFarEnd far_end_;
  bool counts_errors_;
  double now_ = 0;
  int speed_ = 0, parity_ = 0;
};

}  // namespace qor::testing
