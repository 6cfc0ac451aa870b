#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/serial.h"
#include "platform/system_error.h"

namespace qor {
namespace {

// What one write hands to the driver at most: about what the Linux kernel's buffer of a line
// takes, so that a file counts as sent at about the same moment on both systems, and closing
// never has more than this to cancel.
constexpr std::size_t kPiece = 4096;

// How long closing waits for a cancelled write to end before it lets go of the piece's bytes.
constexpr DWORD kCancelWaitMs = 1000;
constexpr DWORD kReadWaitMs = 100;  // for a read of bytes that have already arrived

// The errors with which a pulled-out USB adapter's handle answers.
bool IsGone(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_FILE_NOT_FOUND || error == ERROR_OPERATION_ABORTED;
}

std::string Reason(const std::filesystem::path& device, DWORD error) {
  return device.string() + ": " + Win32ErrorText(error);
}

}  // namespace

struct SerialPort::Write {
  OVERLAPPED overlapped {};
  std::vector<char> bytes;  // the piece in flight: the driver reads it until the write ends
  bool inFlight = false;
};

struct SerialPort::SavedLine {
  DCB dcb;
  COMMTIMEOUTS timeouts;
};

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() { Close(); }

void* SerialPort::writeEvent() const { return write_ ? write_->overlapped.hEvent : nullptr; }

bool SerialPort::Open(std::string_view windows_name, const SerialPortRoots&, std::string& why, Access access) {
  Close();
  device_.clear();
  device_missing_ = false;
  const auto number = ComNumber(windows_name);
  if (!number) {
    why = std::string(windows_name) + ": это не имя последовательного порта";
    return false;
  }
  device_ = "\\\\.\\COM" + std::to_string(*number);
  access_ = access;
  return OpenDevice(why);
}

bool SerialPort::OpenDevice(std::string& why) {
  const DWORD rights = access_ == Access::kReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE handle = ::CreateFileW(device_.c_str(), rights, 0 /* not shared */, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    why = Reason(device_, error);
    device_missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DEV_NOT_EXIST;
    return false;
  }
  auto write = std::make_unique<Write>();
  // Manual reset, and signalled while nothing is in flight.
  write->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!write->overlapped.hEvent) {
    why = Reason(device_, ::GetLastError());
    ::CloseHandle(handle);
    return false;
  }
  // The queue sizes and the event mask the sender always set. A driver may keep sizes of its own;
  // neither call failing keeps the line from working.
  ::SetupComm(handle, 2048, 2048);
  ::SetCommMask(handle, 0);
  handle_ = handle;
  write_ = std::move(write);
  errors_ = {};
  return true;
}

bool ApplyLineSettings(const SerialLineSettings& s, DCB& dcb, std::string& why) {
  if (s.baud <= 0) why = std::to_string(s.baud) + " бод не поддерживается";
  else if (s.dataBits < 5 || s.dataBits > 8) why = std::to_string(s.dataBits) + " бит данных не поддерживается";
  else if (s.parity < 0 || s.parity > 2) why = "код чётности " + std::to_string(s.parity) + " не поддерживается";
  else if (s.stopBits < 0 || s.stopBits > 2) why = "код стоп-битов не поддерживается";
  // The serial driver's own rule: one and a half stop bits go with 5 data bits alone, two never do.
  else if (s.stopBits == 1 && s.dataBits != 5) why = "полтора стоп-бита возможны только при 5 битах данных";
  else if (s.stopBits == 2 && s.dataBits == 5) why = "два стоп-бита невозможны при 5 битах данных";
  else why.clear();
  if (!why.empty()) return false;
  // The parity and stop bit codes are the DCB's own.
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.fBinary = TRUE;
  dcb.fParity = s.parity != 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = s.flowControl;
  dcb.fRtsControl = s.flowControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  dcb.Parity = static_cast<BYTE>(s.parity);
  dcb.StopBits = static_cast<BYTE>(s.stopBits);
  return true;
}

