// Line detection against a UART model: receipts sent at every speed and framing the parameter
// dialog offers, in the code pages cash registers use, heard by an 8N1 receiver at each speed the
// detection listens at.
#include "store/line_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "platform/text.h"
#include "store/line_speed.h"
#include "tests/support/detect_sim.h"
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
    store::LineListen listen{baud, got.bytes, std::nullopt, 0, std::nullopt};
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
            right = first.line.baud == baud && first.line.dataBits == f.framing.dataBits &&
                    !first.sample.empty() && text.find(first.sample) != std::string::npos;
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

// Texts that several pages read alike: the page cash registers use most comes first, and where
// no page can be told from another, the reading says so.
TEST(LineDetection, TheCodePageOfTextThatReadsAlikeInSeveralPages) {
  const std::string upper = "КАССОВЫЙ ЧЕК № 1234\r\nМОЛОКО 3,2% 1Л 2 X 89.90\r\nХЛЕБ БОРОДИНСКИЙ 1 X 45.00\r\n"
                            "ИТОГО: 134.90\r\nКАССИР: ИВАНОВА\r\n";
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* page;  // nothing: the page cannot be told
  } cases[] = {
      // MacCyrillic reads CP866's upper case alike, and its № as ь.
      {"CP866 in capitals with №", Encode(upper + upper, Page("CP866")), "CP866"},
      {"digits, dates and sums", ReceiptBytes(Content::kDigits, Page("ASCII"), 4, 400), nullptr},
      {"Latin letters", ReceiptBytes(Content::kLatin, Page("ASCII"), 5, 400), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const store::LineListen listen{9600, c.bytes, std::nullopt};
    const auto ranked = store::RankLineCandidates(std::span(&listen, 1));
    ASSERT_FALSE(ranked.empty());
    EXPECT_GE(ranked.front().score, 0.6) << "it reads as text";
    EXPECT_EQ(ranked.front().pageTold, c.page != nullptr);
    if (c.page) {
      EXPECT_EQ(ranked.front().page->iconvName, c.page);
    }
  }
}

// The speeds slower than the fastest, from a tenth of a second of what a 115200 receiver takes:
// every speed, framing and receiver kind, with the sender's clock 2 % off either way.
TEST(LineDetection, TheFastestReceiverTellsASlowerSendersSpeed) {
  const UartFraming framings[] = {{8, 0, 0}, {8, 2, 0}, {8, 1, 0}, {7, 2, 0}, {7, 0, 2}, {8, 0, 2}};
  int right = 0, all = 0;
  std::string misses;
  unsigned seed = 0;
  for (const int baud : store::kDetectBauds) {
    if (baud == store::kParkBaud) continue;
    for (const UartFraming& framing : framings) {
      for (const AfterFrame after : {AfterFrame::kWaitForEdge, AfterFrame::kLowStopStarts}) {
        for (const double clock : {0.98, 1.02}) {
          for (const Content content : {Content::kRussian, Content::kDigits, Content::kEscPos}) {
            if (framing.dataBits == 7 && IsRussian(content)) continue;
            const auto receipt = ReceiptBytes(content, Page("CP866"), ++seed, 1000);
            TrafficPlan plan;
            plan.seconds = 0.4;
            plan.clock = clock;
            const UartReceived got = Receive(ReceiptTraffic(receipt, baud, framing, plan), store::kParkBaud, UartFraming{}, after);
            std::vector<std::uint8_t> window;
            for (std::size_t i = 0; i < got.bytes.size(); ++i) {
              if (got.times[i] >= 0.05 && got.times[i] < 0.15) window.push_back(got.bytes[i]);
            }
            const auto ranked = store::RankSlowerSpeeds(window, static_cast<double>(window.size()) / 0.1);
            ++all;
            if (!ranked.empty() && ranked.front().baud == baud) {
              ++right;
            } else {
              misses += std::to_string(baud) + " " + std::to_string(framing.dataBits) + std::to_string(framing.parity) +
                        (after == AfterFrame::kWaitForEdge ? " edge " : " 16550 ") + ContentName(content) + " -> " +
                        (ranked.empty() ? "nothing" : std::to_string(ranked.front().baud)) + "\n";
            }
          }
        }
      }
    }
  }
  std::printf("slower speeds from the fastest receiver: %d/%d\n", right, all);
  EXPECT_GE(right * 100, all * 98) << misses;
}

