// Hearing a real port: its receiver set, late bytes sorted out, its errors counted or unmarked.
#include "store/port_listen.h"

#include <algorithm>
#include <thread>

namespace qor::store {

double PortListen::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PortListen::Arrived() {
  const double now = Now();
  late_.Arrived(now);
  last_read_ = now;
}

void PortListen::Polled() { last_read_ = Now(); }

bool PortListen::Start(SerialPort& port, int baud, int parity, std::string& why) {
  if (baud != baud_ || parity != parity_) {
    if (!port.SetLine({baud, 8, parity, 0, false}, why)) return false;
    std::string no_marks;
    marks_ = port.MarkLineErrors(no_marks);
    if (!port.DiscardInput(why)) return false;
    late_.set_settle(LateBytes::SettleFor(port.HandOnDelay()));
    baud_ = baud;
    parity_ = parity;
    mark_state_ = 0;
    last_read_ = Now();
    late_.Switched(last_read_);
  }
  listen_ = {baud, {}, std::nullopt, parity, std::nullopt};
  first_at_.reset();
  marked_ = 0;
  // Counts of reads that met an error say too little of how many bytes did.
  errors_at_start_ = port.ErrorCounts();
  if (errors_at_start_ && !errors_at_start_->perByte) errors_at_start_.reset();
  return true;
}

// Keeps `bytes`, arrived at `at` and sorted as `kind`, as far as there is room.
void PortListen::Keep(std::span<const std::uint8_t> bytes, bool bad, LateBytes::Kind kind, double at) {
  if (kind == LateBytes::Kind::kDropped) return;  // taken at the old speed, or while switching
  const std::size_t take = std::min(bytes.size(), kMaxBytes - std::min(kMaxBytes, listen_.bytes.size()));
  if (take == 0) return;
  if (!first_at_) first_at_ = at;
  listen_.span = at - *first_at_;
  marked_ += bad ? take : 0;
  // Unsettled bytes come first: they arrive before the settling time is over.
  if (kind == LateBytes::Kind::kUnsettled) listen_.unsettled += take;
  listen_.bytes.insert(listen_.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
}

void PortListen::Take(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const double now = Now();
  const LateBytes::Kind kind = late_.Classify(last_read_, now);
  last_read_ = now;
  late_.Arrived(now);
  const auto keep = [&](std::uint8_t b, bool bad) { Keep(std::span(&b, 1), bad, kind, now); };
  if (!marks_) {
    Keep(bytes, false, kind, now);
    return;
  }
  // Marks may be cut by a read: where one stands is kept from one call to the next.
  for (const std::uint8_t b : bytes) {
    switch (mark_state_) {
      case 0:
        if (b == 0xFF) {
          mark_state_ = 1;
        } else {
          keep(b, false);
        }
        break;
      case 1:
        if (b == 0x00) {
          mark_state_ = 2;
          break;
        }
        mark_state_ = 0;
        keep(0xFF, false);  // 0xFF 0xFF is a byte 0xFF; anything else is no mark
        if (b != 0xFF) keep(b, false);
        break;
      default:
        mark_state_ = 0;
        keep(b, true);
        break;
    }
  }
}

LineListen PortListen::Finish(SerialPort& port) {
  if (const auto errors = port.ErrorCounts(); errors && errors_at_start_) {
    const SerialPort::LineErrors now = *errors;  // a copy: gcc 12 warns of a dangling pointer otherwise
    listen_.framingErrors = now.framing - errors_at_start_->framing;
    listen_.parityErrors = now.parity - errors_at_start_->parity;
  } else if (marks_) {
    (parity_ == 0 ? listen_.framingErrors : listen_.parityErrors) = marked_;
  }
  return std::move(listen_);
}

ListenAt PortListener(SerialPort& port, PortListen& listen, std::chrono::steady_clock::time_point deadline,
                      std::function<bool()> stopped) {
  return [&port, &listen, deadline, stopped = std::move(stopped)](int baud, int parity, double seconds,
                                                                  std::string& why) -> std::optional<LineListen> {
    if (!listen.Start(port, baud, parity, why)) return std::nullopt;
    const auto end = std::min(deadline, std::chrono::steady_clock::now() +
                                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(seconds)));
    std::uint8_t buffer[4096];
    // Read until the time is over, and once more then: what arrived until the end belongs to this
    // listen, and the next one knows that what it reads arrived after it.
    for (bool last = false; !last;) {
      last = std::chrono::steady_clock::now() >= end;
      if (stopped()) {
        why = "прервано";
        return std::nullopt;
      }
      std::size_t got = 0;
      switch (port.ReadSome(buffer, sizeof buffer, got, why)) {
        case SerialPort::ReadStatus::kRead:
          listen.Take(std::span(buffer, got));
          last = last && got < sizeof buffer;
          break;
        case SerialPort::ReadStatus::kNothing:
          listen.Polled();
          if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          break;
        case SerialPort::ReadStatus::kGone:
        case SerialPort::ReadStatus::kFailed:
          return std::nullopt;
      }
    }
    return listen.Finish(port);
  };
}

}  // namespace qor::store
