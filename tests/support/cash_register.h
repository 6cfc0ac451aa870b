// A cash register on a pseudo-terminal's far end, for the tests of line detection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "store/line_detect.h"
#include "tests/support/pty.h"
#include "tests/support/uart_model.h"

namespace qor::testing {

// The far end of a pseudo-terminal as a cash register behind a UART: a sender at its true speed
// and framing, and what a UART at the speed the program has set on the terminal would take from
// it, written as it would arrive. Linux keeps the speed a program sets on a pseudo-terminal (not
// its data bits or parity), so the speed is read from the terminal as the program goes.
class CashRegister {
 public:
  CashRegister(PtyLine& pty, int baud, const UartFraming& framing, const std::vector<std::uint8_t>& receipt)
      : CashRegister(pty, baud, framing, receipt, TrafficPlan{30}) {}
  // Receipts as `plan` says (one every so many seconds, or back to back), behind a USB adapter
  // whose latency timer is `latency` seconds (UartFarEnd).
  CashRegister(PtyLine& pty, int baud, const UartFraming& framing, const std::vector<std::uint8_t>& receipt,
               const TrafficPlan& plan, double latency = 0)
      : pty_(pty), far_end_(ReceiptTraffic(receipt, baud, framing, plan), store::kDetectBauds, AfterFrame::kWaitForEdge, latency) {
    thread_ = std::thread([this] { Run(); });
  }
  ~CashRegister() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::vector<std::uint8_t> bytes = far_end_.Due(TerminalBaud(pty_.Settings()), now);
      pty_.Write(std::string(bytes.begin(), bytes.end()));
    }
  }

  PtyLine& pty_;
  UartFarEnd far_end_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qor::testing