// Detection on the traffic of a cash register that prints now and then: it waits for traffic,
// answers from few receipts, and is sure only when it is right.
TEST(LineDetection, FollowsReceiptsAsTheyComeAndIsSureOnlyWhenRight) {
  const struct {
    int baud;
    UartFraming framing;
    Content content;
    double every;  // 0: continuous
    int count;
    AfterFrame after;
  } cases[] = {
      {115200, {8, 0, 0}, Content::kRussian, 0, 1, AfterFrame::kWaitForEdge},
      {57600, {8, 0, 0}, Content::kEscPos, 10, 0, AfterFrame::kLowStopStarts},
      {38400, {7, 2, 0}, Content::kLatin, 10, 0, AfterFrame::kWaitForEdge},
      {19200, {8, 0, 2}, Content::kShortLines, 20, 0, AfterFrame::kLowStopStarts},
      {9600, {8, 0, 0}, Content::kRussian, 0, 1, AfterFrame::kWaitForEdge},
      {4800, {8, 0, 0}, Content::kDigits, 10, 0, AfterFrame::kLowStopStarts},
      {1200, {8, 0, 0}, Content::kRussian, 0, 1, AfterFrame::kWaitForEdge},
  };
  const char* const pages[] = {"CP866", "CP1251", "KOI8-R"};
  unsigned seed = 40;
  for (const auto& c : cases) {
    const char* page = IsRussian(c.content) ? pages[seed % 3] : "ASCII";
    SCOPED_TRACE(std::to_string(c.baud) + " " + ContentName(c.content) + " " + page);
    TrafficPlan plan;
    plan.seconds = 40;
    plan.first = 1.3;
    plan.every = c.every > 0 ? c.every : 30;
    plan.count = c.count;
    const UartLine line = ReceiptTraffic(ReceiptBytes(c.content, Page(page), ++seed, 1000), c.baud, c.framing, plan);
    ModelPort port(line, c.after);
    const store::Detection found = store::DetectLine(port.Listener(), 40);
    ASSERT_TRUE(store::Readable(found));
    const store::LineCandidate& first = found.ranked.front();
    EXPECT_EQ(first.line.baud, c.baud);
    EXPECT_EQ(first.line.dataBits, c.framing.dataBits);
    if (c.framing.dataBits == 7) {
      EXPECT_EQ(first.line.parity, c.framing.parity);
    }
    if (IsRussian(c.content)) {
      EXPECT_EQ(first.page->iconvName, page);
    } else {
      EXPECT_FALSE(first.pageTold) << "text without a byte above 0x7F reads alike in every page";
    }
    EXPECT_TRUE(found.certain);
    EXPECT_LE(found.bursts, 3);
    // Until the first receipt, it listens at the fastest speed alone.
    EXPECT_EQ(port.speeds.front(), store::kParkBaud);
    // The sample starts at a line start.
    EXPECT_TRUE(first.sample.size() > 0 && first.sample.front() != ' ') << first.sample;
  }
}

