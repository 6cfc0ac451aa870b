#include "platform/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/system_error.h"
#include "platform/text.h"

namespace qor {
namespace {

std::string Reason(const std::filesystem::path& device, int err) { return device.string() + ": " + SystemReason(err); }

// B0 stands for "not supported" here. To termios it is a request to hang up, so it must never
// reach cfsetospeed; ApplyLineSettings turns it into an error first.
speed_t SpeedOf(int baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

}  // namespace

// The port held before is closed first, so it is lost even when the new name turns out to be bad.
bool SerialPort::Open(std::string_view windows_name, const SerialPortRoots& roots, std::string& why, Access access) {
  Close();
  device_.clear();
  device_missing_ = false;
  const auto number = ComNumber(windows_name);
  if (!number) {
    why = std::string(windows_name) + ": это не имя последовательного порта";
    return false;
  }
  const auto route = ResolveComPort(*number, roots);
  if (!route) {
    why = "COM" + std::to_string(*number) + ": такого порта нет";
    // Tells a port that does not exist from a malformed name, which leaves the flag false.
    device_missing_ = true;
    return false;
  }
  // For a linked port this is the link, not its target, so each OpenDevice follows the link as it
  // stands at that moment.
  device_ = route->path;
  sys_ = roots.sys;
  access_ = access;
  return OpenDevice(why);
}

namespace {

// What the system tells of the delay of the character device `rdev` (HandOnDelay).
std::optional<double> HandOnDelayOf(dev_t rdev, const std::filesystem::path& sys) {
  const unsigned major_number = major(rdev), minor_number = minor(rdev);
  std::ifstream timer(sys / "dev" / "char" / (std::to_string(major_number) + ":" + std::to_string(minor_number)) /
                      "device" / "latency_timer");
  int milliseconds = -1;
  if (timer >> milliseconds && milliseconds >= 0 && milliseconds <= 255) return milliseconds / 1000.0;
  // ttyS, the UARTs on the machine's own bus (4, from 64), hand on at once. A pseudo-terminal may
  // be the far end of a bridge to a serial port elsewhere (over the network, or a USB adapter of
  // another machine), whose delay nothing here tells.
  if (major_number == 4 && minor_number >= 64) return 0.0;
  return std::nullopt;
}

}  // namespace

// Takes over fd_ without closing an earlier one, so the port must be closed on entry. fd_ is set
// only after the terminal check and the lock have succeeded; a failure before that closes the
// local descriptor.
bool SerialPort::OpenDevice(std::string& why) {
  const int mode = access_ == Access::kReadOnly ? O_RDONLY : O_RDWR;
  // O_NONBLOCK keeps the open from waiting for a carrier and gives ReadSome and WriteSome their
  // EAGAIN. O_NOCTTY keeps the line from becoming the controlling terminal. O_CLOEXEC keeps
  // programs started later from inheriting the descriptor, and the lock with it.
  const int fd = ::open(device_.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, because the calls inside Reason may change errno before the test below needs
    // it.
    const int err = errno;
    why = Reason(device_, err);
    device_missing_ = err == ENOENT || err == ENXIO || err == ENODEV || err == EIO;
    return false;
  }
  if (!::isatty(fd)) {
    why = device_.string() + ": это не последовательный порт";
    ::close(fd);
    return false;
  }
  // Opened without sharing: the advisory lock keeps out every cooperating opener (root included);
  // TIOCEXCL keeps out any other non-root opener.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Built before close, which may overwrite errno. A lock held elsewhere is reported as a busy
    // device, not as "try again".
    why = Reason(device_, errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  struct stat node {};
  // st_rdev is the number of the opened device itself, whichever link led to it. If fstat fails
  // the delay is just unknown and the port stays open.
  hand_on_delay_ = ::fstat(fd, &node) == 0 ? HandOnDelayOf(node.st_rdev, sys_) : std::nullopt;
  return true;
}

// Works on the structure alone and touches no device. On false, tio may be half changed and must
// not be applied.
bool ApplyLineSettings(const SerialLineSettings& s, termios& tio, std::string& why) {
  ::cfmakeraw(&tio);
  const speed_t speed = SpeedOf(s.baud);
  if (speed == B0) {
    why = std::to_string(s.baud) + " бод не поддерживается";
    return false;
  }
  // The character size is a field, not separate flags: without clearing CSIZE, CS5 would be merged
  // into the CS8 that cfmakeraw sets. Clearing HUPCL keeps the last close from dropping the modem
  // lines.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  switch (s.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: why = std::to_string(s.dataBits) + " бит данных не поддерживается"; return false;
  }
  // 0 is no parity, 1 odd, 2 even.
  if (s.parity == 1) tio.c_cflag |= PARENB | PARODD;
  if (s.parity == 2) tio.c_cflag |= PARENB;
  if (s.parity < 0 || s.parity > 2) {
    why = "код чётности " + std::to_string(s.parity) + " не поддерживается";
    return false;
  }
  // A UART sends one and a half stop bits after a 5-bit character when asked for two (the 16550's
  // rule), so that is how termios says it; with longer characters there is no such framing.
  if (s.stopBits == 2 || s.stopBits == 1) tio.c_cflag |= CSTOPB;
  // The codes are 0 for one stop bit, 1 for one and a half, 2 for two. So code 1 with 8 data bits
  // is refused here, and with 5 it goes on with CSTOPB.
  if (s.stopBits == 1 && s.dataBits != 5) {
    why = "полтора стоп-бита возможны только при 5 битах данных";
    return false;
  }
  if (s.stopBits < 0 || s.stopBits > 2) {
    why = "код стоп-битов не поддерживается";
    return false;
  }
  // CLOCAL makes the line ignore carrier, so a device that never raises it still works; CREAD
  // turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  // Bytes come as they were taken: neither marked nor replaced for a parity error.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK);
  if (s.flowControl) tio.c_cflag |= CRTSCTS;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  return true;
}

bool SerialPort::SetLine(const SerialLineSettings& s, std::string& why) {
  termios tio {};
  if (::tcgetattr(fd_, &tio) != 0) {
    why = Reason(device_, errno);
    return false;
  }
  if (!ApplyLineSettings(s, tio, why)) {
    why = device_.string() + ": " + why;
    return false;
  }
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    why = Reason(device_, errno);
    return false;
  }
  // With flow control on, RTS belongs to the driver and both lines are left as they are; otherwise
  // DTR and RTS are lowered.
  if (!s.flowControl) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIC, &lines);  // a pseudo-terminal has no modem lines: nothing to do there
  }
  return true;
}

