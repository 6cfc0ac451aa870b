#include "ui/port_monitor.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/system_error.h"
#include "platform/whole_file.h"
#include "store/labels.h"
#include "ui/file_dialog_columns.h"
#include "ui/inset_preview.h"
#include "ui/legible_text.h"
#include "ui/line_detect_dialog.h"
#include "ui/screen.h"
#include "widgets/press_on_enter.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kRecentBytes = 64 * 1024;  // drawn again when the table changes
constexpr std::size_t kHintWindow = 256;
constexpr int kFlushMs = 50;
constexpr std::size_t kMaxLinesPerFlush = 1000;  // 20,000 lines a second: far more than anyone reads
constexpr int kViewTop = 132;
constexpr std::size_t kInsetBytes = 8 * 1024;    // read again for the inset when its table changes
constexpr int kProgressSpokenEvery = 5000;         // ms: a detection's progress is said no more often

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Hands memory freed in the heap back to the system: the record's buffers, outgrown or cleared,
// would otherwise stay with the process (glibc keeps freed blocks below 32 MiB in its heap).
void GiveBackFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// The device is named only when the caller passes a path, which ShowLine does while the port is
// open. A missing table is said outright, so that text shown without recoding is not taken for the
// table's work.
QString Describe(const MonitoredLine& line, const std::filesystem::path& device) {
  QString text = Q(line.port);
  if (!device.empty()) text += QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(Q(device.string())));
  const auto& s = line.line;
  text += QStringLiteral(": %1 бод, %2 бит, чётность %3, стоп-бит %4, ")
              .arg(s.baud)
              .arg(s.dataBits)
              .arg(Q(std::string(store::ParityText(s.parity))), Q(std::string(store::StopBitsText(s.stopBits))));
  text += line.tableExists ? QStringLiteral("таблица %1").arg(line.tableNumber)
                           : QStringLiteral("таблицы %1 нет, показано без перекодировки").arg(line.tableNumber);
  return text;
}

}  // namespace

// Under 32 bytes there is no verdict, and false then means "not known", not "fine"; CheckLine
// tells the two apart by the size. Errors count against the bytes judged: 2 are enough for 32
// bytes, 16 for 256. They are tested first, so bytes that happen to read as text do not hide a
// line full of errors.
bool LooksLikeWrongLine(std::span<const std::uint8_t> recent, unsigned long lineErrors) {
  if (recent.size() < 32) return false;
  if (static_cast<double>(lineErrors) >= static_cast<double>(recent.size()) / 16) return true;
  // Judged as detection judges a speed: whether the bytes read as text in any framing and page.
  return !store::ReadsAsText(recent);
}

// The hex column is padded to 47 characters (16 * 3 - 1), so that the text of a short last line
// starts under that of the full ones. The hex shows the bytes as received; only the text goes
// through the table.
QString MonitorLineText(QTime time, std::span<const std::uint8_t> bytes, const store::RecodeTable& table) {
  QString line = time.toString(QStringLiteral("HH:mm:ss.zzz"));
  line += QLatin1String("  ");
  QString hex = HexText(bytes);
  line += hex.leftJustified(static_cast<qsizetype>(kBytesPerLine * 3 - 1), QLatin1Char(' '));
  line += QLatin1String("  ");
  std::uint8_t shown[kBytesPerLine];
  // Keeps the loop inside the 16-byte buffer. Flush passes at most 16 bytes a line; of a longer
  // span the text would show only the first 16.
  const std::size_t n = std::min(bytes.size(), kBytesPerLine);
  for (std::size_t i = 0; i < n; ++i) shown[i] = table[bytes[i]];
  line += LegibleText(std::span<const std::uint8_t>(shown, n));
  return line;
}

QFileDialog* MakeRecordDialog(QWidget* parent, const char* name, const QString& title, bool save) {
  QFileDialog* dialog = MakeFileDialog(parent, name, title, save,
                                       {QStringLiteral("Записи монитора порта  (*.bin)"), QStringLiteral("Все файлы  (*)")});
  if (save) dialog->setDefaultSuffix(QStringLiteral("bin"));
  return dialog;
}

