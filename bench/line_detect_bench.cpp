// How well line detection does on what cash registers send: every speed and framing the parameter
// dialog offers, several kinds of receipt, traffic that is continuous, a receipt every 10 or 60
// seconds, or one test receipt, heard by two kinds of UART (one that waits for a falling edge
// after a frame, one that takes a low stop bit as the next start bit), with the sender's clock
// up to 2 % off, a flipped bit now and then, and the adapter's late bytes after each switch. Time
// is the line's own (the listens are simulated bit by bit), so the figures are what a real port
// would take. Beside the main grid:
// - late bytes: adapters whose latency timer is 30, 60 or 100 ms and that do not tell it (elsewhere
//   the port tells its 16 ms, as an FTDI adapter does in sysfs): what they hold at a switch comes
//   in one piece that long after it;
// - loaded: the same adapters on a machine whose cores are busy, so that each read comes up to
//   30 ms late;
// - burst end: receipts of 0.05 to 0.2 s, begun at every few milliseconds of the listens' cycle,
//   so that some switch of the receiver falls on a receipt's end;
// - lone: one receipt alone, of 20, 190 or 600 bytes, at every speed, behind a 16 ms adapter that
//   tells its delay and a 100 ms one that does not;
// - one-line receipts: 20 bytes, five of them 2 s apart, as a register sends item by item;
// - single receipts: one Windows-1251 or KOI8-R receipt, the pages that read most alike;
// - no error counts: a pseudo-terminal or Windows, where the parity of an 8-bit line is not told.
// Run: build/release/bench/line_detect_bench [--cases] [--trace] [--seed N] [NAME...]
// (--cases prints every case; NAMEs keep the cases of those receivers, speeds, framings, contents,
// traffic kinds or sections, as the tables name them: "16550 8E1" runs that receiver's 8E1 cases;
// --seed: the one case of that seed, as a wrong answer names it; --trace: each listen of each case)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

bool g_trace = false;  // --trace: each listen of the cases run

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
const Traffic kOneLineTraffic = {"5 x 2 s", 2, 5, 15};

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

void Header(const char* title) {
  std::printf("\n%s\n%-22s %5s %8s %9s %9s %6s %6s %6s %6s\n", title, "", "cases", "speed", "speed@1", "all", "wrong!",
              "unsure", "med.rc", "max.rc");
}

void Print(const std::string& name, Tally t) {
  std::sort(t.receipts.begin(), t.receipts.end());
  const int median = t.receipts.empty() ? 0 : t.receipts[t.receipts.size() / 2];
  const int most = t.receipts.empty() ? 0 : t.receipts.back();
  std::printf("%-22s %5d %7.1f%% %8.1f%% %8.1f%% %6d %6d %6d %6d\n", name.c_str(), t.cases, Percent(t.speed, t.cases),
              Percent(t.speedFirstReceipt, t.firstReceiptCases), Percent(t.all, t.allCases), t.confidentWrong,
              t.uncertain, median, most);
}

// Whether detection could tell the first candidate's parity on this port.
bool ParityTold(const store::LineCandidate& c) { return c.parityTold; }

struct Case {
  std::string section;
  AfterFrame after = AfterFrame::kWaitForEdge;
  int baud = 9600;
  Framing framing = kFramings[0];
  Content content = Content::kRussian;
  const char* page = "CP1251";
  Traffic traffic = kTraffic[0];
  double late = 0.016;
  bool tellsLate = true;  // the port tells its adapter's delay, as an FTDI one does
  bool countsErrors = true;
  std::size_t size = 1000;  // bytes of the receipt, about
  double load = 0;          // each read up to this late
  double first = -1;        // when the first receipt begins (negative: drawn)
  unsigned seed = 0;
  std::string Receiver() const { return after == AfterFrame::kWaitForEdge ? "edge" : "16550"; }
};

