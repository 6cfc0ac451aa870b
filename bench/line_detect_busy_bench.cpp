// Line detection in real time through the serial layer, as on a recorder whose cores are busy
// encoding video: a cash register behind a pseudo-terminal (the UART model at the speed the
// program sets) prints a receipt every few seconds, and detection listens through SerialPort and
// PortListen as --detect-line does. The grid runs twice: on idle cores, and with two threads per
// core spinning beside it. A pseudo-terminal carries no parity and counts no errors, so the
// framings here are those an 8N1 receiver tells apart from the bytes alone.
// Run: build/release/bench/line_detect_busy_bench [--quick] [--trace] [--late SECONDS] [SPEED...]
// (--quick: four speeds; --late: the adapter's latency timer, which the port does not tell, 0 by
// default; --trace: each listen as it ends; SPEEDs: only those)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "store/line_detect.h"
#include "tests/support/cash_register.h"
#include "tests/support/pty.h"
#include "tests/support/receipts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uart_model.h"

using namespace qor;
using namespace qor::testing;

namespace {

bool g_trace = false;  // --trace: every listen

struct Outcome {
  bool speedRight = false, allRight = false, certain = false;
  int bursts = 0;
  double seconds = 0;
};

Outcome DetectOnce(int baud, const UartFraming& framing, const char* framing_name, Content content,
                   const char* page, unsigned seed, double every, double late) {
  TempDir dir;
  PtyLine pty(dir.path());
  TrafficPlan plan;
  plan.seconds = 60;
  plan.first = 0.5 + (seed % 7) * 0.3;
  plan.every = every;
  CashRegister cash_register(pty, baud, framing, ReceiptBytes(content, Page(page), seed, 1000), plan, late);
  SerialPort port;
  std::string why;
  if (!port.Open("com1", {dir / "dev", dir / "sys", dir / "dosdevices"}, why, SerialPort::Access::kReadOnly) ||
      !port.SetReadsReturnAtOnce(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
  }
  constexpr double kSeconds = 30;
  store::PortListen listen;
  const auto start = std::chrono::steady_clock::now();
  const store::ListenAt listener = store::PortListener(port, listen, start + std::chrono::seconds(31), [] { return false; });
  const store::Detection found = store::DetectLine(
      [&](int speed, int parity, double seconds, std::string& why) {
        auto got = listener(speed, parity, seconds, why);
        if (g_trace && got) {
          std::printf("    %.3f s: %d/%d %.3f s: %zu bytes, %zu unsettled\n",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), speed, parity,
                      seconds, got->bytes.size(), got->unsettled);
        }
        return got;
      },
      kSeconds);
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.bursts = found.bursts;
  outcome.certain = found.certain;
  if (!found.ranked.empty()) {
    const store::LineCandidate& first = found.ranked.front();
    outcome.speedRight = first.line.baud == baud;
    outcome.allRight = outcome.speedRight && first.line.dataBits == framing.dataBits &&
                       (framing.dataBits == 8 || first.line.parity == framing.parity) &&
                       (!IsRussian(content) || first.page->iconvName == std::string(page));
  }
  std::printf("  %6d %s %-8s %-6s: %s %s, %d receipts, %.1f s\n", baud, framing_name, ContentName(content), page,
              outcome.allRight ? "right" : "WRONG", outcome.certain ? "certain" : "uncertain", outcome.bursts,
              outcome.seconds);
  std::fflush(stdout);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  double late = 0;
  std::vector<int> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      g_trace = true;
    } else if (std::strcmp(argv[i], "--late") == 0 && i + 1 < argc) {
      late = std::atof(argv[++i]);
    } else {
      only.push_back(std::atoi(argv[i]));
    }
  }
  const struct {
    const char* name;
    UartFraming framing;
  } framings[] = {{"8N1", {8, 0, 0}}, {"7E1", {7, 2, 0}}};
  const std::vector<int> speeds = !only.empty() ? only
                                  : quick         ? std::vector<int>{1200, 9600, 38400, 115200}
                                                  : std::vector<int>(std::begin(store::kDetectBauds), std::end(store::kDetectBauds));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%-28s %5s %7s %7s %7s %7s %8s\n", "", "cases", "speed", "all", "wrong!", "med.rc", "med.s");
  for (const unsigned busy : {0u, 2u * cores}) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < busy; ++i) {
      spinners.emplace_back([&stop] {
        volatile unsigned long sink = 0;
        while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
      });
    }
    int cases = 0, speed = 0, all = 0, wrong_certain = 0;
    std::vector<int> receipts;
    std::vector<double> seconds;
    unsigned seed = 100;
    for (const int baud : speeds) {
      for (const auto& f : framings) {
        for (const Content content : {Content::kRussian, Content::kDigits}) {
          if (f.framing.dataBits == 7 && IsRussian(content)) continue;
          const char* page = IsRussian(content) ? (baud % 3 == 0 ? "CP866" : "CP1251") : "ASCII";
          const Outcome o = DetectOnce(baud, f.framing, f.name, content, page, ++seed, 4, late);
          ++cases;
          speed += o.speedRight;
          all += o.allRight;
          wrong_certain += o.certain && !o.allRight;
          if (o.allRight && o.certain) {
            receipts.push_back(o.bursts);
            seconds.push_back(o.seconds);
          }
        }
      }
    }
    stop = true;
    for (std::thread& t : spinners) t.join();
    std::sort(receipts.begin(), receipts.end());
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-28s %5d %6.1f%% %6.1f%% %7d %7d %8.1f\n",
                busy ? (std::to_string(busy) + " busy threads, receipt/4 s").c_str() : "idle cores, receipt/4 s", cases,
                100.0 * speed / cases, 100.0 * all / cases, wrong_certain, receipts.empty() ? 0 : receipts[receipts.size() / 2],
                seconds.empty() ? 0.0 : seconds[seconds.size() / 2]);
  }
  return 0;
}