TPortMonitor::TPortMonitor(SerialPortRoots roots, QWidget* parent) : QWidget(parent), roots_(std::move(roots)) {
  widgets::ShowAsFrame(this);
  setObjectName("PortMonitor");
  setWindowFlags(Qt::Window);
  new CloseOnEscape(this);
  // Closing destroys the window, and with it the record in memory and the child dialogs and
  // timers. A pointer kept elsewhere does not outlive the close.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(800, 480);
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  LineLabel = new widgets::SpokenLabel(this);
  LineLabel->setObjectName("LineLabel");
  LineLabel->setGeometry(8, 8, 744, 18);
  StatusLabel = new widgets::SpokenLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setGeometry(8, 28, 744, 18);
  StatusLabel->setStyleSheet(QStringLiteral("color: #a00000"));
  StatusLabel->setWordWrap(true);
  HintLabel = new widgets::SpokenLabel(this);
  HintLabel->setObjectName("HintLabel");
  HintLabel->SpeakAtMostEvery(kProgressSpokenEvery);  // a detection's progress runs on
  HintLabel->setGeometry(8, 48, 744, 18);
  HintLabel->setStyleSheet(QStringLiteral("color: #805000"));

  const auto button = [this](const char* name, const QString& caption, int x, int width, int y = 70) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setGeometry(x, y, width, 25);
    return b;
  };
  PauseBtn = button("PauseBtn", QStringLiteral("Пауза"), 8, 90);
  PauseBtn->setCheckable(true);
  ClearBtn = button("ClearBtn", QStringLiteral("Очистить"), 104, 90);
  SaveRecordBtn = button("SaveRecordBtn", QStringLiteral("Сохранить запись"), 200, 130);
  PickTableBtn = button("PickTableBtn", QStringLiteral("Подобрать таблицу..."), 336, 140);
  ReconnectBtn = button("ReconnectBtn", QStringLiteral("Подключиться снова"), 484, 140);
  ReconnectBtn->hide();
  DetectLineBtn = button("DetectLineBtn", QStringLiteral("Определить параметры линии"), 8, 210, 100);
  InsetBtn = button("InsetBtn", QStringLiteral("Как на экране"), 224, 120, 100);
  DetectLimitLabel = new QLabel(QStringLiteral("Слушать не дольше:"), this);
  DetectLimitLabel->setObjectName("DetectLimitLabel");
  DetectLimitLabel->setGeometry(356, 104, 120, 18);
  DetectLimitBox = new QSpinBox(this);
  DetectLimitBox->setObjectName("DetectLimitBox");
  DetectLimitBox->setGeometry(480, 100, 80, 25);
  DetectLimitBox->setRange(1, 30);
  DetectLimitBox->setValue(kDetectMinutes);
  DetectLimitBox->setSuffix(QStringLiteral(" мин"));
  DetectLimitBox->setAccessibleName(QStringLiteral("Слушать не дольше, минут"));
  DetectLimitLabel->setBuddy(DetectLimitBox);
  CounterLabel = new QLabel(this);
  CounterLabel->setObjectName("CounterLabel");
  CounterLabel->setGeometry(628, 74, 164, 18);
  CounterLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  View = new QPlainTextEdit(this);
  View->setAccessibleName(QStringLiteral("Принятые данные"));
  View->setObjectName("View");
  View->setGeometry(8, kViewTop, 744, 340);
  View->setReadOnly(true);
  View->setUndoRedoEnabled(false);
  View->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The view drops its oldest lines beyond this count, so a monitor left running does not grow
  // without end. The record is kept apart and loses nothing by it.
  View->setMaximumBlockCount(kMaxShownLines);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(9);
  View->setFont(fixed);

  // ReadReady starts this timer only when it is idle, so a busy line is drawn about every 50 ms,
  // at most 20 times a second, however many reads come between.
  flush_ = new QTimer(this);
  flush_->setSingleShot(true);
  flush_->setInterval(kFlushMs);
  connect(flush_, &QTimer::timeout, this, &TPortMonitor::Flush);
  connect(PauseBtn, &QPushButton::toggled, this, &TPortMonitor::PauseBtnClick);
  connect(ClearBtn, &QPushButton::clicked, this, &TPortMonitor::ClearBtnClick);
  connect(SaveRecordBtn, &QPushButton::clicked, this, &TPortMonitor::SaveRecordBtnClick);
  connect(ReconnectBtn, &QPushButton::clicked, this, [this] { Open(true); });
  // The sample is the bytes as received, not recoded: the table to be picked must be judged on
  // what the device sends, not on what the present table makes of it.
  connect(PickTableBtn, &QPushButton::clicked, this, [this] { emit pickTable(LastBytes(4096)); });
  connect(DetectLineBtn, &QPushButton::clicked, this, [this] {
    if (IsDetecting()) {
      StopDetection();
    } else {
      StartDetection();
    }
  });
  connect(InsetBtn, &QPushButton::clicked, this, &TPortMonitor::ShowInset);
  listen_timer_ = new QTimer(this);
  listen_timer_->setSingleShot(true);
  connect(listen_timer_, &QTimer::timeout, this, &TPortMonitor::ListenDone);
  ShowCounter();
  widgets::PressOnEnter(this);
}