// The parity of an 8-bit line, on a line that counts errors: where the framing errors of a
// receiver without parity leave even and odd alike, or a receiver that starts a frame at a low stop
// bit reads nothing at the line's own speed, an even-parity receiver settles it. A line that counts
// nothing is never listened to with parity on.
TEST(LineDetection, TellsTheParityOfAnEightBitLineWithAnEvenParityReceiver) {
  const struct {
    int baud;
    UartFraming framing;
    Content content;
    AfterFrame after;
  } cases[] = {
      {9600, {8, 2, 0}, Content::kRussian, AfterFrame::kWaitForEdge},
      {9600, {8, 1, 0}, Content::kRussian, AfterFrame::kLowStopStarts},
      {38400, {8, 2, 0}, Content::kDigits, AfterFrame::kLowStopStarts},
      {2400, {8, 1, 0}, Content::kDigits, AfterFrame::kLowStopStarts},
      {115200, {8, 2, 0}, Content::kEscPos, AfterFrame::kLowStopStarts},
      {19200, {8, 0, 0}, Content::kRussian, AfterFrame::kLowStopStarts},
  };
  unsigned seed = 70;
  for (const auto& c : cases) {
    const char* page = IsRussian(c.content) ? "CP866" : "ASCII";
    SCOPED_TRACE(std::to_string(c.baud) + " 8" + "NOE"[c.framing.parity] + "1 " + ContentName(c.content) +
                 (c.after == AfterFrame::kWaitForEdge ? " edge" : " 16550"));
    TrafficPlan plan;
    plan.seconds = 60;
    plan.first = 0.7;
    plan.every = 10;
    const UartLine line = ReceiptTraffic(ReceiptBytes(c.content, Page(page), ++seed, 1000), c.baud, c.framing, plan);
    ModelPort port(line, c.after, /*countsErrors=*/true);
    const store::Detection found = store::DetectLine(port.Listener(), 60);
    ASSERT_TRUE(store::Readable(found));
    const store::LineCandidate& first = found.ranked.front();
    EXPECT_EQ(first.line.baud, c.baud);
    EXPECT_EQ(first.line.dataBits, 8);
    EXPECT_EQ(first.line.parity, c.framing.parity);
    if (IsRussian(c.content)) {
      EXPECT_EQ(first.page->iconvName, page);
    }
    EXPECT_TRUE(found.certain);
    EXPECT_LE(found.bursts, 3);
    if (c.framing.parity != 0 && c.after == AfterFrame::kLowStopStarts) {
      // That receiver's framing errors are no count of parity bits: it reads garbage after each.
      bool even_at_speed = false;
      for (std::size_t i = 0; i < port.speeds.size(); ++i) even_at_speed |= port.speeds[i] == c.baud && port.parities[i] == 2;
      EXPECT_TRUE(even_at_speed) << "the parity came from an even-parity listen at the line's speed";
    }
  }

  // A line that counts no errors (a pseudo-terminal) gives nothing to judge parity by.
  const UartLine line = ReceiptTraffic(ReceiptBytes(Content::kRussian, Page("CP866"), 90, 1000), 9600, {8, 2, 0},
                                       TrafficPlan{20, 0.5, 5, 0, 1.0});
  ModelPort pty(line, AfterFrame::kWaitForEdge, /*countsErrors=*/false);
  const store::Detection found = store::DetectLine(pty.Listener(), 20);
  ASSERT_TRUE(store::Readable(found));
  EXPECT_EQ(found.ranked.front().line.baud, 9600);
  EXPECT_TRUE(std::all_of(pty.parities.begin(), pty.parities.end(), [](int p) { return p == 0; }));
}

// What `certain` promises: the first reading's speed, data bits, its parity where the port can
// tell parity, and its code page where the bytes can tell one. Where a page is not yet told apart
// from one that reads the text otherwise, the found speed hears on; what cannot be settled in the
// time given is answered unsure.
TEST(LineDetection, IsSureOnlyOfWhatTheBytesTell) {
  const struct {
    const char* what;
    int baud;
    UartFraming framing;
    Content content;
    const char* page;
    double every;  // seconds between receipts
    int count;     // receipts sent
    double late;   // the adapter hands on the old speed's bytes this long after a switch
    bool countsErrors;
    bool certain;  // what it must answer
    int bursts;    // receipts it may need at most, when certain
  } cases[] = {
      // Lines of a register that sends item by item, 20 bytes each.
      {"short lines at 1200", 1200, {8, 0, 0}, Content::kOneLine, "KOI8-R", 2, 6, 0.016, true, true, 5},
      {"short lines at 9600", 9600, {8, 0, 0}, Content::kOneLine, "CP1251", 2, 6, 0.016, true, true, 5},
      // "Яблоки голден": a capital MIK shares and small letters of а..п alone, which MIK reads alike.
      {"short lines at 115200, a page the bytes cannot tell", 115200, {8, 0, 0}, Content::kOneLine, "CP866", 2, 6, 0.016,
       true, false, 5},
      {"short lines at 19200, 8E1", 19200, {8, 2, 0}, Content::kOneLine, "KOI8-R", 2, 6, 0.016, true, true, 5},
      // Adapters that hand on what they took at the speed before 100 ms after a switch: a speed next
      // to the line's own hears its text first.
      {"100 ms late, 57600", 57600, {8, 0, 0}, Content::kRussian, "CP1251", 10, 0, 0.1, true, true, 3},
      {"100 ms late, 38400 8E1", 38400, {8, 2, 0}, Content::kRussian, "KOI8-R", 10, 0, 0.1, true, true, 3},
      {"100 ms late, 2400", 2400, {8, 0, 0}, Content::kRussian, "CP866", 10, 0, 0.1, true, true, 3},
      {"100 ms late, continuous 19200", 19200, {8, 0, 0}, Content::kRussian, "CP1251", 0, 0, 0.1, true, true, 1},
  };
  unsigned seed = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrafficPlan plan;
    plan.seconds = 41;
    plan.first = 0.9;
    plan.every = c.every;
    plan.count = c.count;
    const UartLine line = ReceiptTraffic(ReceiptBytes(c.content, Page(c.page), ++seed, 1000), c.baud, c.framing, plan);
    ModelPort port(line, AfterFrame::kWaitForEdge, c.countsErrors, c.late);
    const store::Detection found = store::DetectLine(port.Listener(), 40);
    ASSERT_TRUE(store::Readable(found));
    const store::LineCandidate& first = found.ranked.front();
    EXPECT_EQ(first.line.baud, c.baud);
    EXPECT_EQ(found.certain, c.certain) << found.bursts << " receipts, " << first.page->iconvName;
    if (found.certain) {
      EXPECT_EQ(first.line.dataBits, c.framing.dataBits);
      EXPECT_EQ(first.line.parity, c.framing.parity);
      EXPECT_EQ(first.page->iconvName, c.page);
      EXPECT_LE(found.bursts, c.bursts);
    } else {
      EXPECT_FALSE(first.pageClear) << "what was left open is the page";
    }
    if (std::string(c.what).ends_with("cannot tell")) {
      ASSERT_EQ(first.pagesAlike.size(), 1u);
      EXPECT_EQ(first.pagesAlike.front()->iconvName, "MIK");
    } else {
      EXPECT_TRUE(first.pagesAlike.empty());
    }
  }
}