bool SerialPort::SetLine(const SerialLineSettings& s, std::string& why) {
  if (!IsOpen()) {
    why = "порт не открыт";
    return false;
  }
  DCB dcb;  // from all zeros, not from the port's present state
  if (!ApplyLineSettings(s, dcb, why)) {
    why = device_.string() + ": " + why;
    return false;
  }
  if (!::SetCommState(static_cast<HANDLE>(handle_), &dcb)) {
    why = Reason(device_, ::GetLastError());
    return false;
  }
  return true;
}

bool SerialPort::SetReadsReturnAtOnce(std::string& why) {
  if (!IsOpen()) {
    why = "порт не открыт";
    return false;
  }
  COMMTIMEOUTS timeouts {};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // with the totals 0: a read returns what has arrived
  if (!::SetCommTimeouts(static_cast<HANDLE>(handle_), &timeouts)) {
    why = Reason(device_, ::GetLastError());
    return false;
  }
  return true;
}

SerialPort::WriteStatus SerialPort::WriteSome(const void* data, std::size_t size, std::size_t& written,
                                              std::string& why) {
  written = 0;
  if (!IsOpen()) {
    why = "порт не открыт";
    return WriteStatus::kFailed;
  }
  HANDLE handle = static_cast<HANDLE>(handle_);
  Write& w = *write_;
  if (w.inFlight) {
    DWORD done = 0;
    const BOOL ended = ::GetOverlappedResult(handle, &w.overlapped, &done, FALSE);
    const DWORD error = ended ? ERROR_SUCCESS : ::GetLastError();
    if (!ended && error == ERROR_IO_INCOMPLETE) return WriteStatus::kWouldBlock;
    w.inFlight = false;
    if (!ended) {
      why = Reason(device_, error);
      return WriteStatus::kFailed;
    }
    if (done < w.bytes.size()) {  // no write time-out is set, so only a driver that gave up does this
      why = device_.string() + ": порт принял " + std::to_string(done) + " байт из " + std::to_string(w.bytes.size());
      return WriteStatus::kFailed;
    }
  }
  if (size == 0) return WriteStatus::kWritten;
  const std::size_t piece = std::min(size, kPiece);
  const char* bytes = static_cast<const char*>(data);
  w.bytes.assign(bytes, bytes + piece);
  HANDLE event = w.overlapped.hEvent;
  std::memset(&w.overlapped, 0, sizeof w.overlapped);
  w.overlapped.hEvent = event;
  DWORD done = 0;
  if (::WriteFile(handle, w.bytes.data(), static_cast<DWORD>(piece), &done, &w.overlapped)) {
    written = done;
    return WriteStatus::kWritten;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    // The piece is the port's now; how it ends is told by the next call.
    w.inFlight = true;
    written = piece;
    return WriteStatus::kWritten;
  }
  why = Reason(device_, error);
  return WriteStatus::kFailed;
}

SerialPort::ReadStatus SerialPort::ReadSome(void* data, std::size_t size, std::size_t& got, std::string& why) {
  got = 0;
  if (!IsOpen()) {
    why = "порт не открыт";
    return ReadStatus::kFailed;
  }
  HANDLE handle = static_cast<HANDLE>(handle_);
  // The error flags a read would stop at are cleared and counted first.
  DWORD flags = 0;
  COMSTAT stat {};
  if (!::ClearCommError(handle, &flags, &stat)) {
    const DWORD error = ::GetLastError();
    why = Reason(device_, error);
    return IsGone(error) ? ReadStatus::kGone : ReadStatus::kFailed;
  }
  if (flags & CE_FRAME) ++errors_.framing;
  if (flags & CE_RXPARITY) ++errors_.parity;
  if (flags & (CE_OVERRUN | CE_RXOVER)) ++errors_.overrun;
  // Only what has arrived is asked for, so that the read has it at hand: a driver that keeps an
  // overlapped read pending until more comes (Wine's does) cannot hold the caller.
  if (size == 0 || stat.cbInQue == 0) return ReadStatus::kNothing;
  OVERLAPPED overlapped {};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) {
    why = Reason(device_, ::GetLastError());
    return ReadStatus::kFailed;
  }
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, stat.cbInQue));
  DWORD done = 0;
  BOOL ok = ::ReadFile(handle, data, want, &done, &overlapped);
  DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  if (!ok && error == ERROR_IO_PENDING) {
    // Bounded all the same: what is not done in a moment is cancelled, keeping what came.
    const bool cancelled = ::WaitForSingleObject(overlapped.hEvent, kReadWaitMs) != WAIT_OBJECT_0 &&
                           ::CancelIoEx(handle, &overlapped);
    ok = ::GetOverlappedResult(handle, &overlapped, &done, TRUE);
    error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && cancelled && error == ERROR_OPERATION_ABORTED) ok = TRUE;
  }
  ::CloseHandle(overlapped.hEvent);
  if (!ok) {
    why = Reason(device_, error);
    return IsGone(error) ? ReadStatus::kGone : ReadStatus::kFailed;
  }
  got = done;
  return done ? ReadStatus::kRead : ReadStatus::kNothing;
}

