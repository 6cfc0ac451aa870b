// Two pseudo-terminals joined like two serial ports with a null-modem cable between them: what is
// written to one arrives on the other. Prints the two device paths on one line, then relays until
// it is killed. The Windows tests map two Wine COM ports to them, so that a program writes on one
// and the test reads on the other; no real serial device is ever opened.
//   pty_pair &   ->   /dev/pts/7 /dev/pts/8
// A side that is not read holds back the other: the relay takes from a side only what the other
// side has room for, so a write on a line nobody reads stays pending, as on a real cable with
// flow control.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>

namespace {

struct Side {
  int master = -1;
  int slave = -1;  // kept open, so that the master does not see a hang-up whenever the program closes its port
  char buffer[4096];
  ssize_t pending = 0;  // read from this side, not yet handed to the other
  ssize_t offset = 0;
};

bool OpenSide(Side& side) {
  if (openpty(&side.master, &side.slave, nullptr, nullptr, nullptr) != 0) return false;
  termios tio {};
  tcgetattr(side.slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(side.slave, TCSANOW, &tio);
  fcntl(side.master, F_SETFL, fcntl(side.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// Moves what `from` holds on to `to`; false when a master failed.
bool Relay(Side& from, Side& to, short from_events, short to_events) {
  if (from.pending == 0 && (from_events & POLLIN)) {
    const ssize_t n = read(from.master, from.buffer, sizeof from.buffer);
    if (n > 0) {
      from.pending = n;
      from.offset = 0;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
      return false;
    }
  }
  if (from.pending > 0 && (to_events & POLLOUT)) {
    const ssize_t n = write(to.master, from.buffer + from.offset, static_cast<size_t>(from.pending));
    if (n > 0) {
      from.offset += n;
      from.pending -= n;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::string_view(argv[1]) == "--help";
    std::fprintf(help ? stdout : stderr, "usage: pty_pair   (prints two pseudo-terminals joined as by a null-modem cable, "
                                         "then relays between them until killed)\n");
    return help ? 0 : 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  Side a, b;
  if (!OpenSide(a) || !OpenSide(b)) {
    std::perror("openpty");
    return 1;
  }
  char name_a[128], name_b[128];
  if (ttyname_r(a.slave, name_a, sizeof name_a) != 0 || ttyname_r(b.slave, name_b, sizeof name_b) != 0) {
    std::perror("ttyname");
    return 1;
  }
  std::printf("%s %s\n", name_a, name_b);
  std::fflush(stdout);
  while (true) {
    pollfd p[2] = {{a.master, 0, 0}, {b.master, 0, 0}};
    p[0].events = static_cast<short>((a.pending == 0 ? POLLIN : 0) | (b.pending > 0 ? POLLOUT : 0));
    p[1].events = static_cast<short>((b.pending == 0 ? POLLIN : 0) | (a.pending > 0 ? POLLOUT : 0));
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 1;
    }
    if (!Relay(a, b, p[0].revents, p[1].revents) || !Relay(b, a, p[1].revents, p[0].revents)) {
      std::perror("relay");
      return 1;
    }
  }
}
