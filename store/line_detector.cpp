// The detector's plan, listen by listen, and the ranking it keeps after each (line_detector.h).
#include "store/line_detector.h"

#include <algorithm>
#include <cmath>

#include "store/line_speed.h"

namespace qor::store {

namespace {

// The most the likeliest speed hears of one burst before the others are tried.
constexpr std::size_t kStayBytes = 8 * kJudgeBytes;

// How long a listen at `baud` lasts: long enough for the bytes that judge it, while a receipt
// goes on (a 1200 baud line brings 48 bytes in 0.4 s), and short enough to notice at once that
// traffic began or ended.
double SliceFor(int baud) { return std::clamp(1.2 * kJudgeBytes * 10.0 / baud, 0.05, 0.6); }

std::size_t IndexOf(int baud) {
  return static_cast<std::size_t>(std::find(std::begin(kDetectBauds), std::end(kDetectBauds), baud) -
                                  std::begin(kDetectBauds));
}

}  // namespace

LineDetector::LineDetector(double seconds, double settle) : seconds_(seconds), settle_(settle), current_{kParkBaud, 0} {
  for (const int baud : kDetectBauds) {
    Heard_& heard = heard_.emplace_back();
    for (Taken* taken : {&heard.plain, &heard.even}) {
      taken->listen.baud = taken->settled.baud = baud;
      taken->listen.parity = taken->settled.parity = taken == &heard.even ? 2 : 0;
    }
  }
  over_ = !(seconds > 0);
}

LineDetector::Heard_& LineDetector::At(int baud) { return heard_[IndexOf(baud)]; }

bool LineDetector::Judged(int baud) { return At(baud).plain.judged(); }

bool LineDetector::TellsErrors() const {
  // Some speed is wrong, and a receiver at a wrong speed meets framing errors: a line that told
  // none at any speed tells none at all.
  return std::any_of(heard_.begin(), heard_.end(), [](const Heard_& h) {
    return h.plain.listen.framingErrors.value_or(0) > 0 || h.even.listen.parityErrors.value_or(0) > 0;
  });
}

std::optional<LineDetector::Receiver> LineDetector::ParityToSettle() {
  const auto& ranked = detection_.ranked;
  if (ranked.empty() || ranked.front().line.dataBits != 8) return std::nullopt;
  const int baud = ranked.front().line.baud;
  // Only a line that tells errors can tell, and one even-parity listen judged is enough.
  if (!TellsErrors() || At(baud).even.judged()) return std::nullopt;
  // The counts left more than one parity standing at this speed.
  const bool open = std::any_of(ranked.begin() + 1, ranked.end(), [&](const LineCandidate& other) {
    return other.line.baud == baud && other.line.dataBits == 8 && other.line.parity != ranked.front().line.parity;
  });
  return open ? std::optional<Receiver>(Receiver{baud, 2}) : std::nullopt;
}

std::optional<LineDetector::Receiver> LineDetector::ParityProbe() {
  // Only once every speed is judged with no reading clearly ahead, on a line that tells errors.
  if (detection_.certain || !TellsErrors()) return std::nullopt;
  for (const int baud : kDetectBauds) {
    if (!Judged(baud)) return std::nullopt;
  }
  // An 8E1 or 8O1 line, heard by a receiver that takes the parity bit for its stop bit, may read
  // as nothing at its own speed, where an even-parity receiver takes whole frames: the likeliest
  // speeds are heard so.
  std::vector<int> likeliest(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, order_.size())));
  likeliest.push_back(kParkBaud);
  for (const int baud : likeliest) {
    if (!At(baud).even.judged()) return Receiver{baud, 2};
  }
  return std::nullopt;
}

std::optional<LineDetector::Listen> LineDetector::Next() const {
  if (over_) return std::nullopt;
  double slice = in_burst_ ? SliceFor(current_.baud) : 0.05;
  // After a change of receiver while bytes arrive, the port may still hand on what it took before
  // (LateBytes): a listen of its own takes that time, so that the next ones are wholly settled.
  if (in_burst_ && last_ != current_) slice = settle_;
  return Listen{current_.baud, std::min(slice, seconds_ - detection_.secondsListened), current_.parity};
}

LineListen LineDetector::Taken::source() const {
  if (settled.bytes.size() >= kMinDetectBytes) return settled;
  LineListen all = listen;
  all.framingErrors.reset();
  all.parityErrors.reset();
  return all;
}

