// Time to the first frame of QorSerialCfg on a large store (256 ports, 255 tables) beside a bare
// twin: a window of the same size with the same kinds of widgets (pages, tree, 17 x 17 grid,
// buttons) in the same fonts, and no settings behind it. Both start the same way, as processes of this program,
// one after the other, round after round; each reports the time from just before its process was
// started to its main window's first paint.
// Run: build/release/bench/startup_bench [rounds]    (31 by default; the offscreen platform unless
// QT_QPA_PLATFORM says otherwise, e.g. xcb under Xvfb for a real window system)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_store.h"
#include "ui/application.h"
#include "ui/program.h"

extern char** environ;

namespace {

std::int64_t NowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Prints the milliseconds since `started` at the first paint of `window`, then quits.
class FirstFrame : public QObject {
 public:
  FirstFrame(QWidget* window, std::int64_t started) : started_(started) { window->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      std::printf("%.3f\n", static_cast<double>(NowNs() - started_) / 1e6);
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  std::int64_t started_;
  bool done_ = false;
};

int RunConfigurator(int argc, char** argv, std::int64_t started) {
  qor::ui::QorApplication app(argc, argv);
  app.setTitle("QorSerialCfg");
  qor::FileRegistryOptions options;
  options.prefix = std::getenv("QOR_PREFIX");
  options.dev_root = options.prefix / "dev";
  qor::FileRegistryBackend backend(options);
  qor::ui::Program program(backend);
  FirstFrame probe(program.MainForm.get(), started);
  program.MainForm->show();
  return app.exec();
}

QFont DesignFont(int points, bool bold) {
  QFont font("MS Sans Serif");  // as the main window asks for it; the system picks its stand-in
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

int RunBareTwin(int argc, char** argv, std::int64_t started) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("QorSerialCfg");
  window.setFont(DesignFont(8, false));
  window.resize(858, 609);
  auto* pages = new QTabWidget(&window);
  pages->setFont(DesignFont(10, true));
  pages->setGeometry(8, 8, 849, 553);
  auto* ports = new QWidget;
  auto* tables = new QWidget;
  pages->addTab(ports, "Последовательные порты");
  pages->addTab(tables, "Таблицы перекодировок");
  (new QTreeView(ports))->setGeometry(8, 16, 393, 489);
  auto* grid = new QTableWidget(17, 17, tables);
  for (int r = 0; r < 17; ++r) {
    for (int c = 0; c < 17; ++c) grid->setItem(r, c, new QTableWidgetItem);
  }
  for (int i = 0; i < 6; ++i) {
    auto* button = new QPushButton("Кнопка", i < 4 ? tables : &window);
    button->setFont(DesignFont(i < 4 ? 8 : 10, i >= 4));
    button->move(10 + 90 * i, 570);
  }
  FirstFrame probe(&window, started);
  window.show();
  return app.exec();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Starts this program as `role` and gives the milliseconds it reports, or -1.
double Measure(const char* self, const char* role) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string started = std::to_string(NowNs());
  const char* argv[] = {self, "--child", role, started.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (spawned != 0) return -1;
  ::waitpid(pid, nullptr, 0);
  return out.empty() ? -1 : std::atof(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child") {
    const std::int64_t started = std::atoll(argv[3]);
    return std::string(argv[2]) == "cfg" ? RunConfigurator(argc, argv, started) : RunBareTwin(argc, argv, started);
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qor::bench::BenchStore store(256, 255);
  ::setenv("QOR_PREFIX", store.defaultTable().parent_path().c_str(), 1);
  std::vector<double> cfg, bare, paired;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(Measure(argv[0], "bare"));
    cfg.push_back(Measure(argv[0], "cfg"));
    // The two of one round run back to back, so that their ratio does not follow the machine's
    // drifts in speed.
    if (bare.back() > 0 && cfg.back() > 0) paired.push_back(cfg.back() / bare.back());
  }
  const double c = Median(cfg), b = Median(bare);
  std::printf("first frame, median of %d (platform %s): QorSerialCfg %.1f ms, bare twin %.1f ms, ratio %.2f; "
              "median of the rounds' ratios %.2f\n",
              rounds, std::getenv("QT_QPA_PLATFORM"), c, b, b > 0 ? c / b : 0, Median(paired));
  return 0;
}
