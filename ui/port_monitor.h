// "Монитор порта": what arrives on one serial line, live, opened read-only with the line settings
// and the recoding table that the port's subtree shows now. Each chunk read shows as lines of up
// to 16 bytes: its time, the bytes in hexadecimal, and the text they make through the table
// (control bytes as their code, as the table editor shows them). The raw bytes are kept and can
// be saved as they came. Reading waits for the line in the event loop and never blocks it.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "store/line_detect.h"
#include "store/recode_table.h"
#include "widgets/spoken_label.h"

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QTimer;

namespace qor::ui {

class TInsetPreview;
class TLineDetectDlg;

// What the monitor needs of a port.
struct MonitoredLine {
  std::string port;  // "COM1"
  SerialLineSettings line;
  int tableNumber = 1;
  store::RecodeTable table = store::IdentityTable();
  bool tableExists = true;  // false: `table` is the default one, the port's number names no table
  bool connected = true;    // false: the port has no settings of its own (those of a new port are shown)
  int overlay = 0;          // the corner the recorder draws the text in, 0 for none
  // Why the settings may only be read ("": they may be changed): the monitor offers nothing then
  // that would change them.
  std::string readOnly;
  bool operator==(const MonitoredLine&) const = default;
};

// Whether recent bytes look like a wrong baud rate or framing: many framing or parity errors for
// the bytes that came, or mostly 0x00 and 0xFF, or high bytes with hardly a space, digit or line
// end among them. Needs 32 bytes at least.
bool LooksLikeWrongLine(std::span<const std::uint8_t> recent, unsigned long lineErrors);

// One shown line: "12:34:56.789  41 42 0D ...  AB‹0D›", the hex column padded for 16 bytes.
QString MonitorLineText(QTime time, std::span<const std::uint8_t> bytes, const store::RecodeTable& table);

// The file dialog for the monitor's records ("*.bin"): to save one, or to open an existing one.
QFileDialog* MakeRecordDialog(QWidget* parent, const char* name, const QString& title, bool save);

class TPortMonitor : public QWidget {
  Q_OBJECT

 signals:
  // The user asks for the port's table to be picked from the code pages, by `sample`.
  void pickTable(const std::vector<std::uint8_t>& sample);
  // The user applies a reading that detection found to the port's settings.
  void applyLine(const store::LineCandidate& chosen);

 public:
  explicit TPortMonitor(SerialPortRoots roots, QWidget* parent = nullptr);
  ~TPortMonitor() override;

  // Opens the line; a failure is said in the window, with the device and the reason.
  void Start(const MonitoredLine& line);
  // The port's settings changed while the window is open: a new line setting applies to the open
  // line at once, a new table to what is shown.
  void Apply(const MonitoredLine& line);
  const MonitoredLine& line() const { return line_; }
  bool IsReading() const { return port_.IsOpen(); }
  // What is held to be shown, in bytes: bounded while paused, however fast the line.
  std::size_t pendingBytes() const { return pending_bytes_; }
  // Every byte received since the window opened or was cleared, up to kMaxRecord.
  const std::vector<std::uint8_t>& record() const { return record_; }
  std::uint64_t received() const { return received_; }

  // The last bytes received, at most `max`: a sample for ranking the code pages.
  std::vector<std::uint8_t> LastBytes(std::size_t max) const;

  // "Определить параметры линии": listens to the open line at each speed in turn (nothing is
  // written to it, and what is heard meanwhile is neither shown nor recorded), until a reading is
  // clearly ahead, the user stops it, or DetectLimitBox's minutes (or `seconds`) are over; then
  // shows the readings ranked in DetectDlg. The line gets the port's settings back when detection
  // ends, is stopped, or fails.
  void StartDetection();
  void StartDetection(double seconds);
  void StopDetection();
  bool IsDetecting() const { return detector_ != nullptr; }
  static constexpr int kDetectMinutes = 2;  // an installer walks to the register and prints a receipt

  // "Как на экране": the picture with the port's text inset, made at first use.
  void ShowInset();

  static constexpr std::size_t kMaxRecord = 64u << 20;
  static constexpr int kMaxShownLines = 20000;

  // Heard by a screen reader when they have news (the line lost or back, a detection's answer),
  // and reached by Tab to be read again.
  widgets::SpokenLabel* LineLabel;    // port, device, line settings and table
  widgets::SpokenLabel* StatusLabel;  // what went wrong, in red
  widgets::SpokenLabel* HintLabel;    // a hint about the line settings, or a detection's progress
  QLabel* CounterLabel;    // "Принято байт: N"
  QPushButton* PauseBtn;   // checkable: the view stands still, nothing read is lost
  QPushButton* ClearBtn;
  QPushButton* SaveRecordBtn;
  QPushButton* ReconnectBtn;  // shown when the line could not be opened or went away
  QPushButton* PickTableBtn;  // "Подобрать таблицу...": the code pages, ranked by what came
  QPushButton* DetectLineBtn;  // "Определить параметры линии"; "Остановить определение" meanwhile
  QPushButton* InsetBtn;       // "Как на экране"
  QLabel* DetectLimitLabel;    // "Слушать не дольше:"
  QSpinBox* DetectLimitBox;    // minutes, kDetectMinutes at first
  TLineDetectDlg* DetectDlg = nullptr;  // made at first use
  TInsetPreview* Inset = nullptr;       // made at first use
  QPlainTextEdit* View;
  QFileDialog* SaveRecordDialog = nullptr;  // made at first use

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Chunk {
    QTime time;
    std::vector<std::uint8_t> bytes;
  };

  // Opens the line, or with `again` opens it the way it was opened before.
  void Open(bool again);
  void ShowRights();
  void Stop(const QString& status);
  // Gives the line the settings it had when the monitor opened it, and closes it.
  void GiveBackPort();
  void ReadReady();
  void Flush();
  void Redraw();
  void ShowLine();
  void ShowCounter();
  void CheckLine(std::span<const std::uint8_t> bytes);
  void PauseBtnClick(bool paused);
  void ClearBtnClick();
  void SaveRecordBtnClick();
  // Sets the line for the detector's next listen, or ends detection when it is over.
  void NextListen();
  void ListenDone();
  // Ends detection: the port's own line settings again, and `status` said.
  void EndDetection(const QString& status);
  void ShowDetectionProgress(int baud);

  SerialPortRoots roots_;
  MonitoredLine line_;
  SerialPort port_;  // given back the settings it had when the monitor opened it, when it closes
  std::unique_ptr<QSocketNotifier> notifier_;  // Linux: the line's descriptor is readable
  QTimer* poll_ = nullptr;                     // Windows: the line is asked every few milliseconds
  QTimer* flush_ = nullptr;                    // shown text is added in batches
  std::vector<std::uint8_t> record_;
  std::uint64_t received_ = 0;
  std::deque<Chunk> recent_;  // the last chunks, to draw again with another table
  std::size_t recent_bytes_ = 0;
  // Read, not yet shown: at most the last kRecentBytes or so, which is more than one batch shows;
  // what is dropped from its front (while paused, or behind a line faster than the view) is
  // counted in pending_skipped_ and is in the record.
  std::deque<Chunk> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t pending_skipped_ = 0;
  std::vector<std::uint8_t> tail_;  // the last bytes, for the hint
  unsigned long errors_at_start_ = 0;
  std::unique_ptr<store::LineDetector> detector_;
  QTimer* listen_timer_ = nullptr;
  store::PortListen listen_;
};

}  // namespace qor::ui
