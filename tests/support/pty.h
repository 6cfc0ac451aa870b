// A pseudo-terminal standing in for a serial line: the program's side is linked as
// <prefix>/dosdevices/comN, the test keeps the other side. No real serial device is ever opened.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qor::testing {

// The standard rate from 1200 to 115200 baud that a terminal's settings name; 0 for another.
inline int TerminalBaud(const termios& tio) {
  static const std::pair<speed_t, int> kRates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},
                                                   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                                   {B57600, 57600}, {B115200, 115200}};
  for (const auto& [code, baud] : kRates) {
    if (::cfgetispeed(&tio) == code) return baud;
  }
  return 0;
}

class PtyLine {
 public:
  PtyLine(const std::filesystem::path& prefix, int com = 1) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slave_path_ = ::ttyname(slave_);
    std::filesystem::create_directories(prefix / "dosdevices");
    link_ = prefix / "dosdevices" / ("com" + std::to_string(com));
    std::filesystem::create_symlink(slave_path_, link_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;
  ~PtyLine() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }

  const std::string& slavePath() const { return slave_path_; }
  const std::filesystem::path& link() const { return link_; }
  // The line settings as the device has them now (read through the test's own slave descriptor).
  termios Settings() const {
    termios tio{};
    ::tcgetattr(slave_, &tio);
    return tio;
  }
  // Sets the line as another program on the device would have left it.
  void SetSettings(const termios& tio) { ::tcsetattr(slave_, TCSANOW, &tio); }
  // Lets go of the test's slave descriptor, so that the program's is the only one.
  void ReleaseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  // Hangs the line up as the system does when a USB adapter is pulled out: every descriptor of it
  // reads 0 bytes from then on. Only root may; false otherwise.
  bool HangUp() { return ::ioctl(slave_, TIOCVHANGUP) == 0; }
  // Makes the device vanish, as a USB adapter pulled out does.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Sends `bytes` as the device would, waiting for the line to take them (2 s at most).
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 2000) <= 0) return false;
    }
    return true;
  }

  // Reads what arrives until `want` bytes are in, or `quiet_ms` pass without a byte.
  std::string Read(std::size_t want, int quiet_ms = 2000) {
    std::string got;
    char buf[65536];
    while (got.size() < want) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, quiet_ms) <= 0) break;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string slave_path_;
  std::filesystem::path link_;
};

}  // namespace qor::testing