// A short receipt of digits with one short Russian word: one such receipt heard at its speed does
// not tell its page apart from those that read the word otherwise, so the found speed hears on,
// and the answer is unsure when no more comes; the same word in the receipts after it settles it.
TEST(LineDetection, APageNotYetToldApartIsListenedToOnAtTheFoundSpeed) {
  const std::vector<std::uint8_t> receipt = Encode("Чек 0001234\r\n12.12.2026 10:15 150.00\r\n", Page("CP1251"));
  for (const int count : {2, 0}) {
    SCOPED_TRACE(count == 2 ? "two receipts" : "a receipt every 3 s");
    TrafficPlan plan;
    plan.seconds = 21;
    plan.first = 0.9;
    plan.every = 3;
    plan.count = count;
    ModelPort port(ReceiptTraffic(receipt, 9600, {8, 0, 0}, plan), AfterFrame::kWaitForEdge, true);
    const store::Detection found = store::DetectLine(port.Listener(), 20);
    ASSERT_TRUE(store::Readable(found));
    const store::LineCandidate& first = found.ranked.front();
    EXPECT_EQ(first.line.baud, 9600);
    EXPECT_TRUE(first.pageTold);
    if (count == 2) {
      EXPECT_FALSE(found.certain);
      EXPECT_FALSE(first.pageClear);
      EXPECT_NEAR(found.secondsListened, 20, 1e-6) << "it listened on";
      EXPECT_EQ(port.speeds.back(), 9600) << "at the found speed";
    } else {
      EXPECT_TRUE(found.certain);
      EXPECT_EQ(first.page->iconvName, "CP1251");
      EXPECT_GT(found.bursts, 2) << "one receipt at its speed did not tell the page";
    }
  }
}

// An 8-bit line's parity is told only where the port marks each bad byte; a 7-bit reading shows
// its parity bit in the data. On a port that tells nothing, the answer says so and does not rest
// on the parity.
TEST(LineDetection, SaysWhetherThePortCouldTellTheParity) {
  const struct {
    UartFraming framing;
    Content content;
    bool countsErrors;
    bool parityTold;
  } cases[] = {
      {{8, 2, 0}, Content::kRussian, false, false},
      {{8, 0, 0}, Content::kRussian, false, false},
      {{7, 2, 0}, Content::kLatin, false, true},
      {{8, 2, 0}, Content::kRussian, true, true},
  };
  unsigned seed = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.framing.dataBits) + "NOE"[c.framing.parity] + (c.countsErrors ? " uart" : " pty"));
    TrafficPlan plan;
    plan.seconds = 31;
    plan.first = 0.5;
    plan.every = 10;
    const char* page = IsRussian(c.content) ? "CP866" : "ASCII";
    const UartLine line = ReceiptTraffic(ReceiptBytes(c.content, Page(page), ++seed, 1000), 9600, c.framing, plan);
    ModelPort port(line, AfterFrame::kWaitForEdge, c.countsErrors);
    const store::Detection found = store::DetectLine(port.Listener(), 30);
    ASSERT_TRUE(store::Readable(found));
    const store::LineCandidate& first = found.ranked.front();
    EXPECT_EQ(first.line.baud, 9600);
    EXPECT_EQ(first.line.dataBits, c.framing.dataBits);
    EXPECT_EQ(first.parityTold, c.parityTold);
    if (first.parityTold) {
      EXPECT_EQ(first.line.parity, c.framing.parity);
    }
    EXPECT_TRUE(found.certain);
  }
}

