// The port monitor under load, on a pseudo-terminal linked as COM1 of a temporary prefix (never a
// real device). Two runs, each with a 1 ms timer in the monitor's event loop whose worst late
// wake-up is the loop's worst stall:
//  1. throughput: 16 MiB written as fast as the line takes them; bytes per second through the
//     read, the decoder and the view;
//  2. 115200 baud: 11,520 bytes a second, in 10 ms slices, for 10 s; whether the monitor keeps up
//     (everything read by the end) and the worst stall;
//  3. paused under a flood for 30 s (QOR_BENCH_FLOOD_SECONDS): the process's resident memory
//     before, at its peak and after, against the record's cap of 64 MiB.
// Run: build/release/bench/port_monitor_bench    (offscreen unless QT_QPA_PLATFORM says otherwise)
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "ui/port_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stall {
  QTimer timer;
  QElapsedTimer since;
  qint64 worst_ms = 0;
  Stall() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      worst_ms = std::max(worst_ms, since.restart() - 1);
    });
    since.start();
    timer.start();
  }
};

// Writes `total` bytes of text-like data to `fd`, `slice` bytes every `every` (0: as fast as the
// line takes them).
void Feed(int fd, std::size_t total, std::size_t slice, std::chrono::microseconds every, std::atomic<bool>& done) {
  std::vector<char> bytes(slice);
  for (std::size_t i = 0; i < slice; ++i) bytes[i] = static_cast<char>(i % 64 == 63 ? '\n' : 0x80 + i % 64);
  auto next = Clock::now();
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t n = std::min(slice, total - sent);
    std::size_t put = 0;
    while (put < n) {
      const ssize_t w = ::write(fd, bytes.data() + put, n - put);
      if (w > 0) put += static_cast<std::size_t>(w);
    }
    sent += n;
    if (every.count()) {
      next += every;
      std::this_thread::sleep_until(next);
    }
  }
  done = true;
}

struct Run {
  double seconds;
  std::uint64_t received;
  qint64 worst_stall_ms;
  int lines;
};

// A monitor window reading COM1 of `prefix` at `baud`.
qor::ui::TPortMonitor* OpenMonitor(const std::filesystem::path& prefix, int baud) {
  qor::SerialPortRoots roots = qor::RootsInPrefix(prefix);
  roots.dev = prefix / "dev";
  auto* monitor = new qor::ui::TPortMonitor(roots);
  monitor->show();
  qor::ui::MonitoredLine line;
  line.port = "COM1";
  line.line.baud = baud;
  monitor->Start(line);
  return monitor;
}

Run Measure(const std::filesystem::path& prefix, int master, std::size_t total, std::size_t slice,
            std::chrono::microseconds every, int baud) {
  auto* monitor = OpenMonitor(prefix, baud);
  if (!monitor->IsReading()) {
    std::fprintf(stderr, "the monitor did not open the line\n");
    std::exit(1);
  }
  Stall stall;
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread writer(Feed, master, total, slice, every, std::ref(done));
  while (monitor->received() < total && Clock::now() - start < std::chrono::seconds(120)) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  QApplication::processEvents();  // the last batch reaches the view
  Run run{seconds, monitor->received(), stall.worst_ms, monitor->View->blockCount()};
  monitor->close();
  QApplication::processEvents();
  return run;
}

// The process's resident memory in KiB, from /proc/self/status.
long ResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

void PausedFlood(const std::filesystem::path& prefix, int master, int seconds) {
  auto* monitor = OpenMonitor(prefix, 115200);
  monitor->PauseBtn->setChecked(true);
  const long before = ResidentKiB();
  long peak = before;
  std::atomic<bool> stop{false};
  const int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);  // the writer may not wait on a full line once told to stop
  std::thread writer([&] {
    std::vector<char> bytes(64 * 1024, 'A');
    while (!stop) {
      if (::write(master, bytes.data(), bytes.size()) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    peak = std::max(peak, ResidentKiB());
  }
  stop = true;
  writer.join();
  ::fcntl(master, F_SETFL, flags);
  QApplication::processEvents();
  const std::size_t held = monitor->pendingBytes();
  const std::uint64_t received = monitor->received();
  monitor->PauseBtn->setChecked(false);
  QApplication::processEvents();
  const long resumed = ResidentKiB();
  monitor->ClearBtn->click();
  QApplication::processEvents();
  const long cleared = ResidentKiB();
  monitor->close();
  QApplication::processEvents();
  std::printf("paused %d s under a flood: %llu bytes received (%.1f MB/s), resident memory %ld MiB before, %ld MiB at "
              "its peak (+%ld MiB; the record's cap is 64 MiB), %ld MiB after resuming, %ld MiB after clearing; %zu bytes "
              "held to show\n",
              seconds, static_cast<unsigned long long>(received), static_cast<double>(received) / seconds / 1e6,
              before / 1024, peak / 1024, (peak - before) / 1024, resumed / 1024, cleared / 1024, held);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const auto prefix = std::filesystem::temp_directory_path() / ("qor-monitor-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "dev");
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
  std::filesystem::create_symlink(::ttyname(slave), prefix / "dosdevices" / "com1");

  constexpr std::size_t kBulk = 16u << 20;
  const Run bulk = Measure(prefix, master, kBulk, 64 * 1024, std::chrono::microseconds(0), 115200);
  std::printf("throughput: %.1f MB/s (%llu bytes in %.2f s), worst event-loop stall %lld ms, %d lines shown\n",
              static_cast<double>(bulk.received) / bulk.seconds / 1e6, static_cast<unsigned long long>(bulk.received),
              bulk.seconds, static_cast<long long>(bulk.worst_stall_ms), bulk.lines);

  constexpr std::size_t kPerSecond = 11520, kSeconds = 10;
  const Run line = Measure(prefix, master, kPerSecond * kSeconds, kPerSecond / 100, std::chrono::microseconds(10000), 115200);
  std::printf("115200 baud for %zu s: %s (%llu of %zu bytes in %.2f s), worst event-loop stall %lld ms\n", kSeconds,
              line.received == kPerSecond * kSeconds ? "kept up" : "FELL BEHIND",
              static_cast<unsigned long long>(line.received), kPerSecond * kSeconds, line.seconds,
              static_cast<long long>(line.worst_stall_ms));

  const char* flood = std::getenv("QOR_BENCH_FLOOD_SECONDS");
  PausedFlood(prefix, master, flood && std::atoi(flood) > 0 ? std::atoi(flood) : 30);

  ::close(slave);
  ::close(master);
  std::filesystem::remove_all(prefix);
  return line.received == kPerSecond * kSeconds ? 0 : 1;
}
