// Line detection against a UART model: receipts sent at every speed and framing the parameter
// dialog offers, in the code pages cash registers use, heard by an 8N1 receiver at each speed the
// detection listens at.
#include "store/line_detect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "platform/text.h"
#include "tests/support/receipts.h"
#include "tests/support/uart_model.h"

namespace qor::testing {
namespace {

// The traffic at every listening speed, as a UART (reporting framing errors) or a pseudo-terminal
// (bytes only) receives it.
std::vector<store::LineListen> Listen(const UartLine& line, bool reports_errors) {
  std::vector<store::LineListen> listens;
  for (const int baud : store::kDetectBauds) {
    const UartReceived got = Receive(line, baud, UartFraming{});
    store::LineListen listen{baud, got.bytes, std::nullopt};
    if (reports_errors) listen.framingErrors = got.framing;
    listens.push_back(std::move(listen));
  }
  return listens;
}

UartLine Sent(const std::vector<std::uint8_t>& bytes, int baud, const UartFraming& framing, unsigned seed) {
  // Back to back within a line; a pause after each line end, as the printer head returns.
  std::mt19937 random(seed);
  UartLine line;
  line.Send(bytes, baud, framing, [&](std::size_t i) {
    return i > 0 && bytes[i - 1] == '\n' ? static_cast<double>(random() % 200 + 20) : 0.0;
  });
  return line;
}

TEST(LineDetection, TheFirstCandidateIsTheSenderInNineteenCasesOfTwenty) {
  struct Framing {
    const char* name;
    UartFraming framing;
  };
  const Framing framings[] = {{"8N1", {8, 0, 0}}, {"8N2", {8, 0, 2}}, {"8E1", {8, 2, 0}}, {"8O1", {8, 1, 0}},
                              {"8E2", {8, 2, 2}}, {"8O2", {8, 1, 2}}, {"7E1", {7, 2, 0}}, {"7O1", {7, 1, 0}},
                              {"7E2", {7, 2, 2}}, {"7O2", {7, 1, 2}}, {"7N2", {7, 0, 2}}};
  // Cyrillic needs the eighth bit: seven-bit lines carry Latin receipts.
  const char* const pages[] = {"CP866", "KOI8-R", "CP1251", "ASCII"};
  struct Tally {
    int right = 0, all = 0;
  };
  std::map<std::string, Tally> by_kind;  // "speed", "framing", "page", "uart"/"pty"
  Tally total;
  std::string misses;
  unsigned seed = 1;
  for (const int baud : store::kDetectBauds) {
    for (const Framing& f : framings) {
      for (const char* page_name : pages) {
        const bool russian = std::string_view(page_name) != "ASCII";
        if (russian && f.framing.dataBits == 7) continue;
        const store::CodePage& page = Page(page_name);
        const std::string text = Receipt(russian, ++seed, 300);
        const UartLine line = Sent(Encode(text, page), baud, f.framing, seed);
        for (const bool uart : {true, false}) {
          const auto ranked = store::RankLineCandidates(Listen(line, uart));
          bool right = !ranked.empty();
          if (right) {
            const store::LineCandidate& first = ranked.front();
            right = first.line.baud == baud && first.line.dataBits == f.framing.dataBits && first.sample == text;
            // Without framing errors an 8-bit line's parity bit leaves no trace.
            if (uart || f.framing.dataBits == 7) right = right && first.line.parity == f.framing.parity;
          }
          for (const std::string& kind : {std::to_string(baud), std::string(f.name), std::string(page_name),
                                          std::string(uart ? "uart" : "pty")}) {
            by_kind[kind].all += 1;
            by_kind[kind].right += right;
          }
          total.all += 1;
          total.right += right;
          if (!right && misses.size() < 20000) {
            misses += std::to_string(baud) + " " + f.name + " " + page_name + (uart ? " uart: " : " pty: ");
            if (ranked.empty()) {
              misses += "nothing\n";
            } else {
              const auto& first = ranked.front();
              misses += std::to_string(first.line.baud) + " " + std::to_string(first.line.dataBits) +
                        std::to_string(first.line.parity) + " " + std::string(first.page->iconvName) + " " +
                        std::to_string(first.score) + "\n";
            }
          }
        }
      }
    }
  }
  std::string report;
  for (const auto& [kind, tally] : by_kind) {
    report += kind + ": " + std::to_string(tally.right) + "/" + std::to_string(tally.all) + "\n";
  }
  std::printf("%s", report.c_str());
  std::printf("all: %d/%d\n", total.right, total.all);
  EXPECT_GE(total.right * 100, total.all * 95) << report << misses;
}

// Listens to a model line as a port would, the line's time running on with each listen.
struct ModelPort {
  explicit ModelPort(const UartLine& line) : far_end(line, store::kDetectBauds) {}
  UartFarEnd far_end;
  double now = 0;
  std::vector<int> speeds;  // listened at, in order
  store::ListenAt Listener() {
    return [this](int baud, double seconds, std::string&) -> std::optional<store::LineListen> {
      speeds.push_back(baud);
      far_end.Due(baud, now);  // what came before this listen is not heard
      now += seconds;
      return store::LineListen{baud, far_end.Due(baud, now), std::nullopt};
    };
  }
};

TEST(LineDetection, ListeningStopsOnceAnAnswerIsClearAndSaysWhyWhenThereIsNone) {
  // 1200 baud, 8N1, KOI8-R: the slowest line, where bytes come slowest.
  const std::string text = Receipt(true, 3, 300);
  std::vector<std::uint8_t> traffic;
  while (traffic.size() < 2000) {
    const auto receipt = Encode(text, Page("KOI8-R"));
    traffic.insert(traffic.end(), receipt.begin(), receipt.end());
  }
  const UartLine line = Sent(traffic, 1200, UartFraming{}, 3);
  ModelPort port(line);
  const store::Detection found = store::DetectLine(port.Listener(), 10);
  ASSERT_FALSE(found.ranked.empty());
  EXPECT_EQ(found.ranked.front().line.baud, 1200);
  EXPECT_EQ(found.ranked.front().page->iconvName, "KOI8-R");
  EXPECT_LT(found.secondsListened, 10) << "it listened to the end although the answer was clear";
  // The first round tries every speed; later ones only the likely ones.
  EXPECT_EQ(std::vector<int>(port.speeds.begin(), port.speeds.begin() + 8),
            std::vector<int>(std::begin(store::kDetectBauds), std::end(store::kDetectBauds)));
  EXPECT_LT(port.speeds.size(), 8u * 3);

  // A quiet line: every speed is tried for the whole time, and nothing is offered.
  ModelPort quiet{UartLine()};
  const store::Detection nothing = store::DetectLine(quiet.Listener(), 4);
  EXPECT_TRUE(nothing.ranked.empty());
  EXPECT_EQ(nothing.bytesHeard, 0u);
  EXPECT_DOUBLE_EQ(nothing.secondsListened, 4);

  // A port that fails ends the listening with its reason.
  int calls = 0;
  const store::Detection failed = store::DetectLine(
      [&](int, double, std::string& why) -> std::optional<store::LineListen> {
        why = "устройство отключено";
        ++calls;
        return std::nullopt;
      },
      10);
  EXPECT_EQ(failed.error, "устройство отключено");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qor::testing
