// How well line detection does on what cash registers send: every speed and framing the parameter
// dialog offers, several kinds of receipt, traffic that is continuous, a receipt every 10 or 60
// seconds, or one test receipt, heard by two kinds of UART (one that waits for a falling edge
// after a frame, one that takes a low stop bit as the next start bit), with the sender's clock
// up to 2 % off, a flipped bit now and then, and the adapter's late bytes after each switch. Time
// is the line's own (the listens are simulated bit by bit), so the figures are what a real port
// would take.
// Run: build/release/bench/line_detect_bench [--cases] [NAME...]
// (--cases prints every case; NAMEs keep the cases of those receivers, speeds, framings, contents
// or traffic kinds, as the table names them: "16550 8E1" runs that receiver's 8E1 cases)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "store/line_detect.h"
#include "tests/support/detect_sim.h"
#include "tests/support/receipts.h"
#include "tests/support/uart_model.h"

using namespace qor;
using namespace qor::testing;

namespace {

struct Framing {
  const char* name;
  UartFraming framing;
};
const Framing kFramings[] = {{"8N1", {8, 0, 0}}, {"8N2", {8, 0, 2}}, {"8E1", {8, 2, 0}}, {"8O1", {8, 1, 0}},
                             {"7E1", {7, 2, 0}}, {"7O1", {7, 1, 0}}, {"7N2", {7, 0, 2}}};

struct Traffic {
  const char* name;
  double every;  // 0: continuous
  int count;
  double seconds;  // detection's budget
};
const Traffic kTraffic[] = {{"continuous", 0, 0, 10}, {"every 10 s", 10, 0, 40}, {"every 60 s", 60, 0, 200},
                            {"one receipt", 30, 1, 30}};

struct Tally {
  int cases = 0, speed = 0, speedFirstReceipt = 0, firstReceiptCases = 0, all = 0, allCases = 0;
  int confidentWrong = 0, uncertain = 0;
  std::vector<int> receipts;  // to a right answer
  void Add(const Tally& o) {
    cases += o.cases, speed += o.speed, speedFirstReceipt += o.speedFirstReceipt;
    firstReceiptCases += o.firstReceiptCases, all += o.all, allCases += o.allCases;
    confidentWrong += o.confidentWrong, uncertain += o.uncertain;
    receipts.insert(receipts.end(), o.receipts.begin(), o.receipts.end());
  }
};

double Percent(int part, int whole) { return whole ? 100.0 * part / whole : 100.0; }

void Print(const std::string& name, Tally t) {
  std::sort(t.receipts.begin(), t.receipts.end());
  const int median = t.receipts.empty() ? 0 : t.receipts[t.receipts.size() / 2];
  const int most = t.receipts.empty() ? 0 : t.receipts.back();
  std::printf("%-22s %5d %7.1f%% %8.1f%% %8.1f%% %6d %6d %6d %6d\n", name.c_str(), t.cases, Percent(t.speed, t.cases),
              Percent(t.speedFirstReceipt, t.firstReceiptCases), Percent(t.all, t.allCases), t.confidentWrong,
              t.uncertain, median, most);
}

}  // namespace