Tally Run(const Case& c, bool each) {
  std::mt19937 random(c.seed);  // each case's own, so that a part of the grid runs as in the whole
  const bool russian = IsRussian(c.content) && c.framing.framing.dataBits == 8;
  std::vector<std::uint8_t> receipt = ReceiptBytes(c.content, Page(russian ? c.page : "ASCII"), c.seed, 1000);
  if (c.size != 1000 && c.content != Content::kOneLine) {
    // `size` bytes, to the line end at or after them.
    receipt = ReceiptBytes(c.content, Page(russian ? c.page : "ASCII"), c.seed, 3 * c.size);
    const auto end = std::find(receipt.begin() + static_cast<std::ptrdiff_t>(std::min(c.size, receipt.size()) - 1), receipt.end(), '\n');
    receipt.erase(end == receipt.end() ? end : end + 1, receipt.end());
  }
  // A flipped bit in one byte of 300.
  for (std::size_t i = random() % 300; i < receipt.size(); i += 300) receipt[i] ^= 1u << (random() % 7);
  TrafficPlan plan;
  plan.seconds = c.traffic.seconds + 1;
  plan.first = std::uniform_real_distribution<double>(0.1, 3.0)(random);
  if (c.first >= 0) plan.first = c.first;
  plan.every = c.traffic.every;
  plan.count = c.traffic.count;
  plan.clock = std::uniform_real_distribution<double>(0.98, 1.02)(random);
  const UartLine line = ReceiptTraffic(receipt, c.baud, c.framing.framing, plan);
  ModelPort port(line, c.after, c.countsErrors, c.late, c.tellsLate, c.load, c.seed);
  const store::ListenAt listener = port.Listener();
  const store::Detection found = store::DetectLine(
      [&](int baud, int parity, double seconds, std::string& why) {
        const double from = port.now();
        auto got = listener(baud, parity, seconds, why);
        if (g_trace && got) {
          std::printf("  %.3f-%.3f s %d/%d: %zu bytes, %zu unsettled, %zu held taken as settled\n", from, port.now(),
                      baud, parity, got->bytes.size(), got->unsettled, port.held);
        }
        return got;
      },
      c.traffic.seconds, port.settle());

  if (g_trace) {
    std::printf("  judged %zu bytes:", found.judged.size());
    for (const std::uint8_t b : found.judged) std::printf(" %02x", b);
    std::printf("\n");
    for (std::size_t i = 0; i < found.ranked.size() && i < 6; ++i) {
      const store::LineCandidate& r = found.ranked[i];
      std::printf("  %d %d/%d %s %.3f%s%s\n", r.line.baud, r.line.dataBits, r.line.parity,
                  std::string(r.page->iconvName).c_str(), r.score, r.pageClear ? "" : " (page unclear)",
                  r.pageTold ? "" : " (page untold)");
    }
  }
  Tally t;
  t.cases = 1;
  const store::LineCandidate* first = found.ranked.empty() ? nullptr : &found.ranked.front();
  // With nothing that reads as text, the speed to hear the next receipt at is the answer.
  const bool speed_right = first && store::Readable(found) ? first->line.baud == c.baud : found.likelyBaud == c.baud;
  const bool framing_right = speed_right && first && first->line.dataBits == c.framing.framing.dataBits &&
                             (first->line.parity == c.framing.framing.parity || !ParityTold(*first));
  const bool all_right = framing_right && (!russian || first->page->iconvName == c.page);
  t.speed = speed_right;
  if (c.traffic.count == 1) {
    t.firstReceiptCases = 1;
    t.speedFirstReceipt = speed_right;
  }
  if (russian) {
    t.allCases = 1;
    t.all = all_right;
  }
  t.confidentWrong = found.certain && !all_right;
  t.uncertain = !found.certain;
  if (all_right && found.certain) t.receipts.push_back(found.bursts);
  if (each || (found.certain && !all_right)) {
    std::printf("%s (seed %u): %s %d %s %s %zu B %s %s late %.0f ms%s: %s %d %d/%d %s %.2f bursts %d %.1f s%s\n",
                c.section.c_str(), c.seed, c.Receiver().c_str(), c.baud, c.framing.name, ContentName(c.content),
                receipt.size(), russian ? c.page : "ASCII", c.traffic.name, c.late * 1000,
                c.tellsLate ? "" : " untold", all_right ? "right" : speed_right ? "SPEED ONLY" : "WRONG",
                first && store::Readable(found) ? first->line.baud : found.likelyBaud,
                first ? first->line.dataBits : 0, first ? first->line.parity : 0,
                first ? std::string(first->page->iconvName).c_str() : "-", first ? first->score : 0.0, found.bursts,
                found.secondsListened, found.certain ? "" : " (uncertain)");
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  bool each = false;
  unsigned only_seed = 0;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cases") == 0) {
      each = true;
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      g_trace = each = true;
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      only_seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      only.emplace_back(argv[i]);
    }
  }
  const auto kept = [&](const Case& c) {
    if (only_seed != 0 && c.seed != only_seed) return false;
    return std::all_of(only.begin(), only.end(), [&](const std::string& name) {
      const bool receiver_name = name == "edge" || name == "16550";
      const bool speed_name = std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      const bool framing_name = name.size() == 3 && (name[0] == '7' || name[0] == '8');
      if (receiver_name) return c.Receiver() == name;
      if (speed_name) return std::to_string(c.baud) == name;
      if (framing_name) return name == c.framing.name;
      return name == ContentName(c.content) || name == c.traffic.name || name == c.section;
    });
  };
  const Content contents[] = {Content::kRussian, Content::kLatin, Content::kEscPos, Content::kDigits,
                              Content::kShortLines};
  const char* const pages[] = {"CP866", "CP1251", "KOI8-R"};
  const AfterFrame receivers[] = {AfterFrame::kWaitForEdge, AfterFrame::kLowStopStarts};
  std::map<std::string, std::map<std::string, Tally>> sections;  // section, kind
  std::vector<std::string> order;
  unsigned seed = 0;
  const auto run = [&](Case c, std::initializer_list<std::string> kinds) {
    c.seed = ++seed;
    if (!kept(c)) return;
    const Tally t = Run(c, each);
    if (!sections.count(c.section)) order.push_back(c.section);
    for (const std::string& kind : kinds) sections[c.section][kind].Add(t);
    sections[c.section]["all"].Add(t);
  };

  for (const AfterFrame after : receivers) {
    for (const int baud : store::kDetectBauds) {
      for (const Framing& f : kFramings) {
        for (const Content content : contents) {
          if (f.framing.dataBits == 7 && IsRussian(content)) continue;  // Cyrillic needs the eighth bit
          for (const Traffic& traffic : kTraffic) {
            Case c{"grid", after, baud, f, content, pages[(seed + 1) % 3], traffic};
            run(c, {"receiver " + c.Receiver(), std::to_string(baud), f.name, ContentName(content), traffic.name});
          }
        }
      }
    }
  }
  for (const double late : {0.03, 0.06, 0.1}) {
    for (const AfterFrame after : receivers) {
      for (const int baud : store::kDetectBauds) {
        for (const Framing& f : {kFramings[0], kFramings[2]}) {
          for (const Traffic& traffic : {kTraffic[0], kTraffic[1]}) {
            Case c{"late", after, baud, f, Content::kRussian, pages[(seed + 1) % 3], traffic, late, false};
            run(c, {"late " + std::to_string(static_cast<int>(late * 1000)) + " ms", std::to_string(baud),
                    traffic.name});
          }
        }
      }
    }
  }
  for (const AfterFrame after : receivers) {
    for (const int baud : store::kDetectBauds) {
      for (const double late : {0.06, 0.1}) {
        Case c{"loaded", after, baud, kFramings[0], Content::kRussian, pages[(seed + 1) % 3], kTraffic[1], late, false};
        c.load = 0.03;
        run(c, {"late " + std::to_string(static_cast<int>(late * 1000)) + " ms", std::to_string(baud)});
      }
    }
  }
  for (const int baud : store::kDetectBauds) {
    // Receipts of 0.05, 0.1 and 0.2 s at this speed, begun 0 to 45 ms into a listen.
    for (const double length : {0.05, 0.1, 0.2}) {
      for (int phase = 0; phase < 10; ++phase) {
        Case c{"burst end", receivers[phase % 2], baud, kFramings[0], Content::kRussian, pages[(seed + 1) % 3],
               kTraffic[1], phase % 3 == 0 ? 0.016 : 0.06, phase % 3 == 0};
        c.size = std::max<std::size_t>(20, static_cast<std::size_t>(length * baud / 10));
        c.first = 1.0 + 0.005 * phase;
        run(c, {std::to_string(baud), std::to_string(static_cast<int>(length * 1000)) + " ms receipts"});
      }
    }
  }
  const Traffic lone = {"one receipt", 30, 1, 20};
  for (const int baud : store::kDetectBauds) {
    for (const std::size_t size : {std::size_t{20}, std::size_t{190}, std::size_t{600}}) {
      for (int k = 0; k < 4; ++k) {
        Case c{"lone", receivers[k % 2], baud, kFramings[0], size == 20 ? Content::kOneLine : Content::kRussian,
               pages[(seed + 1) % 3], lone, k < 2 ? 0.016 : 0.1, k < 2};
        c.size = size;
        run(c, {std::to_string(baud), std::to_string(size) + " bytes", k < 2 ? "16 ms told" : "100 ms untold"});
      }
    }
  }
  for (const AfterFrame after : receivers) {
    for (const int baud : store::kDetectBauds) {
      for (const Framing& f : {kFramings[0], kFramings[2]}) {
        for (const char* page : pages) {
          Case c{"one-line", after, baud, f, Content::kOneLine, page, kOneLineTraffic};
          run(c, {std::to_string(baud), f.name, page});
        }
      }
    }
  }
  for (const char* page : {"CP1251", "KOI8-R"}) {
    for (const int baud : {2400, 9600, 19200}) {
      for (int k = 0; k < 12; ++k) {
        Case c{"single", receivers[k % 2], baud, kFramings[0], Content::kRussian, page, kTraffic[3]};
        run(c, {page, std::to_string(baud)});
      }
    }
  }
  for (const int baud : store::kDetectBauds) {
    for (const Framing& f : {kFramings[0], kFramings[2], kFramings[3], kFramings[4]}) {
      for (const Traffic& traffic : {kTraffic[0], kTraffic[1]}) {
        Case c{"no error counts", AfterFrame::kWaitForEdge, baud, f,
               f.framing.dataBits == 7 ? Content::kLatin : Content::kRussian, pages[(seed + 1) % 3], traffic};
        c.countsErrors = false;
        run(c, {f.name, traffic.name});
      }
    }
  }
  for (const std::string& section : order) {
    Header(section.c_str());
    for (const auto& [kind, tally] : sections[section]) {
      if (kind != "all") Print(kind, tally);
    }
    Print("all", sections[section]["all"]);
  }
  std::printf("\nspeed: right speed first (where nothing reads as text, the likely speed); speed@1: the same\n"
              "from one receipt; all: speed, framing (parity where the port tells it) and code page where the\n"
              "page can be told; wrong!: a wrong first reading marked certain; unsure: marked uncertain;\n"
              "med.rc, max.rc: receipts (bursts) heard before a certain right answer\n");
  return 0;
}
