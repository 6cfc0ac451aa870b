// A serial line opened by its Windows device name ("com1", or "\\.\COM12"), for this process
// alone: a second opener fails. Writes do not block; the owner waits for the line to take more.
// On Linux, as under Wine, COMn is found by ResolveComPort (serial_ports.h): the link "comn" in
// the prefix's device folder, else the device the port list numbers n; the owner waits for
// writability on fd() (a GUI loop, poll()). On Windows it is the system's \\.\COMn, written with
// overlapped I/O: a write accepted but not yet done keeps its own copy of the bytes, and the owner
// waits on writeEvent() (a QWinEventNotifier) for it to end. A line opened once is opened again
// the same way (Reopen): through the same link, or to the same device, never to another one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
struct _DCB;  // <windows.h>'s, which this header does not bring in
#else
#include <termios.h>
#endif

#include "platform/serial_ports.h"

namespace qor {

struct SerialLineSettings {
  int baud = 9600;
  int dataBits = 8;  // 5 to 8
  int parity = 0;    // 0 none, 1 odd, 2 even
  int stopBits = 0;  // 0 one, 1 one and a half (with 5 data bits only), 2 two
  bool flowControl = false;
  bool operator==(const SerialLineSettings&) const = default;
};

// COMn of a Windows device name, or nothing when it names no COM port.
std::optional<int> ComNumber(std::string_view windows_name);

#ifdef _WIN32
// Sets `dcb` to the raw line of `settings`, from all zeros: no flow control unless asked, DTR and
// RTS off, no character replaced or dropped; false with a reason for what it cannot express.
bool ApplyLineSettings(const SerialLineSettings& settings, ::_DCB& dcb, std::string& why);
#else
// Sets `tio` to the raw line of `settings`; false with a reason for what termios cannot express.
bool ApplyLineSettings(const SerialLineSettings& settings, termios& tio, std::string& why);

#endif

class SerialPort {
 public:
  SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  enum class Access { kReadWrite, kReadOnly };
  // Errors name the device path and give the system's reason. `roots` serve Linux alone.
  bool Open(std::string_view windows_name, const SerialPortRoots& roots, std::string& why,
            Access access = Access::kReadWrite);
  // Opens what the last Open found again, as it was opened then: through the same link, wherever
  // it leads now, or the same device; a port whose device is missing is not looked for elsewhere.
  bool Reopen(std::string& why);
  // Whether an Open found where the port leads (device() names it), so that Reopen can be used.
  bool HasRoute() const { return !device_.empty(); }
  // Whether the last failed open failed for want of the device: no such port, its link or node
  // gone, an adapter pulled out.
  bool DeviceMissing() const { return device_missing_; }
#ifdef _WIN32
  bool IsOpen() const { return handle_ != nullptr; }
  // A manual-reset event, signalled while no write is in flight.
  void* writeEvent() const;
  // The line's HANDLE, for asking the system about it (GetCommState and the like).
  void* handle() const { return handle_; }
#else
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
#endif
  const std::filesystem::path& device() const { return device_; }

  // Raw line: no echo, no line-end conversion, no signals; the given speed and framing; no
  // hardware or software flow control unless asked; DTR and RTS off.
  bool SetLine(const SerialLineSettings& settings, std::string& why);
  // Reads return at once with what has arrived.
  bool SetReadsReturnAtOnce(std::string& why);

  enum class WriteStatus { kWritten, kWouldBlock, kFailed };
  // Writes what the line takes now; `written` counts it. On Windows the line takes one piece at a
  // time: while it is going out the answer is kWouldBlock, and a failure of that piece is told by
  // the next call.
  WriteStatus WriteSome(const void* data, std::size_t size, std::size_t& written, std::string& why);

  enum class ReadStatus { kRead, kNothing, kGone, kFailed };
  // Reads what has arrived, at most `size` bytes, without waiting: kNothing when nothing has;
  // kGone when the device is no longer there (unplugged, or the other side of a pseudo-terminal
  // closed). Reads return at once only after SetReadsReturnAtOnce.
  ReadStatus ReadSome(void* data, std::size_t size, std::size_t& got, std::string& why);
  // Drops what has arrived and not been read: after a change of speed, bytes taken at the old one.
  bool DiscardInput(std::string& why);

  // Framing and parity errors the line has reported since it was opened; nothing when the device
  // does not count them (a pseudo-terminal). Linux counts each byte in error; Windows only tells
  // that errors came since it was last asked, so its counts are of reads that met one.
  struct LineErrors {
    unsigned long framing = 0, parity = 0, overrun = 0;
    bool perByte = true;
  };
  std::optional<LineErrors> ErrorCounts();

  // Until the next SetLine, the line marks each byte it took with a framing or parity error in the
  // data itself: on Linux (termios' INPCK and PARMRK) such a byte arrives as 0xFF 0x00 and the
  // byte, and a byte 0xFF as 0xFF 0xFF. False, with nothing changed, where a line cannot (Windows
  // marks nothing).
  bool MarkLineErrors(std::string& why);

  // How long after a change of line settings the device may still hand on bytes it took before, in
  // seconds: 0 for a UART on the machine's own bus, a USB adapter's latency timer where the system
  // tells it (FTDI's, in sysfs), nothing where it is not known (other USB adapters, a
  // pseudo-terminal, which may bridge to a port elsewhere; Windows).
  std::optional<double> HandOnDelay() const { return hand_on_delay_; }

  // Keeps the line's settings as they are now, to be put back by RestoreLine: on Linux the whole
  // terminal settings and the modem lines, on Windows the DCB and the timeouts.
  bool SaveLine(std::string& why);
  // Puts back what SaveLine kept (nothing to do when it kept nothing).
  bool RestoreLine(std::string& why);
  // The same, with nothing but system calls and no text: for a signal handler.
  void RestoreLineAtOnce() noexcept;

  // Discards output not yet sent (so that closing does not wait for it) and closes the line.
  void Close();

 private:
#ifdef _WIN32
  struct Write;
  void* handle_ = nullptr;
  std::unique_ptr<Write> write_;
  LineErrors errors_;  // counted from the error flags each read clears
#else
  int fd_ = -1;
#endif
  bool OpenDevice(std::string& why);
  int PutBackSavedLine() noexcept;
  struct SavedLine;
  std::unique_ptr<SavedLine> saved_;

  std::filesystem::path device_;
  std::filesystem::path sys_;  // Linux: where sysfs is, for what it tells of the device
  std::optional<double> hand_on_delay_;
  Access access_ = Access::kReadWrite;
  bool device_missing_ = false;
};

}  // namespace qor