// Changes VMIN and VTIME only, which the cfmakeraw in SetLine sets as well.
bool SerialPort::SetReadsReturnAtOnce(std::string& why) {
  termios tio {};
  if (::tcgetattr(fd_, &tio) != 0) {
    why = Reason(device_, errno);
    return false;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    why = Reason(device_, errno);
    return false;
  }
  return true;
}

// May take fewer bytes than offered: of 4096 it may report 1000, and the caller then offers the
// other 3096 from data + 1000. On kWouldBlock nothing was taken and why is untouched.
SerialPort::WriteStatus SerialPort::WriteSome(const void* data, std::size_t size, std::size_t& written,
                                              std::string& why) {
  written = 0;
  if (fd_ < 0) {
    why = "порт не открыт";
    return WriteStatus::kFailed;
  }
  if (size == 0) return WriteStatus::kWritten;
  while (true) {
    const ssize_t n = ::write(fd_, data, size);
    if (n >= 0) {
      written = static_cast<std::size_t>(n);
      return WriteStatus::kWritten;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return WriteStatus::kWouldBlock;
    why = Reason(device_, errno);
    return WriteStatus::kFailed;
  }
}

SerialPort::ReadStatus SerialPort::ReadSome(void* data, std::size_t size, std::size_t& got, std::string& why) {
  got = 0;
  if (fd_ < 0) {
    why = "порт не открыт";
    return ReadStatus::kFailed;
  }
  while (true) {
    const ssize_t n = ::read(fd_, data, size);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadStatus::kRead;
    }
    if (n == 0 && size > 0) {
      // A line that returns reads at once (VMIN 0) reads 0 bytes when nothing has arrived, as a
      // hung-up one does; only the hang-up is told by poll.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) < 0 && errno == EINTR) continue;
      if (!(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return ReadStatus::kNothing;
      why = Reason(device_, ENODEV);
      return ReadStatus::kGone;
    }
    if (n == 0) return ReadStatus::kNothing;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStatus::kNothing;
    why = Reason(device_, errno);
    return (errno == EIO || errno == ENXIO || errno == ENODEV) ? ReadStatus::kGone : ReadStatus::kFailed;
  }
}

bool SerialPort::DiscardInput(std::string& why) {
  if (fd_ < 0 || ::tcflush(fd_, TCIFLUSH) != 0) {
    why = fd_ < 0 ? "порт не открыт" : Reason(device_, errno);
    return false;
  }
  return true;
}

// A byte with a parity or framing error then arrives as FF 00 and the byte, a break as FF 00 00,
// and a genuine FF as FF FF, so the reader has to decode the stream. ISTRIP must be off for that
// doubling, and IGNPAR would drop the bad bytes.
bool SerialPort::MarkLineErrors(std::string& why) {
  termios tio {};
  if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) {
    why = fd_ < 0 ? "порт не открыт" : Reason(device_, errno);
    return false;
  }
  tio.c_iflag |= INPCK | PARMRK;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP | IGNBRK | BRKINT);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    why = Reason(device_, errno);
    return false;
  }
  return true;
}