// Keeps what a listen took (kKeptBytes at most), with the errors of the bytes kept: all of them, or
// their share when some were left out. The listens wholly settled are kept apart as well.
void LineDetector::Taken::Add(const LineListen& got) {
  const auto keep = [&](LineListen& into) {
    const std::size_t room = kKeptBytes - std::min(kKeptBytes, into.bytes.size());
    const std::size_t kept = std::min(room, got.bytes.size());
    into.bytes.insert(into.bytes.end(), got.bytes.begin(), got.bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    const auto add = [&](std::optional<unsigned long>& to, const std::optional<unsigned long>& errors) {
      if (!errors || kept == 0) return;
      const double share = static_cast<double>(kept) / static_cast<double>(got.bytes.size());
      to = to.value_or(0) + static_cast<unsigned long>(std::lround(share * static_cast<double>(*errors)));
    };
    add(into.framingErrors, got.framingErrors);
    add(into.parityErrors, got.parityErrors);
    return kept;
  };
  const std::size_t kept = keep(listen);
  // The line's error counts are of the whole listen: only a listen wholly settled is settled.
  if (got.unsettled == 0) {
    keep(settled);
    inTraffic += got.bytes.size();
  }
  if (kept > piece.size() && piece.size() < 1024) {
    piece.assign(got.bytes.begin(), got.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(kept, 1024)));
  }
}

void LineDetector::Heard(const LineListen& got) {
  const std::optional<Listen> asked = Next();
  if (!asked) return;
  detection_.secondsListened += asked->seconds;
  detection_.bytesHeard += got.bytes.size();
  const bool time_up = detection_.secondsListened >= seconds_ - 1e-9;
  const Receiver receiver{asked->baud, asked->parity};
  last_ = receiver;
  if (got.bytes.empty()) {
    // A quiet listen judges nothing; a burst that was on is over once the line has been quiet for
    // longer than a printer pauses between lines.
    quiet_ += asked->seconds;
    if (in_burst_ && quiet_ >= kBurstGap - 1e-9) BurstOver();
    if (time_up) over_ = true;
    return;
  }
  if (!in_burst_) {
    in_burst_ = true;
    ++detection_.bursts;
    burst_slices_ = 0;
    park_in_burst_ = 0;
    burst_seconds_ = 0;
    burst_receiver_ = receiver;
    burst_settled_ = true;
    quiet_ = 0;  // the quiet before the burst is no part of it
  }
  burst_seconds_ += quiet_ + asked->seconds;
  quiet_ = 0;
  ++burst_slices_;
  burst_settled_ = burst_settled_ && got.unsettled == 0;
  if (burst_receiver_ != receiver) burst_receiver_.reset();
  Heard_& at = At(asked->baud);
  (asked->parity != 0 ? at.even : at.plain).Add(got);
  if (asked->baud == kParkBaud && asked->parity == 0) {
    park_in_burst_ += got.bytes.size();
    // The first listen of a burst may hold only its start, or a short burst whole: its rate is
    // that of the time its bytes took to arrive, when they came spread out, and else only the
    // least the line's can be. The later listens of a burst are filled by it.
    const double n = static_cast<double>(got.bytes.size());
    const bool spread = got.span >= 0.01 && got.bytes.size() >= kMinDetectBytes;
    const bool whole_slice = burst_slices_ > 1;
    const double rate = whole_slice || !spread ? n / asked->seconds : n / (got.span + 0.005);
    if (whole_slice || spread) {
      park_rate_ = park_rate_at_least_ ? rate : std::max(park_rate_, rate);
      park_rate_at_least_ = false;
    } else if (park_rate_at_least_) {
      park_rate_ = std::max(park_rate_, rate);
    }
    // The bytes kept only grow, to kKeptBytes: a flood, once they are full, gives the same ranking
    // at every listen, which is not made again.
    const std::size_t kept = at.plain.listen.bytes.size();
    if (kept != ranked_bytes_ || park_rate_ != ranked_rate_ || park_rate_at_least_ != ranked_at_least_) {
      order_.clear();
      for (const SpeedOdds& odds : RankSlowerSpeeds(at.plain.listen.bytes, park_rate_, park_rate_at_least_)) {
        order_.push_back(odds.baud);
      }
      ranked_bytes_ = kept;
      ranked_rate_ = park_rate_;
      ranked_at_least_ = park_rate_at_least_;
    }
  }
  Rank(asked->baud);
  if (detection_.certain || time_up) {
    over_ = true;
    return;
  }
  current_ = SpeedInBurst();
}