TEST(LineDetection, AQuietLineOrNoiseGivesNoAnswerAndAFailedPortItsReason) {
  // A quiet line: it waits at the fastest speed for the whole time, and nothing is judged.
  ModelPort quiet{UartLine()};
  const store::Detection nothing = store::DetectLine(quiet.Listener(), 4);
  EXPECT_TRUE(nothing.ranked.empty());
  EXPECT_EQ(nothing.bytesHeard, 0u);
  EXPECT_EQ(nothing.bursts, 0);
  EXPECT_NEAR(nothing.secondsListened, 4, 1e-9);
  EXPECT_TRUE(std::all_of(quiet.speeds.begin(), quiet.speeds.end(), [](int b) { return b == store::kParkBaud; }));

  // Random bytes at 9600 baud read as text at no speed.
  std::mt19937 random(3);
  std::vector<std::uint8_t> noise(4000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  ModelPort noisy(Sent(noise, 9600, UartFraming{}, 3));
  const store::Detection garbage = store::DetectLine(noisy.Listener(), 6);
  EXPECT_GT(garbage.bytesHeard, 0u);
  EXPECT_FALSE(store::Readable(garbage)) << garbage.ranked.front().score;
  EXPECT_FALSE(garbage.certain);

  // A port that fails ends the listening with its reason.
  int calls = 0;
  const store::Detection failed = store::DetectLine(
      [&](int, int, double, std::string& why) -> std::optional<store::LineListen> {
        why = "устройство отключено";
        ++calls;
        return std::nullopt;
      },
      10);
  EXPECT_EQ(failed.error, "устройство отключено");
  EXPECT_EQ(calls, 1);
}

// A late byte is known only when a read brings it: it arrived after the read before, which on a
// busy machine may be long before. Bytes are sorted by that earlier time.
TEST(LineDetection, LateBytesAreSortedByTheEarliestTheyCanHaveArrived) {
  constexpr double kSettle = 0.11;
  const struct {
    const char* what;
    bool busy;           // bytes arrived just before the change
    double from, to;     // the read before, and this one, after the change at 10 s
    store::LateBytes::Kind kind;
  } cases[] = {
      {"read at once after a busy change", true, 10.0, 10.01, store::LateBytes::Kind::kDropped},
      {"read late after a busy change", true, 10.0, 10.2, store::LateBytes::Kind::kUnsettled},
      {"the read before within the settling time", true, 10.1, 10.3, store::LateBytes::Kind::kUnsettled},
      {"the read before after the settling time", true, 10.12, 10.13, store::LateBytes::Kind::kSettled},
      // The adapter may hold a burst begun just before the change, which the program has not seen.
      {"after a quiet change", false, 10.0, 10.01, store::LateBytes::Kind::kUnsettled},
      {"after a quiet change, settled", false, 10.11, 10.2, store::LateBytes::Kind::kSettled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store::LateBytes late(kSettle);
    late.Arrived(c.busy ? 9.99 : 9.0);
    late.Switched(10.0);
    EXPECT_EQ(late.Classify(c.from, c.to), c.kind);
  }
}

// Adapters that hold what they took over a change and hand it on in one piece (16 ms told, 60 and
// 100 ms not told), on idle and busy machines, at every speed: what was held is never taken for
// settled bytes, and no answer is both certain and wrong.
TEST(LineDetection, WhatAnAdapterHeldOverAChangeNeverMakesAnAnswerSure) {
  const char* const pages[] = {"CP866", "CP1251", "KOI8-R"};
  const struct {
    double latency;
    bool told;
    double load;
  } adapters[] = {{0.016, true, 0}, {0.06, false, 0}, {0.1, false, 0}, {0.06, false, 0.03}, {0.1, false, 0.03}};
  int cases = 0, right = 0;
  std::string wrong;
  unsigned seed = 600;
  for (const auto& a : adapters) {
    for (const int baud : store::kDetectBauds) {
      ++seed;
      const char* page = pages[seed % 3];
      TrafficPlan plan;
      plan.seconds = 31;
      plan.first = 0.3 + 0.1 * (seed % 7);
      plan.every = 10;
      const UartLine line = ReceiptTraffic(ReceiptBytes(Content::kRussian, Page(page), seed, 1000), baud, {8, 0, 0}, plan);
      ModelPort port(line, seed % 2 ? AfterFrame::kLowStopStarts : AfterFrame::kWaitForEdge, true, a.latency, a.told,
                     a.load, seed);
      const store::Detection found = store::DetectLine(port.Listener(), 30, port.settle());
      const std::string name = std::to_string(baud) + " " + page + " " + std::to_string(static_cast<int>(a.latency * 1000)) +
                               " ms" + (a.load > 0 ? " loaded" : "");
      EXPECT_EQ(port.held, 0u) << name;
      ++cases;
      const bool is_right = !found.ranked.empty() && found.ranked.front().line.baud == baud &&
                            found.ranked.front().page->iconvName == page;
      right += is_right && found.certain;
      if (found.certain && !is_right) wrong += name + "; ";
    }
  }
  EXPECT_EQ(wrong, "") << "certain and wrong";
  EXPECT_GE(right * 10, cases * 9) << right << " of " << cases << " right and certain";
}

// One receipt alone: from one of 190 bytes or more the answer is right and certain at speeds that
// leave the time to switch to them and settle while it goes on; from a one-line receipt, and from
// shorter ones at faster speeds, the speed the fastest receiver heard, not certain.
TEST(LineDetection, OneReceiptAloneIsEnoughOrTheLikelySpeedIsGiven) {
  unsigned seed = 700;
  for (const int baud : store::kDetectBauds) {
    for (const bool one_line : {true, false}) {
      ++seed;
      SCOPED_TRACE(std::to_string(baud) + (one_line ? " one line" : " 190 bytes"));
      std::vector<std::uint8_t> receipt = ReceiptBytes(one_line ? Content::kOneLine : Content::kRussian, Page("CP1251"), seed,
                                                       one_line ? 20 : 400);
      if (!one_line) {
        receipt.erase(std::find(receipt.begin() + 190, receipt.end(), '\n') + 1, receipt.end());
      }
      TrafficPlan plan;
      plan.seconds = 21;
      plan.first = 0.9;
      plan.every = 30;
      plan.count = 1;
      ModelPort port(ReceiptTraffic(receipt, baud, {8, 0, 0}, plan), AfterFrame::kWaitForEdge, true, 0.016, true);
      const store::Detection found = store::DetectLine(port.Listener(), 20, port.settle());
      const bool heard_whole = !one_line && baud <= 19200;  // 190 bytes last 0.1 s at 19200
      if (store::Readable(found)) {
        EXPECT_EQ(found.ranked.front().line.baud, baud);
        if (heard_whole) {
          EXPECT_TRUE(found.certain);
          EXPECT_EQ(found.ranked.front().page->iconvName, "CP1251");
        }
      } else {
        EXPECT_FALSE(heard_whole) << "nothing read as text";
        EXPECT_FALSE(found.certain);
        EXPECT_EQ(found.likelyBaud, baud) << "the speed to hear the next receipt at";
      }
    }
  }
}

// One-line receipts in capitals, which CP866, MacCyrillic and MIK read alike: however many come,
// the page is not certain, and the pages it could be are named.
TEST(LineDetection, CapitalsThatSeveralPagesReadAlikeLeaveThePageOpen) {
  TrafficPlan plan;
  plan.seconds = 16;
  plan.first = 0.9;
  plan.every = 2;
  plan.count = 6;
  ModelPort port(ReceiptTraffic(Encode("ИТОГО: 1234.50\r\n", Page("MAC-CYRILLIC")), 9600, {8, 0, 0}, plan),
                 AfterFrame::kWaitForEdge, true);
  const store::Detection found = store::DetectLine(port.Listener(), 15);
  ASSERT_TRUE(store::Readable(found));
  const store::LineCandidate& first = found.ranked.front();
  EXPECT_EQ(first.line.baud, 9600);
  EXPECT_FALSE(found.certain);
  EXPECT_FALSE(first.pageClear);
  std::vector<std::string_view> possible = {first.page->iconvName};
  for (const store::CodePage* page : first.pagesAlike) possible.push_back(page->iconvName);
  std::sort(possible.begin(), possible.end());
  EXPECT_EQ(possible, (std::vector<std::string_view>{"CP866", "MAC-CYRILLIC", "MIK"}));
}

}  // namespace
}  // namespace qor::testing
