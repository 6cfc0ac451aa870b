// The test sender's one window. When it first shows it opens its port, by default "com1" (9600
// baud, 8 data bits, no parity, one stop bit, no flow control, raw); then, tick by tick, it sends
// its files, by default check1.txt ... check6.txt from its folder, pauses, and starts again. Nothing blocks the window: files go out
// as the line takes them, the pause is a wait on the timer, and closing abandons an unfinished
// write and closes the port. A status line tells whether the port is open (or why not) and what
// went out last, then what comes next and when, or how far a long file has got.
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "feeder/feed_cycle.h"
#include "widgets/spoken_label.h"
#include "platform/line_signals.h"
#include "platform/serial.h"
#include "platform/serial_ports.h"

class QLabel;
class QTimer;
#ifdef _WIN32
class QWinEventNotifier;
#else
class QSocketNotifier;
#endif

namespace qor::feeder {

struct FeederOptions {
  SerialPortRoots line;                    // where the port is looked up
  std::filesystem::path directory = ".";   // where the files are
  FeedCycle::Ms tick = FeedCycle::Ms(5000);
  FeedCycle::Ms pause = FeedCycle::Ms(10000);
  std::string port = "com1";
  // Sent in turn; a name may also be a path (a relative one is taken from `directory`).
  QStringList files = {"check1.txt", "check2.txt", "check3.txt", "check4.txt", "check5.txt", "check6.txt"};
  SerialLineSettings lineSettings = {};  // 9600 8N1
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t kSendBufferSize = 1 << 20;

  explicit TForm1(FeederOptions options, QWidget* parent = nullptr);
  ~TForm1() override;

  QTimer* Timer;       // wakes the cycle; first due 5 s after the window was created
  QTimer* Countdown;   // refreshes NextLine each second
  widgets::SpokenLabel* StatusLine;  // also said to a screen reader when the port changes or files stop going out
  QLabel* NextLine;    // under the status line: the next file and when, or a long file's progress

  void FormShow();
  void TimerTimer();
  void FormClose();

  const SerialPort& port() const { return PortHandle; }
  // The error box on show, if any.
  QMessageBox* errorBox() const { return error_box_; }

 signals:
  // A file has gone out whole (bytes written), failed (ok false), or was read without a port.
  void fileDone(int number, qint64 bytes, bool ok);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  FeedCycle::Ms Now() const;
  bool OpenPort();
  void ClosePort();
  // Puts the line's own settings back, kept when the port opened, and lets the signals go.
  void GiveBackLine();
  void Rearm();
  void StartFile(int number);
  // Reads the next piece of the file, at most the buffer's size: 1 read, 0 at its end, -1 on error.
  int FillBuffer();
  void CloseFile();
  void WriteMore();
  void EndWrite(bool ok, const QString& what);
  void ShowFileError(const QString& message);
  // Shows the status; `news` (or a new state of the port) also has it said to a screen reader.
  void UpdateStatus(bool news = false);
  QString PortName() const;
  QString FileName(int number) const;
  // The file's whole path, as error messages name it.
  QString FilePath(int number) const;
  // "Далее: check2.txt через 4 с", or how far the file going out has got.
  QString NextText() const;
  void UpdateNext();

  FeederOptions options_;
  QElapsedTimer clock_;
  FeedCycle cycle_;
  SerialPort PortHandle;  // closed when opening "com1" failed
  std::unique_ptr<LineSignals> line_signals_;  // while the line is ComFeeder's
  bool shown_ = false;
  std::vector<char> SendBuffer;
  int file_ = -1;                 // the file being sent
  std::uint64_t file_left_ = 0;   // of its size at open: a file that grows is not followed
  int sending_ = 0;
  std::size_t buffer_length_ = 0, buffer_position_ = 0;
  qint64 sent_ = 0;
  std::uint64_t file_size_ = 0;   // of the file being sent
#ifdef _WIN32
  QWinEventNotifier* notifier_ = nullptr;  // the piece in flight has gone out
#else
  QSocketNotifier* notifier_ = nullptr;  // the line takes more
#endif
  QPointer<QMessageBox> error_box_;
  QString port_status_, file_status_;
  QString port_detail_;     // the device behind com1, or the whole reason it did not open
  bool was_open_ = false;  // the port has been open: a missing device now is one unplugged
  QString announced_port_;   // the port's state as last said to a screen reader
  bool speaking_ = false;     // the window is up: news is said to a screen reader
  QTimer* news_ = nullptr;    // says the status once what comes together has come
  bool box_says_it_ = false;  // an error box just came up with the news of a file that did not go out
  bool last_file_ok_ = true;  // a run of failed files is said once, at its first
};

}  // namespace qor::feeder