int main(int argc, char** argv) {
  bool each = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cases") == 0) {
      each = true;
    } else {
      only.emplace_back(argv[i]);
    }
  }
  const auto kept = [&](const std::string& receiver, int baud, const char* framing, const char* content,
                        const char* traffic) {
    return std::all_of(only.begin(), only.end(), [&](const std::string& name) {
      const bool receiver_name = name == "edge" || name == "16550";
      const bool speed_name = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
      const bool framing_name = name.size() == 3 && (name[0] == '7' || name[0] == '8');
      if (receiver_name) return receiver == name;
      if (speed_name) return std::to_string(baud) == name;
      if (framing_name) return name == framing;
      return name == content || name == traffic;
    });
  };
  const Content contents[] = {Content::kRussian, Content::kLatin, Content::kEscPos, Content::kDigits,
                              Content::kShortLines};
  const char* const pages[] = {"CP866", "CP1251", "KOI8-R"};
  std::map<std::string, Tally> by;
  Tally total;
  unsigned seed = 0;
  for (const AfterFrame after : {AfterFrame::kWaitForEdge, AfterFrame::kLowStopStarts}) {
    for (const int baud : store::kDetectBauds) {
      for (const Framing& f : kFramings) {
        for (const Content content : contents) {
          if (f.framing.dataBits == 7 && IsRussian(content)) continue;  // Cyrillic needs the eighth bit
          for (const Traffic& traffic : kTraffic) {
            ++seed;
            const std::string receiver = after == AfterFrame::kWaitForEdge ? "edge" : "16550";
            if (!kept(receiver, baud, f.name, ContentName(content), traffic.name)) continue;
            std::mt19937 random(seed);  // each case's own, so that a part of the grid runs as in the whole
            const char* page_name = IsRussian(content) ? pages[seed % 3] : "ASCII";
            std::vector<std::uint8_t> receipt = ReceiptBytes(content, Page(page_name), seed, 1000);
            // A flipped bit in one byte of 300.
            for (std::size_t i = random() % 300; i < receipt.size(); i += 300) receipt[i] ^= 1u << (random() % 7);
            TrafficPlan plan;
            plan.seconds = traffic.seconds + 1;
            plan.first = std::uniform_real_distribution<double>(0.1, 3.0)(random);
            plan.every = traffic.every;
            plan.count = traffic.count;
            plan.clock = std::uniform_real_distribution<double>(0.98, 1.02)(random);
            const UartLine line = ReceiptTraffic(receipt, baud, f.framing, plan);
            ModelPort port(line, after, /*countsErrors=*/true);
            const store::Detection found = store::DetectLine(port.Listener(), traffic.seconds);

            Tally t;
            t.cases = 1;
            const bool has_first = !found.ranked.empty();
            const store::LineCandidate* first = has_first ? &found.ranked.front() : nullptr;
            const bool speed_right = first && first->line.baud == baud;
            const bool framing_right =
                speed_right && first->line.dataBits == f.framing.dataBits && first->line.parity == f.framing.parity;
            const bool page_told = IsRussian(content);
            const bool all_right = framing_right && (!page_told || first->page->iconvName == page_name);
            t.speed = speed_right;
            if (traffic.count == 1) {
              t.firstReceiptCases = 1;
              t.speedFirstReceipt = speed_right;
            }
            if (page_told) {
              t.allCases = 1;
              t.all = all_right;
            }
            t.confidentWrong = found.certain && !all_right;
            t.uncertain = !found.certain;
            if (all_right && found.certain) t.receipts.push_back(found.bursts);
            const std::string kinds[] = {"receiver " + receiver,
                                         std::to_string(baud), f.name, ContentName(content), traffic.name};
            for (const std::string& kind : kinds) by[kind].Add(t);
            total.Add(t);
            if (each || (found.certain && !all_right)) {
              std::printf("%s %d %s %s %s %s: %s %d %d/%d %s %.2f bursts %d %.1f s%s\n", kinds[0].c_str(), baud, f.name,
                          ContentName(content), page_name, traffic.name, all_right ? "right" : "WRONG",
                          first ? first->line.baud : 0, first ? first->line.dataBits : 0, first ? first->line.parity : 0,
                          first ? std::string(first->page->iconvName).c_str() : "-", first ? first->score : 0.0,
                          found.bursts, found.secondsListened, found.certain ? "" : " (uncertain)");
            }
          }
        }
      }
    }
  }
  std::printf("\n%-22s %5s %8s %9s %9s %6s %6s %6s %6s\n", "", "cases", "speed", "speed@1", "all", "wrong!",
              "unsure", "med.rc", "max.rc");
  for (const auto& [kind, tally] : by) Print(kind, tally);
  Print("all", total);
  std::printf("speed: right speed first; speed@1: the same from one receipt; all: speed, framing and code page\n"
              "where the page can be told; wrong!: a wrong first reading marked certain; unsure: marked\n"
              "uncertain; med.rc, max.rc: receipts (bursts) heard before a certain right answer\n");
  return 0;
}
