// --detect-line: the line's speed, format and code page from what arrives, the port given back as
// it was on every ending.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "cli/command_parts.h"
#include "platform/line_signals.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "store/labels.h"
#include "store/line_detect.h"

namespace qor::cli {

namespace {

// The signal that asked --detect-line to stop, or 0. While it listens, every signal that would end
// the program ends the listening instead: the port gets its settings back, and the command exits
// with 128 + the signal's number (LineSignals, which also puts the line back on a fault).
volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void OnStopSignal(int signal) { g_stop_signal = signal; }

class StopSignals {
 public:
  explicit StopSignals(SerialPort& port) : signals_(Cleared(port), OnStopSignal) {}

 private:
  static SerialPort& Cleared(SerialPort& port) {
    g_stop_signal = 0;  // no stop asked yet
    return port;
  }
  LineSignals signals_;
};

}  // namespace

int DetectLine(const CfgCommand& command, const SerialPortRoots& roots, std::ostream& out, std::ostream& err) {
  const std::string name = command.port.toStdString();
  SerialPort port;
  std::string why;
  // The line's own settings are kept before anything is changed, and put back on every ending.
  if (!port.Open(name, roots, why, SerialPort::Access::kReadOnly) || !port.SaveLine(why) ||
      !port.SetReadsReturnAtOnce(why)) {
    err << "QorSerialCfg: " << text::Printable(why) << '\n';  // it names the port or its device
    return 1;
  }
  err << "QorSerialCfg: " << name << ": ждём данных: распечатайте чек на кассе (не дольше " << command.seconds
      << " с)\n" << std::flush;
  store::Detection found;
  int stopped_by = 0;
  {
    const StopSignals stop_signals(port);
    store::PortListen listen;
    // Half a second beyond the time given, for the ranking after the last listen.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(command.seconds + 0.5));
    found = store::DetectLine(store::PortListener(port, listen, deadline, [] { return g_stop_signal != 0; }),
                              command.seconds, store::LateBytes::SettleFor(port.HandOnDelay()));
    std::string restore_why;
    const bool restored = port.RestoreLine(restore_why);
    port.Close();
    stopped_by = g_stop_signal;
    if (stopped_by != 0) {
      err << "QorSerialCfg: " << name << ": прервано; "
          << (restored ? "параметры порта восстановлены\n" : "параметры порта не восстановлены: " + text::Printable(restore_why) + "\n");
      return 128 + stopped_by;
    }
    if (!found.error.empty()) {
      err << "QorSerialCfg: " << name << ": " << text::Printable(found.error) << '\n';
      return 1;
    }
    if (!restored) {
      err << "QorSerialCfg: " << name << ": параметры порта не восстановлены: " << text::Printable(restore_why) << '\n';
      return 1;
    }
  }
  // A receipt too short to be heard at its own speed once the fastest receiver had heard it still
  // tells its likely speed: another receipt is what it takes.
  const bool speed_only = !store::Readable(found) && found.likelyBaud != 0;
  if (!store::Readable(found) && !speed_only) {
    err << "QorSerialCfg: " << name << ": ";
    if (found.bytesHeard == 0) {
      err << "за " << found.secondsListened << " с ничего не пришло; параметры порта не изменены\n";
    } else {
      err << "пришло " << found.bytesHeard << " байт, но ни на одной скорости они не читаются как текст\n";
    }
    return 1;
  }
  constexpr std::size_t kShown = 8;
  const int code = found.certain ? 0 : 3;
  if (command.json) {
    QJsonArray candidates;
    for (std::size_t i = 0; !speed_only && i < found.ranked.size() && i < kShown; ++i) {
      const store::LineCandidate& c = found.ranked[i];
      QJsonObject o;
      o["baud"] = c.line.baud;
      o["dataBits"] = c.line.dataBits;
      o["parity"] = kParityNames[c.line.parity];
      o["parityTold"] = c.parityTold;
      o["stopBits"] = 1;
      o["codePage"] = QString::fromUtf8(c.page->iconvName.data(), static_cast<qsizetype>(c.page->iconvName.size()));
      o["codePageTold"] = c.pageTold;
      o["score"] = std::round(c.score * 1000) / 1000;
      o["sample"] = QString::fromStdString(c.sample);
      candidates.append(o);
    }
    QJsonObject all;
    all["port"] = command.port;
    all["certain"] = found.certain;
    all["bursts"] = found.bursts;
    all["seconds"] = std::round(found.secondsListened * 10) / 10;
    all["candidates"] = candidates;
    if (found.likelyBaud != 0) all["likelyBaud"] = found.likelyBaud;
    out << QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString();
    return code;
  }
  out << name << ": прослушано " << found.secondsListened << " с, принято " << found.bytesHeard << " байт, пачек данных: "
      << found.bursts << '\n';
  if (speed_only) {
    out << "скорее всего " << found.likelyBaud << " бод, но чек был слишком коротким, чтобы прочесть его на этой "
           "скорости; распечатайте ещё один чек и определите снова\n";
    return code;
  }
  if (!found.certain) out << "уверенность низкая: первый вариант не намного лучше других; послушайте ещё\n";
  if (!found.ranked.empty() && !found.ranked.front().pagesAlike.empty()) {
    out << "кодовая страница не ясна: эти байты одинаково читаются и в " << store::PagesAlikeTitles(found.ranked.front())
        << '\n';
  }
  for (std::size_t i = 0; i < found.ranked.size() && i < kShown; ++i) {
    const store::LineCandidate& c = found.ranked[i];
    char score[16];
    std::snprintf(score, sizeof score, "%.2f", c.score);
    out << i + 1 << ". " << c.line.baud << " бод, " << c.line.dataBits << " бит, чётность "
        << (c.parityTold ? std::string(store::ParityText(c.line.parity)) : std::string("не определяется на этом порту"))
        << ", стоп-бит 1, "
        << (c.pageTold ? std::string(c.page->title) : std::string("кодовая страница не определяется")) << " (" << score
        << "): " << store::OneLineReading(c.sample, 60) << '\n';
  }
  return code;
}

}  // namespace qor::cli
