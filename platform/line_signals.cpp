/*
 * Puts handlers on signals that end the program, so that the serial line is restored first. The
 * constructor publishes the port in g_guarded_port, through which the handler reaches it, and
 * keeps the former handlers in before_; the destructor puts those back and only then clears the
 * pointer. Windows goes through std::signal, other systems through sigaction.
 */
#include "platform/line_signals.h"

#include <csignal>
#include <iterator>
#include <utility>
#include <vector>

namespace qor {
namespace {

SerialPort* g_guarded_port = nullptr;

extern "C" void PutBackAndEnd(int signal) {
  if (g_guarded_port) g_guarded_port->RestoreLineAtOnce();
  // The default action must be back before the raise, or the signal would come here again instead
  // of ending the program.
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered once the handler returns: the ending the signal would have made
}

}  // namespace

#ifdef _WIN32
struct LineSignals::Before {
  void (*stops[std::size(kStops)])(int) = {};
  void (*faults[std::size(kFaults)])(int) = {};
};

LineSignals::LineSignals(SerialPort& port, void (*onStop)(int)) : before_(std::make_unique<Before>()) {
  g_guarded_port = &port;
  for (std::size_t i = 0; i < std::size(kStops); ++i) before_->stops[i] = std::signal(kStops[i], onStop ? onStop : PutBackAndEnd);
  for (std::size_t i = 0; i < std::size(kFaults); ++i) before_->faults[i] = std::signal(kFaults[i], PutBackAndEnd);
}

LineSignals::~LineSignals() {
  for (std::size_t i = 0; i < std::size(kStops); ++i) std::signal(kStops[i], before_->stops[i]);
  for (std::size_t i = 0; i < std::size(kFaults); ++i) std::signal(kFaults[i], before_->faults[i]);
  g_guarded_port = nullptr;
}
#else
struct LineSignals::Before {
  std::vector<std::pair<int, struct sigaction>> taken;  // each signal taken, with the action it had
};

namespace {

bool Take(int signal, void (*handler)(int), struct sigaction& before) {
  // The first call only reads the action in force. A signal that was ignored, or that sigaction
  // refuses, stays out of `taken`, so the destructor does not touch it.
  if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return false;
  struct sigaction ours {};
  ours.sa_handler = handler;
  sigemptyset(&ours.sa_mask);
  return ::sigaction(signal, &ours, nullptr) == 0;
}

}  // namespace

LineSignals::LineSignals(SerialPort& port, void (*onStop)(int)) : before_(std::make_unique<Before>()) {
  g_guarded_port = &port;
  const auto take = [this](int signal, void (*handler)(int)) {
    struct sigaction before {};
    if (Take(signal, handler, before)) before_->taken.emplace_back(signal, before);
  };
  for (const int signal : kStops) take(signal, onStop ? onStop : PutBackAndEnd);
  // The real-time signals end a program too; their numbers are known only at run time.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal, onStop ? onStop : PutBackAndEnd);
  for (const int signal : kFaults) take(signal, PutBackAndEnd);
}

LineSignals::~LineSignals() {
  // Newest first: were a signal taken twice, its oldest action would be the one left in force.
  for (auto it = before_->taken.rbegin(); it != before_->taken.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
  g_guarded_port = nullptr;
}
#endif

}  // namespace qor