TPortMonitor::~TPortMonitor() { GiveBackPort(); }

// The line is restored while the port is still open, since a closed one cannot be set. Stop,
// closeEvent and the destructor all come here, so it also runs on a port already closed: an
// ordinary close calls it twice.
void TPortMonitor::GiveBackPort() {
  std::string why;
  port_.RestoreLine(why);  // a line that went away has nothing to give back
  port_.Close();
}

// The detector is dropped directly, not through EndDetection, which would set the line and write
// to labels of a window that is going away. The notifier goes before the port closes, because it
// must not watch a descriptor that is no longer open.
void TPortMonitor::closeEvent(QCloseEvent* event) {
  detector_.reset();
  listen_timer_->stop();
  notifier_.reset();
  GiveBackPort();
  event->accept();
}

void TPortMonitor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The texts and the view take the window's width, the view its height as well.
  const int inner = std::max(200, width() - 16);
  // At the starting size of 800 by 480 the labels and the view are 784 wide and the view is 340
  // high (480 - 132 - 8). The lower limits keep the sizes positive in a very small window.
  for (QLabel* label : {LineLabel, StatusLabel, HintLabel}) label->setFixedWidth(inner);
  CounterLabel->move(width() - 8 - CounterLabel->width(), CounterLabel->y());
  View->setGeometry(8, kViewTop, inner, std::max(100, height() - kViewTop - 8));
}

void TPortMonitor::Start(const MonitoredLine& line) {
  line_ = line;
  setWindowTitle(QStringLiteral("Монитор порта %1").arg(Q(line.port)));
  ShowRights();
  Open(false);  // the line is said by its label, which has the focus as the window comes
}

// Picking a table changes the settings: where they may only be read, it is off, and says why.
void TPortMonitor::ShowRights() {
  const QString why = line_.readOnly.empty()
                          ? QString()
                          : QStringLiteral("Настройки открыты только для чтения, таблицу не изменить: ") + Q(line_.readOnly);
  PickTableBtn->setEnabled(why.isEmpty());
  PickTableBtn->setToolTip(why);
  PickTableBtn->setAccessibleDescription(why);
}

