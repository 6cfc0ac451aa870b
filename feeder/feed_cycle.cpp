/*
 * Decides from the times passed in when to send and when to pause: Poll runs a due tick through
 * RunTick, and after a kSend nothing more runs until WriteEnded.
 */
#include "feeder/feed_cycle.h"

namespace qor::feeder {

// `tick` must not be zero, as RunTick divides by it; the first file is due at start + tick.
FeedCycle::FeedCycle(Ms start, Ms tick, Ms pause, int files)
    : start_(start), tick_(tick), pause_(pause), files_(files), next_tick_(start + tick) {}

std::optional<FeedCycle::Ms> FeedCycle::NextDue() const {
  switch (state_) {
    case State::kWriting: return std::nullopt;
    case State::kPaused: return pause_end_;
    case State::kIdle: return catch_up_ ? *catch_up_ : next_tick_;
  }
  return std::nullopt;
}

std::optional<FeedCycle::Step> FeedCycle::Poll(Ms now) {
  switch (state_) {
    case State::kWriting:
      return std::nullopt;
    case State::kPaused:
      if (now < pause_end_) return std::nullopt;
      state_ = State::kIdle;
      // Ticks fell due during the pause: one of them runs now.
      if (next_tick_ <= now) return RunTick(now);
      return std::nullopt;
    case State::kIdle:
      if (catch_up_ || now >= next_tick_) return RunTick(now);
      return std::nullopt;
  }
  return std::nullopt;
}

void FeedCycle::WriteEnded(Ms now) {
  if (state_ != State::kWriting) return;
  state_ = State::kIdle;
  // With a tick of 5000, a write from 5000 to 12000 misses the tick at 10000: one is due at once,
  // the next at 15000.
  if (next_tick_ <= now) catch_up_ = now;
}

FeedCycle::Step FeedCycle::RunTick(Ms now) {
  catch_up_.reset();
  // The next tick is the first moment of the grid after now.
  next_tick_ = start_ + ((now - start_) / tick_ + 1) * tick_;
  ++file_number_;
  if (file_number_ > files_) {
    file_number_ = 0;
    state_ = State::kPaused;
    pause_end_ = now + pause_;
    return {Step::kPause, 0};
  }
  state_ = State::kWriting;
  return {Step::kSend, file_number_};
}

}  // namespace qor::feeder
