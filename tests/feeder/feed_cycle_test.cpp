// The sender's timing, on a simulated clock: what goes out when.
#include "feeder/feed_cycle.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qor::feeder {
namespace {

using Ms = FeedCycle::Ms;

// Runs the cycle to `horizon` ms; each file takes `durations[n]` ms to go out (0 when absent),
// and the timer wakes `late` ms after each due moment. Gives "t:checkN" and "t:pause" entries.
std::vector<std::string> Simulate(long horizon, std::map<int, long> durations = {}, long late = 0) {
  FeedCycle cycle;
  std::vector<std::string> log;
  long t = 0, write_end = 0;
  while (t < horizon) {
    // A write is handled first because NextDue gives nothing while one is running, which the check
    // below would report as an error. The clock jumps straight to the end of the write.
    if (cycle.Writing()) {
      t = write_end;
      cycle.WriteEnded(Ms(t));
      continue;
    }
    const auto due = cycle.NextDue();
    if (!due) return {"nothing due while idle"};
    // A tick may have come due during a write, so the clock takes the later of the two times and
    // never runs backwards. With `late` 300, the tick due at 5000 is polled at 5300 and the one
    // due at 10000 at 10300.
    t = std::max(t, static_cast<long>(due->count()) + late);
    if (t >= horizon) break;
    const auto step = cycle.Poll(Ms(t));
    if (!step) continue;
    if (step->kind == FeedCycle::Step::kPause) {
      log.push_back(std::to_string(t) + ":pause");
    } else {
      log.push_back(std::to_string(t) + ":check" + std::to_string(step->fileNumber));
      // A 12000 ms check1 sent at 5000 ends at 17000. A file without a duration ends at the moment
      // it is sent.
      write_end = t + (durations.count(step->fileNumber) ? durations[step->fileNumber] : 0);
    }
  }
  return log;
}

using Log = std::vector<std::string>;

// The pause takes the seventh tick, at 35000, and lasts 10 s. check1 goes out the moment it ends,
// at 45000, with no further 5 s wait.
TEST(FeedCycle, SixFilesThenAPauseThenTheFirstAgain) {
  EXPECT_EQ(Simulate(56000), (Log{"5000:check1", "10000:check2", "15000:check3", "20000:check4", "25000:check5",
                                  "30000:check6", "35000:pause", "45000:check1", "50000:check2", "55000:check3"}));
}

TEST(FeedCycle, AnyNumberOfFilesThenThePauseAndWhatComesNext) {
  FeedCycle cycle(Ms(0), Ms(1000), Ms(3000), 2);
  std::vector<std::string> log;
  for (long t = 0; t <= 9000; t += 500) {
    // Read before Poll, which moves the cycle on to the next file.
    const int upcoming = cycle.UpcomingFile();
    if (const auto step = cycle.Poll(Ms(t))) {
      EXPECT_EQ(step->fileNumber, upcoming) << t;  // UpcomingFile told what the tick would send
      log.push_back(std::to_string(t) + (step->kind == FeedCycle::Step::kPause ? ":pause" : ":file" + std::to_string(step->fileNumber)));
      // Only a send starts a write; without this call the cycle would stay in it and Poll would
      // give nothing more.
      if (step->kind == FeedCycle::Step::kSend) cycle.WriteEnded(Ms(t));
    }
  }
  EXPECT_EQ(log, (Log{"1000:file1", "2000:file2", "3000:pause", "6000:file1", "7000:file2", "8000:pause"}));
}

// A delayed step does not shift the later ticks. In the check6 case the write ends at 37000, the
// 10 s pause runs from there to 47000, and check2 still goes out at 50000, only 3 s after check1.
TEST(FeedCycle, ATickDueDuringAWriteRunsOnceWhenItEndsAndTheGridGoesOn) {
  struct Case {
    const char* what;
    std::map<int, long> durations;
    long late;
    // The first entry also marks where in the log the comparison starts, so a case can skip the
    // sends before it.
    Log expected;
  };
  const Case cases[] = {
      {"check1 takes 12 s: ticks at 10 and 15 s become one, at 17 s",
       {{1, 12000}}, 0, {"5000:check1", "17000:check2", "20000:check3", "25000:check4"}},
      {"a write that ends on a tick gives one tick there",
       {{1, 5000}}, 0, {"5000:check1", "10000:check2", "15000:check3", "20000:check4"}},
      {"a minute-long write: no make-up ticks",
       {{1, 60000}}, 0, {"5000:check1", "65000:check2", "70000:check3", "75000:check4"}},
      {"a late timer does not move the grid",
       {}, 300, {"5300:check1", "10300:check2", "15300:check3", "20300:check4"}},
      {"check6 runs into the pause tick: the pause starts when it ends",
       {{6, 7000}}, 0, {"30000:check6", "37000:pause", "47000:check1", "50000:check2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Log log = Simulate(80000, c.durations, c.late);
    // Compare from the first expected entry on.
    auto first = std::find(log.begin(), log.end(), c.expected.front());
    ASSERT_NE(first, log.end()) << ::testing::PrintToString(log);
    Log from(first, std::min(log.end(), first + static_cast<long>(c.expected.size())));
    EXPECT_EQ(from, c.expected);
  }
}

TEST(FeedCycle, NothingIsDueWhileAFileGoesOutOrBeforeThePauseEnds) {
  FeedCycle cycle;
  EXPECT_EQ(cycle.NextDue(), Ms(5000));
  EXPECT_FALSE(cycle.Poll(Ms(4999)));
  ASSERT_EQ(cycle.Poll(Ms(5000)), (FeedCycle::Step{FeedCycle::Step::kSend, 1}));
  EXPECT_FALSE(cycle.NextDue());
  EXPECT_FALSE(cycle.Poll(Ms(20000))) << "no tick while writing";
  // The end time is earlier than the refused Poll at 20000, which must have left no trace: check2
  // is still expected at 10000.
  cycle.WriteEnded(Ms(5001));
  for (int n = 2; n <= 6; ++n) {
    ASSERT_EQ(cycle.Poll(Ms(5000 * n)), (FeedCycle::Step{FeedCycle::Step::kSend, n}));
    cycle.WriteEnded(Ms(5000 * n));
  }
  ASSERT_EQ(cycle.Poll(Ms(35000)), (FeedCycle::Step{FeedCycle::Step::kPause, 0}));
  EXPECT_EQ(cycle.FileNumber(), 0);
  EXPECT_EQ(cycle.NextDue(), Ms(45000));
  EXPECT_FALSE(cycle.Poll(Ms(40000))) << "the tick due during the pause waits for its end";
  EXPECT_EQ(cycle.Poll(Ms(45000)), (FeedCycle::Step{FeedCycle::Step::kSend, 1}));
}

}  // namespace
}  // namespace qor::feeder