// A burst heard whole by one receiver, from a quiet line to a quiet line, judges its speed however
// short it was. Another receiver may have heard the quiet after it (one that detection turned to
// before the burst was known to be over): what that receiver did not take was at most its end.
void LineDetector::BurstOver() {
  in_burst_ = false;
  if (burst_receiver_ && burst_settled_) {
    Heard_& at = At(burst_receiver_->baud);
    ++(burst_receiver_->parity != 0 ? at.even : at.plain).wholeBursts;
    Rank(burst_receiver_->baud);
    if (detection_.certain) {
      over_ = true;
      return;
    }
  }
  burst_receiver_.reset();
  current_ = SpeedToPark();
}

void LineDetector::Failed(std::string why) {
  detection_.error = std::move(why);
  over_ = true;
}

bool LineDetector::LooksLikeParity(int baud) {
  const Heard_& at = At(baud);
  const LineListen heard = at.plain.source();
  if (at.even.judged() || heard.bytes.size() < kMinDetectBytes || !heard.framingErrors) return false;
  double best = 0;
  for (const LineCandidate& reading : at.readings) best = std::max(best, reading.score);
  return best < kReadableScore &&
         static_cast<double>(*heard.framingErrors) >= 0.2 * static_cast<double>(heard.bytes.size());
}

// An 8-bit reading with parity comes from the even-parity receiver, which takes its frames whole.
LineDetector::Receiver LineDetector::ReceiverOf(const LineCandidate& reading) {
  const bool even = reading.line.dataBits == 8 && reading.line.parity != 0 && At(reading.line.baud).even.judged();
  return {reading.line.baud, even ? 2 : 0};
}

// Whether the best reading reads as text and its receiver has heard less than kStayBytes.
bool LineDetector::BestHearsOn() {
  if (detection_.ranked.empty() || detection_.ranked.front().score < kReadableScore) return false;
  const Receiver best = ReceiverOf(detection_.ranked.front());
  const Heard_& at = At(best.baud);
  return (best.parity != 0 ? at.even : at.plain).settled.bytes.size() < kStayBytes;
}

std::optional<LineDetector::Receiver> LineDetector::PageToSettle() {
  const auto& ranked = detection_.ranked;
  if (ranked.empty() || !ranked.front().pageTold || ranked.front().pageClear) return std::nullopt;
  if (!ClearlyAhead(ranked)) return std::nullopt;
  return ReceiverOf(ranked.front());
}

LineDetector::Receiver LineDetector::SpeedInBurst() {
  // The best reading's parity is settled first, while the burst goes on, then its page.
  if (const auto settle = ParityToSettle()) return *settle;
  if (const auto page = PageToSettle(); page && Judged(page->baud)) return *page;
  const int now = current_.baud;
  const bool parked = now == kParkBaud && current_.parity == 0;
  if (parked) {
    // Traffic that reads at the fastest speed is listened to on; otherwise the likeliest slower
    // speed is tried once the fastest receiver has taken enough to rank them.
    if (!detection_.ranked.empty() && detection_.ranked.front().line.baud == kParkBaud &&
        detection_.ranked.front().score >= 0.3 && !Judged(kParkBaud)) {
      return {kParkBaud, 0};
    }
    if (park_in_burst_ < kJudgeBytes && burst_slices_ < 3) return {kParkBaud, 0};
  } else if (current_.parity == 0 && !Judged(now)) {
    return {now, 0};
  } else if (current_.parity != 0 && !At(now).even.judged()) {
    // An even-parity receiver, once turned to, hears on until it is judged: its first listen
    // could hear only what may be the last receiver's bytes.
    return current_;
  } else if (BestHearsOn() && detection_.ranked.front().line.baud == now) {
    // The likeliest speed so far hears on while the burst goes on, until it is certain: leaving it
    // for the speeds still to try would leave the answer to the next receipt.
    return ReceiverOf(detection_.ranked.front());
  } else if (current_.parity == 0 && !order_.empty() && now == order_.front() && LooksLikeParity(now)) {
    // The likeliest speed meets framing errors and reads as no text: an 8E1 or 8O1 line heard by
    // a receiver that starts a frame at a low parity bit. An even-parity receiver takes it whole.
    return {now, 2};
  }
  for (const int baud : order_) {
    if (!Judged(baud)) return {baud, 0};
  }
  for (const int baud : kDetectBauds) {
    if (!Judged(baud)) return {baud, 0};
  }
  if (current_.parity != 0 && !At(now).even.judged()) return current_;
  if (const auto probe = ParityProbe()) return *probe;
  // Every speed is judged: the best readings hear more, in turn.
  std::vector<int> best;
  for (const LineCandidate& candidate : detection_.ranked) {
    if (std::find(best.begin(), best.end(), candidate.line.baud) == best.end()) best.push_back(candidate.line.baud);
    if (best.size() == 2) break;
  }
  if (best.empty()) return {kParkBaud, 0};
  const auto at = std::find(best.begin(), best.end(), now);
  return {at == best.end() || at + 1 == best.end() ? best.front() : *(at + 1), 0};
}

