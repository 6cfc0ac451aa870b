// A cash register behind a UART, for the line detection tests under Wine: sends the bytes of a
// file (a receipt, already in its code page) over and over at its true speed and framing, and
// writes to one pseudo-terminal what a UART at the speed set on another (the program's port,
// joined to the first by tools/pty_pair) would take from that line, as it would arrive. Linux
// keeps the speed a program sets on a pseudo-terminal, not its data bits or parity, so the speed
// is read from the program's side as it goes. With <every>, it prints the receipt once a second
// after it starts and then every <every> seconds, as a till prints a receipt per sale. Prints
// "ready" once it sends; runs until killed (two minutes of traffic); opens no real serial device.
//   cash_register <program's pty> <pty to write> <baud> <framing, e.g. 8N1 or 7E1> <receipt file> [every]
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/line_detect.h"
#include "tests/support/pty.h"
#include "tests/support/uart_model.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: cash_register <program's pty> <pty to write> <baud> <framing> <receipt file> [every]\n");
    return 0;
  }
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: cash_register <program's pty> <pty to write> <baud> <framing> <receipt file> [every]\n");
    return 2;
  }
  qor::testing::TrafficPlan plan;
  plan.seconds = 120;
  if (argc == 7) {
    plan.first = 1;
    plan.every = std::atof(argv[6]);
    if (!(plan.every > 0)) {
      std::fprintf(stderr, "cash_register: <every> is a number of seconds above 0\n");
      return 2;
    }
  }
  const int watched = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
  const int out = ::open(argv[2], O_WRONLY | O_NOCTTY);
  const int baud = std::atoi(argv[3]);
  const std::string framing = argv[4];
  std::ifstream file(argv[5], std::ios::binary);
  const std::vector<std::uint8_t> receipt((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (watched < 0 || out < 0 || baud <= 0 || framing.size() != 3 || receipt.empty()) {
    std::fprintf(stderr, "cash_register: cannot open the ptys or read the receipt\n");
    return 1;
  }
  termios raw{};
  ::tcgetattr(out, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(out, TCSANOW, &raw);
  const qor::testing::UartFraming uart{framing[0] - '0', framing[1] == 'E' ? 2 : framing[1] == 'O' ? 1 : 0,
                                       framing[2] == '2' ? 2 : 0};
  qor::testing::UartFarEnd far_end(qor::testing::ReceiptTraffic(receipt, baud, uart, plan), qor::store::kDetectBauds);
  std::printf("ready\n");
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    termios tio{};
    const int speed = ::tcgetattr(watched, &tio) == 0 ? qor::testing::TerminalBaud(tio) : 0;
    const std::vector<std::uint8_t> bytes = far_end.Due(speed, now);
    if (!bytes.empty() && ::write(out, bytes.data(), bytes.size()) < 0) return 1;
  }

}
