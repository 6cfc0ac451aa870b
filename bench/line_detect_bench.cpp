// How long line detection listens before it answers, for every speed and framing the parameter
// dialog offers, with a cash register sending receipts at the true rate, heard by a UART that
// reports framing errors and by a pseudo-terminal that does not. Time is the line's own (the
// listens are simulated bit by bit), so the figures are what a real port would take.
// Run: build/release/bench/line_detect_bench
#include <cstdio>
#include <string>

#include "store/line_detect.h"
#include "tests/support/receipts.h"
#include "tests/support/uart_model.h"

using namespace qor;
using namespace qor::testing;

int main() {
  const struct {
    const char* name;
    UartFraming framing;
  } framings[] = {{"8N1", {8, 0, 0}}, {"8N2", {8, 0, 2}}, {"8E1", {8, 2, 0}}, {"8O1", {8, 1, 0}},
                  {"7E1", {7, 2, 0}}, {"7O1", {7, 1, 0}}, {"7N2", {7, 0, 2}}};
  std::printf("%-7s %-4s %-7s %-5s %8s %6s %s\n", "baud", "line", "page", "port", "seconds", "right", "answer");
  double worst = 0;
  int right_count = 0, all = 0;
  for (const int baud : store::kDetectBauds) {
    for (const auto& f : framings) {
      const char* page_name = f.framing.dataBits == 7 ? "ASCII" : (baud / 1200) % 3 == 0 ? "CP866" : (baud / 1200) % 3 == 1 ? "KOI8-R" : "CP1251";
      const std::string text = Receipt(std::string_view(page_name) != "ASCII", static_cast<unsigned>(baud), 300);
      const UartLine line = ReceiptTraffic(Encode(text, Page(page_name)), baud, f.framing, 12);
      for (const bool uart : {true, false}) {
        UartFarEnd far_end(line, store::kDetectBauds);
        double now = 0;  // the line's time
        const store::ListenAt listen = [&](int speed, double seconds, std::string&) -> std::optional<store::LineListen> {
          far_end.Due(speed, now);  // what came before this listen is not heard
          now += seconds;
          store::LineListen l{speed, far_end.Due(speed, now), std::nullopt};
          // The framing errors of this slice: the line's share of them for the bytes it took.
          if (uart) {
            const UartReceived& all = far_end.heard(speed);
            l.framingErrors = static_cast<unsigned long>(static_cast<double>(all.framing) * static_cast<double>(l.bytes.size()) /
                                                         std::max<double>(1, static_cast<double>(all.bytes.size())));
          }
          return l;
        };
        const store::Detection found = store::DetectLine(listen, 10);
        bool right = !found.ranked.empty();
        std::string answer = "nothing";
        if (right) {
          const auto& first = found.ranked.front();
          right = first.line.baud == baud && first.line.dataBits == f.framing.dataBits &&
                  (first.page->iconvName == page_name || std::string_view(page_name) == "ASCII");
          if (uart || f.framing.dataBits == 7) right = right && first.line.parity == f.framing.parity;
          answer = std::to_string(first.line.baud) + " " + std::to_string(first.line.dataBits) + "/" +
                   std::to_string(first.line.parity) + " " + std::string(first.page->iconvName);
        }
        std::printf("%-7d %-4s %-7s %-5s %8.2f %6s %s\n", baud, f.name, page_name, uart ? "uart" : "pty",
                    found.secondsListened, right ? "yes" : "NO", answer.c_str());
        worst = std::max(worst, found.secondsListened);
        right_count += right;
        ++all;
      }
    }
  }
  std::printf("right %d of %d; longest listen %.2f s\n", right_count, all, worst);
  return 0;
}