LineDetector::Receiver LineDetector::SpeedToPark() {
  // A reading whose parity or page is open is the likeliest: the next burst settles it.
  if (const auto settle = ParityToSettle()) return *settle;
  if (const auto page = PageToSettle()) return *page;
  if (!order_.empty() && LooksLikeParity(order_.front())) return {order_.front(), 2};
  // A reading that reads as text but is not yet certain hears the next burst: short receipts add
  // up at its speed.
  if (BestHearsOn() && Judged(detection_.ranked.front().line.baud)) return ReceiverOf(detection_.ranked.front());
  // The next burst is heard at the likeliest speed not yet judged. When bursts are long enough,
  // the fastest receiver ranks again first and a switch in the burst still leaves time to judge
  // the slow speed after its late bytes; short bursts are heard at that speed from their start.
  for (const int baud : order_) {
    if (Judged(baud)) continue;
    const bool long_bursts = burst_seconds_ >= 3 * 0.05 + settle_ + 2 * SliceFor(baud);
    return {baud < 19200 && long_bursts ? kParkBaud : baud, 0};
  }
  if (!Judged(kParkBaud)) return {kParkBaud, 0};
  for (const int baud : kDetectBauds) {
    if (!Judged(baud)) return {baud, 0};
  }
  if (const auto probe = ParityProbe()) return *probe;
  return {detection_.ranked.empty() ? kParkBaud : detection_.ranked.front().line.baud, 0};
}

void LineDetector::Rank(int baud) {
  Heard_& at = At(baud);
  const LineListen plain = at.plain.source(), even = at.even.source();
  at.readings = ReadingsOf(plain, at.plain.piece, at.even.judged() ? &even : nullptr, at.even.piece);
  int judged = 0;
  detection_.ranked.clear();
  for (const Heard_& h : heard_) {
    judged += h.plain.judged();
    detection_.ranked.insert(detection_.ranked.end(), h.readings.begin(), h.readings.end());
  }
  SortCandidates(detection_.ranked);
  // A port that reports errors yet never met one, at any speed, may as well report none (a
  // pseudo-terminal that marks bad bytes meets none): a parity bit passes there unseen.
  if (!TellsErrors()) {
    for (LineCandidate& candidate : detection_.ranked) candidate.parityTold = candidate.line.dataBits == 7;
  }
  detection_.speedsJudged = judged;
  // A speed heard enough to be judged has told what it reads as: only one not yet judged is a
  // speed to hear the next receipt at.
  detection_.likelyBaud = !order_.empty() && !Judged(order_.front()) ? order_.front() : 0;
  const bool page_settled = detection_.ranked.empty() || !detection_.ranked.front().pageTold ||
                            detection_.ranked.front().pageClear;
  detection_.certain = ClearlyAhead(detection_.ranked) && Judged(detection_.ranked.front().line.baud) &&
                       !ParityToSettle() && page_settled;
}

std::vector<std::uint8_t> LineDetector::PageData() const {
  if (detection_.ranked.empty()) return {};
  const LineCandidate& first = detection_.ranked.front();
  const Heard_& h = heard_[IndexOf(first.line.baud)];
  const LineListen plain = h.plain.source(), even = h.even.source();
  return ReadingData(plain, h.even.judged() ? &even : nullptr, first.line);
}


bool Readable(const Detection& found) {
  return !found.ranked.empty() && found.ranked.front().score >= kReadableScore;
}

Detection DetectLine(const ListenAt& listen, double seconds, double settle) {
  LineDetector detector(seconds, settle);
  while (const auto next = detector.Next()) {
    std::string why;
    const std::optional<LineListen> got = listen(next->baud, next->parity, next->seconds, why);
    if (got) {
      detector.Heard(*got);
    } else {
      detector.Failed(why);
    }
  }
  Detection found = detector.result();
  found.judged = detector.PageData();
  return found;
}

}  // namespace qor::store
