// A serial line opened by its Windows device name ("com1", or "\\.\COM12"). As under Wine, COMn
// is the link "comn" in the prefix's device folder when there is one, else the conventional
// device <dev>/ttyS<n-1>. The line is opened for this process alone: a second opener fails.
// Writes do not block; the owner waits for writability on fd() (a GUI loop, poll()).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>

#include "platform/serial_ports.h"

namespace qor {

struct SerialLineSettings {
  int baud = 9600;
  int dataBits = 8;  // 5 to 8
  int parity = 0;    // 0 none, 1 odd, 2 even
  int stopBits = 0;  // 0 one, 2 two (one and a half has no termios form)
  bool flowControl = false;
};

// Sets `tio` to the raw line of `settings`; false with a reason for what termios cannot express.
bool ApplyLineSettings(const SerialLineSettings& settings, termios& tio, std::string& why);

// COMn of a Windows device name, or nothing when it names no COM port.
std::optional<int> ComNumber(std::string_view windows_name);
// The device file behind COMn: <dosdevices>/comn when that link exists, else <dev>/ttyS<n-1>.
std::filesystem::path ResolveComDevice(int number, const SerialPortRoots& roots);

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { Close(); }

  // Errors name the device path and give the system's reason.
  bool Open(std::string_view windows_name, const SerialPortRoots& roots, std::string& why);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& device() const { return device_; }

  // Raw line: no echo, no line-end conversion, no signals; the given speed and framing; no
  // hardware or software flow control unless asked; DTR and RTS off.
  bool SetLine(const SerialLineSettings& settings, std::string& why);
  // Reads return at once with what has arrived.
  bool SetReadsReturnAtOnce(std::string& why);

  enum class WriteStatus { kWritten, kWouldBlock, kFailed };
  // Writes what the line takes now; `written` counts it.
  WriteStatus WriteSome(const void* data, std::size_t size, std::size_t& written, std::string& why);

  // Discards output not yet sent (so that closing does not wait for it) and closes the line.
  void Close();

 private:
  int fd_ = -1;
  std::filesystem::path device_;
};

}  // namespace qor