void TPortMonitor::Open(bool again) {
  notifier_.reset();
  if (poll_) poll_->stop();
  std::string why;
  // Again means the way it was first opened: through the same link, or the same device, never
  // through another one that now has the port's number.
  const bool opened = again && port_.HasRoute() ? port_.Reopen(why)
                                                : port_.Open(line_.port, roots_, why, SerialPort::Access::kReadOnly);
  // The line's own settings are kept before the monitor sets its own, to be given back at the end.
  const bool ok = opened && port_.SaveLine(why) && port_.SetLine(line_.line, why) && port_.SetReadsReturnAtOnce(why);
  ShowLine();
  if (!ok) {
    // Busy (another program, the recorder, holds it), missing, or not ours to open: said here,
    // and the window stays, to try again.
    Stop(!opened && again && port_.DeviceMissing()
             ? QStringLiteral("Порт %1: устройство отключено (%2). Подключите его и нажмите \"Подключиться снова\".")
                   .arg(Q(line_.port), Q(why))
             : QStringLiteral("Порт %1 не открыт: %2").arg(Q(line_.port), Q(why)));
    return;
  }
  StatusLabel->Say(QString());
  // The button goes: its focus goes to the data, where the work goes on, before the line back is
  // said, which a focus moving afterwards would cut off.
  if (ReconnectBtn->hasFocus()) View->setFocus(Qt::OtherFocusReason);
  ReconnectBtn->hide();
  if (again) {
    QTimer::singleShot(0, LineLabel, [this] {
      LineLabel->SayInsteadNow(QStringLiteral("Порт %1 снова открыт: %2").arg(Q(line_.port), LineLabel->text()));
    });
  }
  const auto errors = port_.ErrorCounts();
  errors_at_start_ = errors ? errors->framing + errors->parity : 0;
#ifdef _WIN32
  if (!poll_) {
    poll_ = new QTimer(this);
    poll_->setInterval(10);
    connect(poll_, &QTimer::timeout, this, &TPortMonitor::ReadReady);
  }
  poll_->start();
#else
  notifier_ = std::make_unique<QSocketNotifier>(port_.fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TPortMonitor::ReadReady);
#endif
}

// The port is closed before detection is ended: EndDetection then finds it closed and returns
// before trying to set the line, which would fail and lead back here. The status is said last, so
// it is what stays on the label.
void TPortMonitor::Stop(const QString& status) {
  notifier_.reset();
  if (poll_) poll_->stop();
  GiveBackPort();
  if (IsDetecting()) EndDetection(QString());  // the line is gone: nothing to listen to, nothing to set back
  StatusLabel->SayNow(status);
  ReconnectBtn->show();
}

void TPortMonitor::Apply(const MonitoredLine& line) {
  if (line == line_) return;
  const bool new_line = line.line != line_.line;
  const bool new_table = line.table != line_.table;
  const bool new_inset = new_table || line.overlay != line_.overlay;
  line_ = line;
  ShowRights();
  if (Inset && new_inset) {
    Inset->SetPort(Q(line_.port), line_.overlay, line_.table, LastBytes(kInsetBytes));
  }
  if (IsDetecting()) {  // the line gets these settings when detection ends
    ShowLine();
    if (new_table) Redraw();
    return;
  }
  if (new_line && !port_.IsOpen()) {
    Open(port_.HasRoute());  // the line could not be opened or set up before: the new settings are tried at once
    if (new_table) Redraw();
    return;
  }
  if (new_line && port_.IsOpen()) {
    std::string why;
    if (!port_.SetLine(line_.line, why)) {
      Stop(QStringLiteral("Линия порта %1 не настроена: %2").arg(Q(line_.port), Q(why)));
    } else {
      tail_.clear();  // the hint starts over with the new setting
      HintLabel->Say(QString());
      const auto errors = port_.ErrorCounts();
      errors_at_start_ = errors ? errors->framing + errors->parity : 0;
    }
  }
  ShowLine();
  if (new_table) Redraw();
}

