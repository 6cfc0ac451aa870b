// Stands a pseudo-terminal in for a serial line: links its program side as <link> and reads and
// discards what arrives for <seconds>. For trying ComFeeder by hand without a real device:
//   pty_link "$QOR_PREFIX/dosdevices/com1" 60 &
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::printf("usage: pty_link <link> <seconds>   (a pseudo-terminal behind <link> for <seconds>)\n");
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: pty_link <link> <seconds>\n");
    return 2;
  }
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  const std::filesystem::path link = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(link.parent_path(), ec);
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(ttyname(slave), link, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  std::printf("%s -> %s\n", argv[1], ttyname(slave));
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  long total = 0;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) total += n;
    }
  }
  std::printf("received %ld bytes\n", total);
  std::filesystem::remove(link, ec);
  return 0;
}