bool SerialPort::SaveLine(std::string& why) {
  auto saved = std::make_unique<SavedLine>();
  saved->dcb.DCBlength = sizeof(DCB);
  if (!IsOpen() || !::GetCommState(static_cast<HANDLE>(handle_), &saved->dcb) ||
      !::GetCommTimeouts(static_cast<HANDLE>(handle_), &saved->timeouts)) {
    why = IsOpen() ? Reason(device_, ::GetLastError()) : "порт не открыт";
    return false;
  }
  saved_ = std::move(saved);
  return true;
}

// Puts back what SaveLine kept with system calls alone: 0, or the error of the one that failed.
int SerialPort::PutBackSavedLine() noexcept {
  if (!saved_) return 0;
  const HANDLE handle = static_cast<HANDLE>(handle_);
  return ::SetCommState(handle, &saved_->dcb) && ::SetCommTimeouts(handle, &saved_->timeouts)
             ? 0
             : static_cast<int>(::GetLastError());
}

bool SerialPort::RestoreLine(std::string& why) {
  if (!saved_) return true;
  if (!IsOpen()) {
    why = "порт не открыт";
    return false;
  }
  if (const int err = PutBackSavedLine()) {
    why = Reason(device_, static_cast<DWORD>(err));
    return false;
  }
  return true;
}

void SerialPort::RestoreLineAtOnce() noexcept {
  if (IsOpen()) PutBackSavedLine();
}

bool SerialPort::DiscardInput(std::string& why) {
  if (!IsOpen() || !::PurgeComm(static_cast<HANDLE>(handle_), PURGE_RXCLEAR)) {
    why = IsOpen() ? Reason(device_, ::GetLastError()) : "порт не открыт";
    return false;
  }
  return true;
}

bool SerialPort::MarkLineErrors(std::string& why) {
  why = "Windows не отмечает ошибки приёма в данных";
  return false;
}

std::optional<SerialPort::LineErrors> SerialPort::ErrorCounts() {
  if (!IsOpen()) return std::nullopt;
  LineErrors errors = errors_;
  errors.perByte = false;
  return errors;
}

void SerialPort::Close() {
  if (!handle_) return;
  HANDLE handle = static_cast<HANDLE>(handle_);
  saved_.reset();
  ::PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);  // what waits in the driver is not sent
  bool ended = !write_->inFlight;
  if (!ended) {
    ::CancelIoEx(handle, &write_->overlapped);
    ended = ::WaitForSingleObject(write_->overlapped.hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
  }
  ::CloseHandle(handle);
  handle_ = nullptr;
  if (ended) {
    ::CloseHandle(write_->overlapped.hEvent);
    write_.reset();
  } else {
    // A driver that does not let go of the write even once the port is closed may still read the
    // piece: its bytes and event are left to it rather than freed under it.
    static_cast<void>(write_.release());
  }
}

}  // namespace qor
