// Hearing a real port for detection: setting its receiver, sorting late bytes from settled ones,
// and the framing and parity errors the line counts or marks. The port is only listened to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/serial.h"
#include "store/late_bytes.h"
#include "store/line_detector.h"

namespace qor::store {

// Listens on an open port, however the caller reads it (in a loop, or in an event loop): Start
// sets the receiver to `baud` with 8 data bits, `parity` and one stop bit, unless it is set so
// already, and drops what came at the old speed; Take keeps what is read meanwhile, as LateBytes
// sorts it after a change of speed; Finish gives it, with the framing and parity errors the line
// counted meanwhile. Where the driver counts none but the line
// marks bad bytes in the data (Linux), the marks are taken out and counted instead: as framing
// errors without parity, as parity errors with it (framing errors are marked alike there). One
// PortListen serves a run of listens; a fresh one sets the speed at its first Start.
class PortListen {
 public:
  // The most one listen keeps.
  static constexpr std::size_t kMaxBytes = LineDetector::kKeptBytes;
  bool Start(SerialPort& port, int baud, int parity, std::string& why);
  void Take(std::span<const std::uint8_t> bytes);
  // Bytes arrived that the caller read for itself (the monitor, between detections).
  void Arrived();
  // A read found nothing: what the next one brings arrived after now.
  void Polled();
  LineListen Finish(SerialPort& port);

 private:
  LineListen listen_;
  void Keep(std::span<const std::uint8_t> bytes, bool bad, LateBytes::Kind kind, double at);
  static double Now();

  int baud_ = 0, parity_ = 0;
  LateBytes late_;
  double last_read_ = 0;            // when the port was last read (or its speed set)
  std::optional<double> first_at_;  // when the first byte kept arrived
  std::optional<SerialPort::LineErrors> errors_at_start_;
  bool marks_ = false;   // the line marks bad bytes
  int mark_state_ = 0;   // 1: after 0xFF, 2: after 0xFF 0x00
  unsigned long marked_ = 0;
};

// Listens to `port` as detection asks, through `listen`, for the time asked but never past
// `deadline`; when `stopped` says so, the listen fails with "прервано". The port's reads return at
// once (SetReadsReturnAtOnce); nothing is written to the line.
ListenAt PortListener(SerialPort& port, PortListen& listen, std::chrono::steady_clock::time_point deadline,
                      std::function<bool()> stopped);

}  // namespace qor::store
