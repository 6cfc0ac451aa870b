#include "feeder/form1.h"

#include <utility>

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <QWinEventNotifier>
#include <io.h>
#else
#include <QSocketNotifier>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>

#include "feeder/options.h"
#include "platform/line_signals.h"
#include "platform/program_arguments.h"
#include "platform/system_error.h"

namespace qor::feeder {
namespace {

// News that comes together is said together, as it stands this long after the first of it.
constexpr int kNewsSettle = 150;

// The system's reason without the device path in front of it, which the tooltip shows.
QString WithoutDevice(const std::string& why) {
  const auto colon = why.rfind(": ");
  return QString::fromStdString(colon == std::string::npos ? why : why.substr(colon + 2));
}

// Opens a test file for reading; -1 with errno set when it cannot. Non-blocking on Linux, so
// that a FIFO of that name cannot hold the window (it is refused once open).
int OpenTestFile(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

// The size of an open regular file, or nothing for anything else (a FIFO, a device, a folder).
std::optional<std::uint64_t> RegularFileSize(int fd) {
#ifdef _WIN32
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
#else
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
#endif
  return static_cast<std::uint64_t>(st.st_size);
}

int ReadSome(int fd, char* into, std::size_t size) {
#ifdef _WIN32
  return ::_read(fd, into, static_cast<unsigned>(size));  // at most the send buffer, 1 MiB
#else
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
#endif
}

}  // namespace

TForm1::TForm1(FeederOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      cycle_(FeedCycle::Ms(0), options_.tick, options_.pause, static_cast<int>(options_.files.size())),
      SendBuffer(kSendBufferSize) {
  clock_.start();
  widgets::ShowAsFrame(this);
  setObjectName("Form1");
  setWindowTitle("Form1");
  // The caption stays the designed one; a screen reader says what the window is.
  setAccessibleName(QStringLiteral("ComFeeder, тестовая отправка в порт"));
  setGeometry(601, 271, 353, 147);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  StatusLine = new widgets::SpokenLabel(this);
  StatusLine->setObjectName("StatusLine");
  // The whole text shows: it wraps within the window's width, and the tooltip repeats it.
  StatusLine->setWordWrap(true);
  StatusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  NextLine = new QLabel(this);
  NextLine->setObjectName("NextLine");
  NextLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(StatusLine);
  layout->addWidget(NextLine);

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setSingleShot(true);
  connect(Timer, &QTimer::timeout, this, &TForm1::TimerTimer);
  Timer->start(static_cast<int>(options_.tick.count()));
  Countdown = new QTimer(this);
  Countdown->setObjectName("Countdown");
  Countdown->setInterval(1000);
  connect(Countdown, &QTimer::timeout, this, &TForm1::UpdateNext);
  Countdown->start();
  news_ = new QTimer(this);
  news_->setSingleShot(true);
  news_->setInterval(kNewsSettle);
  connect(news_, &QTimer::timeout, this, [this] { StatusLine->SayNow(StatusLine->text()); });
  port_status_ = PortName() + QStringLiteral(": ещё не открыт");
  UpdateStatus();
}

TForm1::~TForm1() { FormClose(); }

FeedCycle::Ms TForm1::Now() const { return FeedCycle::Ms(clock_.elapsed()); }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
    // What became of the port is said by the status line taking the focus as the window comes,
    // once (no news besides), and it keeps the focus, to be read again.
    speaking_ = true;
    announced_port_ = port_status_;
    StatusLine->Say(StatusLine->text());
    StatusLine->setFocus(Qt::OtherFocusReason);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormShow() { OpenPort(); }

bool TForm1::OpenPort() {
  std::string why;
  // Once the port has been found it is opened again only the way it was first opened: through
  // the same link, or the same device; a port whose device is gone is not looked for elsewhere.
  const bool opened = PortHandle.HasRoute() ? PortHandle.Reopen(why) : PortHandle.Open(options_.port, options_.line, why);
  if (!opened) {
    port_status_ = PortName() + ": " +
                   (PortHandle.DeviceMissing() && was_open_ ? QStringLiteral("устройство отключено") : WithoutDevice(why));
    port_detail_ = PortName() + ": " + QString::fromStdString(why);
    UpdateStatus();
    return false;
  }
  port_detail_ = PortName() + ": " + QString::fromStdString(PortHandle.device().string());
  // The line's own settings are kept first and given back however ComFeeder ends: when the port
  // closes, and on a signal that ends the program (LineSignals). The queue sizes and the event
  // mask of the original have no termios counterpart; the kernel's buffers serve. A line the port
  // will not set up sends nothing: bytes framed otherwise than asked would reach the other end
  // altered. The next file tries again.
  const auto unusable = [&](const QString& what) {
    GiveBackLine();
    PortHandle.Close();
    port_status_ = PortName() + ": " + what + " (" + WithoutDevice(why) + QStringLiteral("), файлы не отправляются");
    port_detail_ = PortName() + ": " + QString::fromStdString(why);
    UpdateStatus();
    return false;
  };
  if (!PortHandle.SaveLine(why)) return unusable(QStringLiteral("линия не читается"));
  line_signals_ = std::make_unique<LineSignals>(PortHandle);
  if (!PortHandle.SetLine(options_.lineSettings, why) || !PortHandle.SetReadsReturnAtOnce(why)) {
    return unusable(QStringLiteral("линия не настроена"));
  }
  was_open_ = true;
  port_status_ = PortName() + QStringLiteral(" открыт, ") + LineSettingsText(options_.lineSettings);
#ifdef _WIN32
  notifier_ = new QWinEventNotifier(PortHandle.writeEvent(), this);
#else
  notifier_ = new QSocketNotifier(PortHandle.fd(), QSocketNotifier::Write, this);
#endif
  notifier_->setEnabled(false);
  connect(notifier_, &std::remove_pointer_t<decltype(notifier_)>::activated, this, [this] { WriteMore(); });
  UpdateStatus();
  return true;
}

void TForm1::ClosePort() {
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_->deleteLater();  // this may run inside its own signal
    notifier_ = nullptr;
  }
  GiveBackLine();
  PortHandle.Close();  // output still queued is discarded, so closing does not wait for the line
}

void TForm1::GiveBackLine() {
  std::string ignored;  // a line whose device is gone has nothing to give back
  if (PortHandle.IsOpen()) PortHandle.RestoreLine(ignored);
  line_signals_.reset();
}

void TForm1::Rearm() {
  const auto due = cycle_.NextDue();
  if (!due) {
    Timer->stop();
  } else {
    Timer->start(static_cast<int>(std::max<qint64>(0, (*due - Now()).count())));
  }
  UpdateNext();
}

void TForm1::TimerTimer() {
  if (const auto step = cycle_.Poll(Now())) {
    if (step->kind == FeedCycle::Step::kSend) {
      StartFile(step->fileNumber);
    } else {
      file_status_ = QStringLiteral("пауза");
      UpdateStatus();
    }
  }
  Rearm();
}

void TForm1::StartFile(int number) {
  // A port that is not open (its device missing or lost, busy, or its line refused) is tried
  // again: an adapter plugged in, or back in, goes on with the next file.
  if (!PortHandle.IsOpen()) OpenPort();
  sending_ = number;
  sent_ = 0;
  buffer_length_ = buffer_position_ = 0;
  const QString name = FileName(number);
  file_ = OpenTestFile(options_.directory / PathOf(name).value_or(std::filesystem::path()));
  if (file_ < 0) {
    const int err = errno;
    const QString reason = QString::fromStdString(SystemReason(err));
    ShowFileError(QStringLiteral("Не удаётся открыть файл \"%1\": %2").arg(FilePath(number), reason));
    EndWrite(false, QStringLiteral("%1: %2").arg(name, reason));
    return;
  }
  const auto size = RegularFileSize(file_);
  if (!size) {
    // A FIFO, a device or a folder has no whole contents to send.
    EndWrite(false, QStringLiteral("%1: это не обычный файл, не отправлен").arg(name));
    return;
  }
  file_left_ = file_size_ = *size;
  WriteMore();
}

int TForm1::FillBuffer() {
  buffer_position_ = buffer_length_ = 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(SendBuffer.size(), file_left_));
  if (want == 0) return 0;
  const int n = ReadSome(file_, SendBuffer.data(), want);
  if (n < 0) return -1;
  if (n == 0) {  // the file shrank since it was opened: what it held is sent
    file_left_ = 0;
    return 0;
  }
  buffer_length_ = static_cast<std::size_t>(n);
  file_left_ -= static_cast<std::uint64_t>(n);
  return 1;
}

void TForm1::CloseFile() {
#ifdef _WIN32
  if (file_ >= 0) ::_close(file_);
#else
  if (file_ >= 0) ::close(file_);
#endif
  file_ = -1;
  file_left_ = 0;
}

void TForm1::WriteMore() {
  if (notifier_) notifier_->setEnabled(false);
  const QString name = FileName(sending_);
  while (true) {
    if (buffer_position_ == buffer_length_) {
      const int filled = FillBuffer();
      if (filled < 0) {
        EndWrite(false, name + ": ошибка чтения: " + QString::fromStdString(SystemReason(errno)));
        return;
      }
      if (filled == 0) {
        EndWrite(true, PortHandle.IsOpen() ? QStringLiteral("%1 отправлен, байт: %2").arg(name).arg(sent_)
                                           : QStringLiteral("%1 не отправлен: порт не открыт").arg(name));
        return;
      }
    }
    if (!PortHandle.IsOpen()) {
      // Without a port the files are still read, and nothing goes out: a piece per turn of the
      // event loop, so that a large file does not hold the window.
      buffer_position_ = buffer_length_;
      QTimer::singleShot(0, this, [this] {
        if (file_ >= 0) WriteMore();
      });
      return;
    }
    std::size_t written = 0;
    std::string why;
    switch (PortHandle.WriteSome(SendBuffer.data() + buffer_position_, buffer_length_ - buffer_position_, written, why)) {
      case SerialPort::WriteStatus::kWritten:
        buffer_position_ += written;
        sent_ += static_cast<qint64>(written);
        break;
      case SerialPort::WriteStatus::kWouldBlock:
        notifier_->setEnabled(true);
        return;
      case SerialPort::WriteStatus::kFailed:
        // The line is lost (an adapter pulled out, say): say so, and open it again at the next tick.
        port_status_ = PortName() + QStringLiteral(": линия потеряна, следующий файл откроет порт снова");
        ClosePort();
        EndWrite(false, QStringLiteral("%1: запись прервана после %2 байт: %3").arg(name).arg(sent_).arg(WithoutDevice(why)));
        return;
    }
  }
}

void TForm1::EndWrite(bool ok, const QString& what) {
  if (notifier_) notifier_->setEnabled(false);
  CloseFile();
  file_status_ = what;
  UpdateStatus(!ok && last_file_ok_);
  last_file_ok_ = ok;
  const int number = sending_;
  sending_ = 0;
  cycle_.WriteEnded(Now());
  emit fileDone(number, sent_, ok);
  Rearm();
}

void TForm1::ShowFileError(const QString& message) {
  if (error_box_) return;  // one box at a time: later errors go to the status line only
  QString text = message;
  if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
  error_box_ = new QMessageBox(QMessageBox::Critical, QStringLiteral("ComFeeder"), text, QMessageBox::Ok, this);
  error_box_->setObjectName("ErrorBox");
  error_box_->setAttribute(Qt::WA_DeleteOnClose);
  error_box_->setWindowModality(Qt::NonModal);
  error_box_->show();
  box_says_it_ = true;  // the box is heard saying it, the status line need not
}

void TForm1::FormClose() {
  Timer->stop();
  CloseFile();
  ClosePort();
}

QString TForm1::PortName() const { return QString::fromStdString(options_.port); }

QString TForm1::FileName(int number) const {
  return number >= 1 && number <= options_.files.size() ? options_.files[number - 1] : QString();
}

QString TForm1::FilePath(int number) const {
  std::error_code ec;
  const auto path = options_.directory / PathOf(FileName(number)).value_or(std::filesystem::path());
  const auto whole = std::filesystem::absolute(path, ec);
  return QDir::toNativeSeparators(PathText((ec ? path : whole).lexically_normal()));
}

QString TForm1::NextText() const {
  if (sending_ > 0) {
    const qint64 percent = file_size_ ? static_cast<qint64>(static_cast<std::uint64_t>(sent_) * 100 / file_size_) : 100;
    return QStringLiteral("Отправляется %1: %2 из %3 байт (%4 %)")
        .arg(FileName(sending_))
        .arg(sent_)
        .arg(file_size_)
        .arg(percent);
  }
  const auto due = cycle_.NextDue();
  if (!due) return {};
  const qint64 seconds = std::max<qint64>(0, ((*due - Now()).count() + 999) / 1000);
  const int next = cycle_.UpcomingFile();
  if (next == 0) return QStringLiteral("Далее: пауза через %1 с").arg(seconds);
  return (cycle_.Paused() ? QStringLiteral("Пауза; далее: %1 через %2 с") : QStringLiteral("Далее: %1 через %2 с"))
      .arg(FileName(next))
      .arg(seconds);
}

void TForm1::UpdateNext() { NextLine->setText(NextText()); }

void TForm1::UpdateStatus(bool news) {
  // Shown at every change; said only when the port opens, fails or is lost, and when files stop
  // going out: not each file sent, nor the pause, which come every few seconds. What happens at
  // once (the line lost, then its device found gone) is said once, as it stands then.
  const QString text = file_status_.isEmpty() ? port_status_ : port_status_ + QStringLiteral(" | ") + file_status_;
  if (speaking_) {
    StatusLine->setText(text);
  } else {
    StatusLine->Say(text);  // said by the window as it comes
  }
  UpdateNext();
  StatusLine->setToolTip(port_detail_.isEmpty() ? StatusLine->text() : StatusLine->text() + u'\n' + port_detail_);
  if (!speaking_) return;
  const bool box_said = std::exchange(box_says_it_, false);
  if ((news && !box_said) || port_status_ != announced_port_) {
    announced_port_ = port_status_;
    news_->start();
  }
}

}  // namespace qor::feeder