// Walks from the newest chunk back and puts each piece in front, so the result is in the order
// received. Of the oldest chunk needed only the end is taken: for 4096 bytes from chunks of 3000
// and then 2000, it takes the whole 2000 and the last 2096 of the 3000. When less has been kept,
// the result is shorter.
std::vector<std::uint8_t> TPortMonitor::LastBytes(std::size_t max) const {
  std::vector<std::uint8_t> bytes;
  for (auto chunk = recent_.rbegin(); chunk != recent_.rend() && bytes.size() < max; ++chunk) {
    const std::size_t take = std::min(max - bytes.size(), chunk->bytes.size());
    bytes.insert(bytes.begin(), chunk->bytes.end() - static_cast<std::ptrdiff_t>(take), chunk->bytes.end());
  }
  return bytes;
}

void TPortMonitor::ShowLine() { LineLabel->Say(Describe(line_, port_.IsOpen() ? port_.device() : std::filesystem::path())); }

void TPortMonitor::ShowCounter() { CounterLabel->setText(QStringLiteral("Принято байт: %1").arg(received_)); }

void TPortMonitor::ReadReady() {
  std::uint8_t buffer[kReadSize];
  // A few reads a turn at most, so that a fast line cannot keep the loop to itself.
  for (int turn = 0; turn < 16 && port_.IsOpen(); ++turn) {
    std::size_t got = 0;
    std::string why;
    const auto status = port_.ReadSome(buffer, sizeof buffer, got, why);
    if (status == SerialPort::ReadStatus::kNothing) {
      if (detector_) listen_.Polled();
      break;
    }
    if (status == SerialPort::ReadStatus::kGone) {
      Flush();
      Stop(QStringLiteral("Устройство порта %1 отключено (%2). Подключите его и нажмите \"Подключиться снова\".")
               .arg(Q(line_.port), Q(why)));
      return;
    }
    if (status == SerialPort::ReadStatus::kFailed) {
      Flush();
      Stop(QStringLiteral("Чтение порта %1 прервано: %2").arg(Q(line_.port), Q(why)));
      return;
    }
    const std::span<const std::uint8_t> bytes(buffer, got);
    if (detector_) {  // heard at a speed being tried: neither shown nor recorded
      listen_.Take(bytes);
      if (got < sizeof buffer) break;
      continue;
    }
    listen_.Arrived();  // a detection started now knows the line was busy
    received_ += got;
    const std::size_t room = kMaxRecord - std::min(kMaxRecord, record_.size());
    if (room < got) {
      StatusLabel->SayIfNew(QStringLiteral("Запись заполнена (%1 МиБ): новые байты показываются, но не записываются.")
                                .arg(kMaxRecord >> 20));
    }
    const std::size_t take = std::min(room, got);
    if (record_.capacity() < record_.size() + take) {  // grows by doubling, but never past the cap
      record_.reserve(std::min(kMaxRecord, std::max(record_.capacity() * 2, record_.size() + take)));
      GiveBackFreedMemory();  // the outgrown buffer
    }
    record_.insert(record_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    Chunk chunk{QTime::currentTime(), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    recent_.push_back(chunk);
    recent_bytes_ += got;
    while (recent_bytes_ > kRecentBytes && recent_.size() > 1) {
      recent_bytes_ -= recent_.front().bytes.size();
      recent_.pop_front();
    }
    pending_.push_back(std::move(chunk));
    pending_bytes_ += got;
    while (pending_bytes_ > kRecentBytes && pending_.size() > 1) {
      pending_bytes_ -= pending_.front().bytes.size();
      pending_skipped_ += pending_.front().bytes.size();
      pending_.pop_front();
    }
    CheckLine(bytes);
    if (Inset) Inset->Add(bytes);
    if (got < sizeof buffer) break;
  }
  ShowCounter();
  if (!PauseBtn->isChecked() && !flush_->isActive()) flush_->start();
}

// Judges the last 256 bytes after each read, so the hint follows the line as it is now and goes
// away by itself once the bytes read well.
void TPortMonitor::CheckLine(std::span<const std::uint8_t> bytes) {
  tail_.insert(tail_.end(), bytes.begin(), bytes.end());
  if (tail_.size() > kHintWindow) tail_.erase(tail_.begin(), tail_.end() - kHintWindow);
  const auto errors = port_.ErrorCounts();
  const unsigned long line_errors = errors ? errors->framing + errors->parity - errors_at_start_ : 0;
  if (LooksLikeWrongLine(tail_, line_errors)) {
    HintLabel->SayIfNew(QStringLiteral("Похоже, скорость или формат линии не те, что у устройства: проверьте параметры порта."));
  } else if (tail_.size() >= 32) {
    HintLabel->Say(QString());
  }
}

// Draws the queue as one block of text and empties it. While paused it does nothing and the queue
// stays.
void TPortMonitor::Flush() {
  if (PauseBtn->isChecked() || pending_.empty()) return;
  // A line faster than anyone reads shows its latest lines; what is passed over is in the record.
  std::size_t lines = 0;
  // Lines are rounded up per chunk, because each chunk has its own time and begins a new line: two
  // chunks of 20 bytes make four lines, not three.
  for (const Chunk& chunk : pending_) lines += (chunk.bytes.size() + kBytesPerLine - 1) / kBytesPerLine;
  std::uint64_t skipped = pending_skipped_;
  std::size_t first = 0, from = 0;
  // Passes over the oldest lines until 1000 remain. Five chunks of 4096 bytes are 1280 lines, so
  // 280 must go: the whole first chunk (256 lines) and 24 lines, or 384 bytes, of the second. That
  // leaves first = 1, from = 384 and adds 4480 to skipped.
  while (lines > kMaxLinesPerFlush) {
    const std::size_t chunk_lines = (pending_[first].bytes.size() - from + kBytesPerLine - 1) / kBytesPerLine;
    const std::size_t drop = std::min(chunk_lines, lines - kMaxLinesPerFlush);
    // The last line of a chunk may be short, so the bytes dropped are limited to what the chunk
    // still holds; otherwise `from` could pass its end.
    const std::size_t bytes = std::min(drop * kBytesPerLine, pending_[first].bytes.size() - from);
    skipped += bytes;
    from += bytes;
    lines -= drop;
    if (from == pending_[first].bytes.size()) {
      ++first;
      from = 0;
    }
  }
  QString text;
  if (skipped) text = QStringLiteral("… не показано байт: %1 (они есть в записи)").arg(skipped);
  for (std::size_t k = first; k < pending_.size(); ++k) {
    const Chunk& chunk = pending_[k];
    for (std::size_t at = k == first ? from : 0; at < chunk.bytes.size(); at += kBytesPerLine) {
      if (!text.isEmpty()) text += QLatin1Char('\n');
      const std::size_t n = std::min(kBytesPerLine, chunk.bytes.size() - at);
      text += MonitorLineText(chunk.time, std::span(chunk.bytes).subspan(at, n), line_.table);
    }
  }
  pending_.clear();
  pending_bytes_ = 0;
  pending_skipped_ = 0;
  QScrollBar* bar = View->verticalScrollBar();
  // Asked before the text is added, since appending moves the maximum and the view would then no
  // longer seem to be at its end.
  const bool at_end = bar->value() == bar->maximum();
  View->appendPlainText(text);
  if (at_end) bar->setValue(bar->maximum());  // follows the line unless the user scrolled back
}

// Shows the kept bytes again through the present table. The queue is replaced, not added to: its
// chunks are also in recent_, so nothing is lost or drawn twice. Lines older than the 64 KiB kept
// leave the view, and during a pause it stays empty until the user goes on.
void TPortMonitor::Redraw() {
  View->clear();
  pending_.assign(recent_.begin(), recent_.end());
  pending_bytes_ = recent_bytes_;
  pending_skipped_ = 0;
  if (!PauseBtn->isChecked()) Flush();
}

// A pause stops only the drawing; the port is still read, recorded and counted. The button is
// already unchecked when this runs, so Flush does not turn back.
void TPortMonitor::PauseBtnClick(bool paused) {
  PauseBtn->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
  if (!paused) Flush();  // what came meanwhile
}

void TPortMonitor::ClearBtnClick() {
  View->clear();
  std::vector<std::uint8_t>().swap(record_);  // the memory goes back, not just the bytes
  GiveBackFreedMemory();
  recent_.clear();
  recent_bytes_ = 0;
  pending_.clear();
  pending_bytes_ = 0;
  pending_skipped_ = 0;
  tail_.clear();
  received_ = 0;
  // During detection this label carries its progress, which goes on after a clear.
  if (!IsDetecting()) HintLabel->Say(QString());
  if (Inset) Inset->Clear();
  ShowCounter();
}

void TPortMonitor::SaveRecordBtnClick() {
  if (!SaveRecordDialog) {
    SaveRecordDialog = MakeRecordDialog(this, "SaveRecordDialog", QStringLiteral("Сохранить запись"), true);
  }
  // The dialog runs its own event loop, so reading goes on behind it and the file gets the record
  // as it stands once a name is accepted, not as it was at the click.
  if (SaveRecordDialog->exec() != QDialog::Accepted || SaveRecordDialog->selectedFiles().isEmpty()) return;
  const QString path = QDir::toNativeSeparators(SaveRecordDialog->selectedFiles().front());
  const std::filesystem::path file(path.toStdU16String());
  std::string why;
  // Written as received, without the table, so the record can be read later with another one.
  const bool written = WriteWholeFile(file, record_, why);
  if (!written) {
    StatusLabel->SayNow(QStringLiteral("Запись не сохранена в файл %1: %2").arg(path, Q(why)));
  } else if (received_ > record_.size()) {
    StatusLabel->SayNow(QStringLiteral("В файл %1 сохранены первые %2 байт: больше запись не держит.")
                             .arg(path)
                             .arg(record_.size()));
  }
}

// ---------------------------------------------------------------------------------------------
// Detection and the inset

void TPortMonitor::StartDetection() { StartDetection(DetectLimitBox->value() * 60.0); }

// Starts the round of listens: NextListen sets a speed and starts the timer, ListenDone hands over
// what was heard and calls NextListen again. From here until EndDetection, ReadReady neither shows
// nor records what arrives.
void TPortMonitor::StartDetection(double seconds) {
  if (IsDetecting()) return;
  if (!port_.IsOpen()) {
    HintLabel->SayNow(QStringLiteral("Порт не открыт: определить параметры линии можно, когда он читается."));
    return;
  }
  detector_ = std::make_unique<store::LineDetector>(seconds, store::LateBytes::SettleFor(port_.HandOnDelay()));
  DetectLineBtn->setText(QStringLiteral("Остановить определение"));
  DetectLimitBox->setEnabled(false);  // the limit holds for the next detection
  NextListen();
}

void TPortMonitor::StopDetection() {
  if (IsDetecting()) EndDetection(QStringLiteral("Определение остановлено; параметры линии прежние."));
}

void TPortMonitor::NextListen() {
  const auto next = detector_->Next();
  if (!next) {
    const store::Detection found = detector_->result();
    if (!found.error.empty()) {
      EndDetection(QStringLiteral("Определение прервано: %1").arg(Q(found.error)));
    } else if (!store::Readable(found)) {
      if (found.bytesHeard == 0) {
        EndDetection(QStringLiteral("За %1 с ничего не пришло; параметры порта не изменены.").arg(found.secondsListened));
      } else if (found.likelyBaud != 0) {
        // A receipt too short to be heard at its own speed once the fastest receiver had heard it.
        EndDetection(QStringLiteral("Пришло байт: %1; скорее всего %2 бод, но чек был слишком коротким, чтобы прочесть "
                                    "его на этой скорости. Распечатайте ещё один чек и определите снова; параметры "
                                    "порта не изменены.")
                         .arg(found.bytesHeard)
                         .arg(found.likelyBaud));
      } else {
        EndDetection(QStringLiteral("Пришло байт: %1, но ни на одной скорости они не читаются как текст; "
                                    "параметры порта не изменены.")
                         .arg(found.bytesHeard));
      }
    } else {
      EndDetection(QString());
      if (!DetectDlg) {
        DetectDlg = new TLineDetectDlg(this);
        connect(DetectDlg, &TLineDetectDlg::apply, this, &TPortMonitor::applyLine);
      }
      DetectDlg->SetCandidates(Q(line_.port), found, line_.connected, Q(line_.readOnly));
      DetectDlg->show();
      DetectDlg->raise();
      DetectDlg->activateWindow();
    }
    return;
  }
  std::string why;
  if (!listen_.Start(port_, next->baud, next->parity, why)) {
    detector_->Failed(why);
    NextListen();
    return;
  }
  ShowDetectionProgress(next->baud);
  listen_timer_->start(static_cast<int>(next->seconds * 1000));
}

// What detection waits for and the time it has left, said again only when either changed.
void TPortMonitor::ShowDetectionProgress(int baud) {
  const store::Detection& so_far = detector_->result();
  const int left = static_cast<int>(std::ceil(std::max(0.0, detector_->seconds() - so_far.secondsListened)));
  const QString time_left = QStringLiteral("осталось %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
  QString text;
  if (detector_->waiting() && so_far.bursts == 0) {
    text = QStringLiteral("Определение параметров линии: ждём данных: распечатайте чек на кассе (%1)...").arg(time_left);
  } else {
    text = QStringLiteral("Определение параметров линии: %1; %2 бод; пачек данных: %3, скоростей оценено: %4 из %5 (%6)...")
               .arg(Q(detector_->Awaited()))
               .arg(baud)
               .arg(so_far.bursts)
               .arg(so_far.speedsJudged)
               .arg(std::size(store::kDetectBauds))
               .arg(time_left);
  }
  // The instruction said at once, the progress at most every few seconds.
  if (HintLabel->text() != text) HintLabel->SayProgress(text);
}

// Ends one listen. The port is read once more while the detector still exists, so the last bytes
// count for the speed they came at and do not end up in the view.
void TPortMonitor::ListenDone() {
  if (!detector_) return;
  ReadReady();  // what the line holds still belongs to this listen
  if (!detector_) return;  // the line went away meanwhile
  detector_->Heard(listen_.Finish(port_));
  NextListen();
}

// Leaves detection in whichever way it ended and puts the port back to line_. An empty status
// clears the hint, for callers that show the outcome elsewhere.
void TPortMonitor::EndDetection(const QString& status) {
  detector_.reset();
  listen_timer_->stop();
  listen_ = {};  // what was heard goes with it
  DetectLineBtn->setText(QStringLiteral("Определить параметры линии"));
  DetectLimitBox->setEnabled(true);
  if (status.isEmpty()) {
    HintLabel->Say(status);
  } else {
    HintLabel->SayNow(status);  // the answer, or why there is none
  }
  tail_.clear();
  if (!port_.IsOpen()) return;
  std::string why;
  // What came at the speeds tried is dropped with the old setting.
  if (!port_.SetLine(line_.line, why) || !port_.DiscardInput(why)) {
    // The detector is already gone, so Stop does not call back into this method.
    Stop(QStringLiteral("Линия порта %1 не настроена: %2").arg(Q(line_.port), Q(why)));
    return;
  }
  // Listening at wrong speeds raises the error counts; without a new start value the hint would
  // blame the restored setting for them.
  const auto errors = port_.ErrorCounts();
  errors_at_start_ = errors ? errors->framing + errors->parity : 0;
}

// The inset is made at first use and filled from the recent bytes. From then on ReadReady adds to
// it as data comes, so showing it again needs no second filling.
void TPortMonitor::ShowInset() {
  if (!Inset) {
    Inset = new TInsetPreview(this);
    Inset->SetPort(Q(line_.port), line_.overlay, line_.table, LastBytes(kInsetBytes));
  }
  Inset->show();
  Inset->raise();
  Inset->activateWindow();
}

}  // namespace qor::ui