// These are the driver's running totals, not counts since Open, so compare two readings. Overruns
// of the chip and of the kernel's buffer are added: 2 and 1 give 3.
std::optional<SerialPort::LineErrors> SerialPort::ErrorCounts() {
  serial_icounter_struct counts {};
  if (fd_ < 0 || ::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  LineErrors errors;
  errors.framing = static_cast<unsigned long>(counts.frame);
  errors.parity = static_cast<unsigned long>(counts.parity);
  errors.overrun = static_cast<unsigned long>(counts.overrun + counts.buf_overrun);
  return errors;
}

struct SerialPort::SavedLine {
  termios tio;
  std::optional<int> modem;  // a pseudo-terminal has no modem lines
};

// A second call replaces the first snapshot; a failed one keeps it.
bool SerialPort::SaveLine(std::string& why) {
  auto saved = std::make_unique<SavedLine>();
  if (::tcgetattr(fd_, &saved->tio) != 0) {
    why = Reason(device_, errno);
    return false;
  }
  if (int lines = 0; ::ioctl(fd_, TIOCMGET, &lines) == 0) saved->modem = lines;
  saved_ = std::move(saved);
  return true;
}

// Puts back what SaveLine kept with system calls alone: 0, or the error of the one that failed.
int SerialPort::PutBackSavedLine() noexcept {
  if (!saved_) return 0;
  if (::tcsetattr(fd_, TCSANOW, &saved_->tio) != 0) return errno;
  if (saved_->modem) {
    // Only the two outputs can be set. If DTR alone was up, lines holds DTR and off holds RTS, so
    // one is raised and the other lowered.
    int lines = *saved_->modem & (TIOCM_DTR | TIOCM_RTS);
    int off = ~lines & (TIOCM_DTR | TIOCM_RTS);
    if (::ioctl(fd_, TIOCMBIS, &lines) != 0 || ::ioctl(fd_, TIOCMBIC, &off) != 0) return errno;
  }
  return 0;
}

bool SerialPort::RestoreLine(std::string& why) {
  if (const int err = PutBackSavedLine()) {
    why = Reason(device_, err);
    return false;
  }
  return true;
}

// Builds no message and drops the error, unlike RestoreLine. The saved state stays, so either may
// be called again.
void SerialPort::RestoreLineAtOnce() noexcept {
  if (fd_ >= 0) PutBackSavedLine();
}

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() { Close(); }

// Does not restore the line. Unsent output is discarded, as closing could otherwise wait for it to
// drain; a caller that needs it sent must wait beforehand. A second call does nothing.
void SerialPort::Close() {
  saved_.reset();
  if (fd_ < 0) return;
  ::tcflush(fd_, TCOFLUSH);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qor
