// A line that a program changed gets its own settings back however the program ends: while a
// LineSignals lives, every signal whose default would end the program (and that a handler may
// take) puts the line back first. A signal the program was started with ignored (nohup's SIGHUP)
// stays ignored. One line at a time.
#pragma once

#include <csignal>
#include <memory>

#include "platform/serial.h"

namespace qor {

class LineSignals {
 public:
  // `port` has kept its line (SerialPort::SaveLine). Without `onStop`, a stop signal puts the
  // line back and then ends the program as it would have; with it, `onStop` takes the stop signals
  // instead (it must be safe in a signal handler), and the program puts the line back itself.
  // Faults (SIGSEGV and its kind) always put the line back and end the program as they would have.
  explicit LineSignals(SerialPort& port, void (*onStop)(int) = nullptr);
  ~LineSignals();
  LineSignals(const LineSignals&) = delete;
  LineSignals& operator=(const LineSignals&) = delete;

  // The stop signals a handler is put on, where it may be (the others are the faults); on Linux
  // also every real-time signal, SIGRTMIN to SIGRTMAX.
#ifdef _WIN32
  static constexpr int kStops[] = {SIGINT, SIGTERM, SIGBREAK};
  static constexpr int kFaults[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT};
#else
  static constexpr int kStops[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGSTKFLT, SIGPWR};
  static constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
#endif

 private:
  struct Before;
  std::unique_ptr<Before> before_;
};

}  // namespace qor
