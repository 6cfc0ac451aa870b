// When the test sender sends what: a cycle of `files` + 1 ticks, every `tick` on a fixed grid from
// the start (file 1 ... file n, by default check1.txt ... check6.txt, then a tick that sends
// nothing and pauses for `pause`). A tick
// that falls due while a file is still going out, or during the pause, runs once as soon as that
// ends; missed ticks are not made up one by one; the grid goes on. No clock of its own: the caller
// passes the time, so the rules are testable without waiting.
#pragma once

#include <chrono>
#include <optional>

namespace qor::feeder {

class FeedCycle {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr int kFiles = 6;

  struct Step {
    enum Kind { kSend, kPause } kind;
    int fileNumber;  // 1..files for kSend, 0 for kPause
    bool operator==(const Step&) const = default;
  };

  explicit FeedCycle(Ms start = Ms(0), Ms tick = Ms(5000), Ms pause = Ms(10000), int files = kFiles);

  // When Poll() has something to do next; nothing while a file is going out.
  std::optional<Ms> NextDue() const;
  // Runs the tick due at `now`, if any. After a kSend the cycle waits for WriteEnded().
  std::optional<Step> Poll(Ms now);
  // The file of the last kSend has gone out, failed or was abandoned, at `now`.
  void WriteEnded(Ms now);

  int FileNumber() const { return file_number_; }
  // The file the next tick sends; 0 when it is the pausing tick.
  int UpcomingFile() const { return state_ == State::kPaused ? 1 : file_number_ < files_ ? file_number_ + 1 : 0; }
  bool Writing() const { return state_ == State::kWriting; }
  bool Paused() const { return state_ == State::kPaused; }

 private:
  enum class State { kIdle, kWriting, kPaused };
  Step RunTick(Ms now);

  Ms start_, tick_, pause_;
  int files_;
  Ms next_tick_;
  Ms pause_end_{0};
  std::optional<Ms> catch_up_;  // a tick fell due while busy: it runs at this moment
  State state_ = State::kIdle;
  int file_number_ = 0;
};

}  // namespace qor::feeder
