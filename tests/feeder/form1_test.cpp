// The sender's window on a pseudo-terminal, with short ticks: what arrives on the line, what the
// window shows, and that nothing blocks it.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/resource.h>

#include "feeder/form1.h"
#include "tests/support/pty.h"
#ifdef Q_OS_LINUX
#include <QJsonArray>

#include "tests/support/atspi.h"
#endif
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"

using namespace qor::feeder;
using qor::testing::PtyLine;
using qor::testing::TempDir;
using qor::testing::WaitFor;
using qor::testing::WriteFile;
using Ms = FeedCycle::Ms;

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void theLineIsSetUpWhenTheWindowShows();
  void theBytesOnTheLineAreTheFilesBytes();
  void aMissingFileShowsOneErrorBoxAndTheCycleGoesOn();
  void withoutADeviceItRunsAndSaysWhy();
  void closingDuringALongWriteIsQuickAndClosesThePort();
  void aPulledAdapterIsOpenedAgainAtTheNextFile();
  void theStatusLineShowsItsWholeText();
  void specialFilesAreRefusedWithoutHoldingTheWindow();
  void optionsNameThePortTheFilesAndTheLine();
  void aLostLinkIsWaitedForAndNoOtherDeviceIsFed();
  void aLineThePortRefusesSendsNothingAndIsTriedAgain();
  void aScreenReaderHearsTheStatusWhenItHasNews();
};

namespace {

// Short ticks, and "com1" looked up in the test's folder only (its dosdevices and an empty device
// folder), so that nothing resolves to a device of this machine.
FeederOptions Fast(const TempDir& dir) { return {{dir / "dev", dir / "sys", dir / "dosdevices"}, dir.path(), Ms(150), Ms(300)}; }

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

void Form1Test::theLineIsSetUpWhenTheWindowShows() {
  TempDir dir;
  PtyLine line(dir.path());
  TForm1 form(Fast(dir));
  QCOMPARE(form.objectName(), QString("Form1"));
  QCOMPARE(form.windowTitle(), QString("Form1"));
  // A screen reader meets a frame that says what it is; the caption stays the designed one.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
  QCOMPARE(window->role(), QAccessible::Window);
  QCOMPARE(window->text(QAccessible::Name), QString("ComFeeder, тестовая отправка в порт"));
  QVERIFY(form.StatusLine->focusPolicy() & Qt::TabFocus);
  QVERIFY(!form.port().IsOpen());
  form.show();
  QVERIFY(form.port().IsOpen());
  const termios tio = line.Settings();
  QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
  QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
  QVERIFY(!(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS)));
  QVERIFY(!(tio.c_iflag & (IXON | IXOFF)));
  QVERIFY(!(tio.c_oflag & OPOST));
  QVERIFY(form.StatusLine->text().contains("com1 открыт, 9600 8N1"));
}

void Form1Test::theBytesOnTheLineAreTheFilesBytes() {
  TempDir dir;
  PtyLine line(dir.path());
  const std::string files[6] = {
      std::string("A\0B\r\n\xFF\x80 end\n", 12), "", RandomBytes(3 << 20, 1), "four\r\n", "\x00", "six",
  };
  for (int n = 1; n <= 6; ++n) WriteFile(dir / ("check" + std::to_string(n) + ".txt"), files[n - 1]);
  TForm1 form(Fast(dir));
  QList<QPair<int, qint64>> done;
  connect(&form, &TForm1::fileDone, [&](int n, qint64 bytes, bool ok) {
    QVERIFY(ok);
    done << qMakePair(n, bytes);
  });
  form.show();
  std::string received;
  // Read the line in the event loop until all six files are done and their bytes are in.
  std::string expected;
  for (const auto& f : files) expected += f;
  QVERIFY(WaitFor(
      [&] {
        received += line.Read(1 << 20, 1);
        return done.size() >= 6 && received.size() >= expected.size();
      },
      30000));
  QCOMPARE(done.size(), 6);
  for (int n = 1; n <= 6; ++n) {
    QCOMPARE(done[n - 1].first, n);
    QCOMPARE(done[n - 1].second, qint64(files[n - 1].size()));
  }
  QCOMPARE(received.size(), expected.size());
  QVERIFY(received == expected);
  QVERIFY(form.StatusLine->text().contains("check6.txt отправлен, байт: 3"));
}

void Form1Test::aMissingFileShowsOneErrorBoxAndTheCycleGoesOn() {
  TempDir dir;
  PtyLine line(dir.path());
  for (int n : {1, 2, 4, 6}) WriteFile(dir / ("check" + std::to_string(n) + ".txt"), "file " + std::to_string(n));
  TForm1 form(Fast(dir));
  QList<int> sent, failed;
  connect(&form, &TForm1::fileDone, [&](int n, qint64, bool ok) { (ok ? sent : failed) << n; });
  form.show();
  QVERIFY(WaitFor([&] { return sent.contains(6); }, 10000));
  QCOMPARE(failed, QList<int>({3, 5}));
  QCOMPARE(sent, QList<int>({1, 2, 4, 6}));
  QVERIFY(form.errorBox());
  QVERIFY(form.errorBox()->isVisible());
  // The box names the file's whole path.
  const QString missing = QDir::toNativeSeparators(QString::fromStdU16String((dir / "check3.txt").lexically_normal().u16string()));
  QCOMPARE(form.errorBox()->text(), QString("Не удаётся открыть файл \"%1\": файл или папка не найдены.").arg(missing));
  QCOMPARE(form.errorBox()->icon(), QMessageBox::Critical);
  int boxes = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) boxes += w->isVisible() && qobject_cast<QMessageBox*>(w);
  QCOMPARE(boxes, 1);  // the error of check5.txt did not stack a second box
  QVERIFY(form.StatusLine->text().contains("check6.txt отправлен"));
  QCOMPARE(line.Read(100, 200), std::string("file 1file 2file 4file 6"));
}

void Form1Test::withoutADeviceItRunsAndSaysWhy() {
  TempDir dir;
  // A link to nothing.
  std::filesystem::create_directories(dir / "dosdevices");
  std::filesystem::create_symlink(dir / "absent", dir / "dosdevices" / "com1");
  WriteFile(dir / "check1.txt", "hello");
  TForm1 form(Fast(dir));
  QList<int> done;
  connect(&form, &TForm1::fileDone, [&](int n, qint64 bytes, bool) {
    QCOMPARE(bytes, qint64(0));
    done << n;
  });
  form.show();
  QVERIFY(!form.port().IsOpen());
  QVERIFY(WaitFor([&] { return done.size() >= 1; }, 5000));
  const QString status = form.StatusLine->text();
  QCOMPARE(status, QString("com1: файл или папка не найдены | check1.txt не отправлен: порт не открыт"));
  QCOMPARE(form.StatusLine->toolTip(),
           status + QString("\ncom1: %1: файл или папка не найдены").arg((dir / "dosdevices" / "com1").c_str()));
}

void Form1Test::closingDuringALongWriteIsQuickAndClosesThePort() {
  TempDir dir;
  PtyLine line(dir.path());
  line.ReleaseSlave();
  WriteFile(dir / "check1.txt", RandomBytes(8 << 20, 2));  // nobody reads: the write cannot finish
  auto* form = new TForm1(Fast(dir));
  bool finished = false;
  connect(form, &TForm1::fileDone, [&] { finished = true; });
  form->show();
  QTest::qWait(600);
  QVERIFY(!finished);
  QElapsedTimer clock;
  clock.start();
  form->close();
  const qint64 took = clock.elapsed();
  QVERIFY2(took < 1000, qPrintable(QString("closing took %1 ms").arg(took)));
  QVERIFY(!form->port().IsOpen());
  qor::SerialPort again;
  std::string why;
  QVERIFY2(again.Open("com1", Fast(dir).line, why), why.c_str());  // the port was let go
  delete form;
}

void Form1Test::aPulledAdapterIsOpenedAgainAtTheNextFile() {
  TempDir dir;
  std::optional<PtyLine> line(std::in_place, dir.path());
  line->ReleaseSlave();
  for (int n = 1; n <= 4; ++n) WriteFile(dir / ("check" + std::to_string(n) + ".txt"), RandomBytes(1 << 20, n));
  FeederOptions options = Fast(dir);
  options.tick = Ms(400);
  TForm1 form(options);
  QList<int> failed, sent;
  connect(&form, &TForm1::fileDone, [&](int n, qint64 bytes, bool ok) {
    if (!ok) failed << n;
    if (ok && bytes > 0) sent << n;
  });
  form.show();
  QVERIFY(WaitFor([&] { return !line->Read(1000, 50).empty(); }, 3000));  // check1 is going out
  line->CloseMaster();  // the adapter is pulled out
  // A pseudo-terminal's number goes to the next one made, perhaps another test's running beside
  // this one: the link must not lead ComFeeder there, as no pulled adapter's would.
  std::filesystem::remove(dir / "dosdevices" / "com1");
  QVERIFY(WaitFor([&] { return failed.contains(1); }, 3000));
  QVERIFY2(form.StatusLine->text().contains("линия потеряна"), qPrintable(form.StatusLine->text()));
  QVERIFY(!form.port().IsOpen());
  // Nothing spins while the line is away: check2 finds no port and is read, not sent.
  const double cpu_before = CpuSeconds();
  QVERIFY(WaitFor([&] { return form.StatusLine->text().contains("check2.txt не отправлен"); }, 3000));
  QVERIFY2(CpuSeconds() - cpu_before < 0.3, "CPU spent while the line was away");

  // Plugged back in (a new device behind com1): the next file goes out whole.
  line.reset();
  std::filesystem::remove(dir / "dosdevices" / "com1");
  line.emplace(dir.path());
  std::string received;
  QVERIFY(WaitFor([&] {
    received += line->Read(4 << 20, 20);
    return sent.contains(3);
  }, 5000));
  QVERIFY(form.port().IsOpen());
  received += line->Read((1 << 20) - std::min(received.size(), std::size_t(1) << 20), 500);
  QVERIFY(received.size() >= std::size_t(1) << 20);  // check4 may follow already
  QVERIFY(received.substr(0, 1 << 20) == RandomBytes(1 << 20, 3));
}

void Form1Test::theStatusLineShowsItsWholeText() {
  TempDir dir;
  std::filesystem::create_directories(dir / "dosdevices");
  std::filesystem::create_symlink(dir / "a-device-with-a-rather-long-name-that-is-not-there", dir / "dosdevices" / "com1");
  TForm1 form(Fast(dir));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QString text = form.StatusLine->text();
  QVERIFY(text.size() > 30);
  // Every word of the text lies within the label, and the label within the window.
  const QFontMetrics metrics(form.StatusLine->font());
  const QRect needed = metrics.boundingRect(QRect(0, 0, form.StatusLine->width(), 10000), Qt::TextWordWrap, text);
  QVERIFY2(needed.height() <= form.StatusLine->height(),
           qPrintable(QString("needs %1 px, has %2").arg(needed.height()).arg(form.StatusLine->height())));
  QVERIFY(form.StatusLine->geometry().bottom() <= form.height());
  QVERIFY(form.StatusLine->toolTip().startsWith(text));
}

void Form1Test::specialFilesAreRefusedWithoutHoldingTheWindow() {
  struct Case {
    const char* what;
    bool with_port;
  };
  for (const Case c : {Case{"no port", false}, Case{"a port", true}}) {
    TempDir dir;
    std::optional<PtyLine> line;
    if (c.with_port) line.emplace(dir.path());
    // check1.txt is endless, check2.txt a FIFO that nobody writes, check3.txt a folder.
    std::filesystem::create_symlink("/dev/zero", dir / "check1.txt");
    QVERIFY(::mkfifo((dir / "check2.txt").c_str(), 0600) == 0);
    std::filesystem::create_directories(dir / "check3.txt");
    WriteFile(dir / "check4.txt", "four");
    TForm1 form(Fast(dir));
    QList<int> failed, sent;
    QStringList statuses;
    connect(&form, &TForm1::fileDone, [&](int n, qint64, bool ok) {
      (ok ? sent : failed) << n;
      statuses << form.StatusLine->text();
    });
    form.show();
    // The window keeps answering: a zero-delay timer fires while the files go by.
    int turns = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&] { ++turns; });
    beat.start(20);
    QVERIFY2(WaitFor([&] { return sent.contains(4); }, 5000), c.what);
    QCOMPARE(failed, QList<int>({1, 2, 3}));
    QVERIFY2(turns >= 10, qPrintable(QString("%1 timer turns while four files went by").arg(turns)));
    QVERIFY2(statuses[1].endsWith("check2.txt: это не обычный файл, не отправлен"), qPrintable(statuses[1]));
    QVERIFY(!form.errorBox());  // no error box: the status line says it
    if (line) QCOMPARE(line->Read(100, 200), std::string("four"));
  }
}

void Form1Test::optionsNameThePortTheFilesAndTheLine() {
  TempDir dir;
  PtyLine line(dir.path(), 3);
  // A monitor's record (every byte value) and a file below the folder, on com3 at 19200 7E2.
  std::string capture;
  for (int b = 0; b < 256; ++b) capture += static_cast<char>(b);
  WriteFile(dir / "capture.bin", capture);
  std::filesystem::create_directories(dir / "sub");
  WriteFile(dir / "sub" / "second.txt", "second\r\n");
  WriteFile(dir / "big.bin", RandomBytes(8 << 20, 3));
  FeederOptions options = Fast(dir);
  options.port = "com3";
  options.files = {"capture.bin", "sub/second.txt", "big.bin"};
  options.lineSettings = {19200, 7, 2, 2, false};
  TForm1 form(options);
  QList<int> done;
  connect(&form, &TForm1::fileDone, [&](int n, qint64, bool ok) {
    QVERIFY(ok);
    done << n;
  });
  form.show();
  QVERIFY2(form.port().IsOpen(), qPrintable(form.StatusLine->text()));
  const termios tio = line.Settings();
  QCOMPARE(cfgetospeed(&tio), speed_t(B19200));
  // A pseudo-terminal keeps 8 data bits and no parity whatever it is asked; the speed and the stop
  // bits show that the line was set from the options.
  QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(CSTOPB));
  QVERIFY(form.StatusLine->text().startsWith("com3 открыт, 19200 7E2"));
  QCOMPARE(form.NextLine->text(), QString("Далее: capture.bin через 1 с"));

  std::string received;
  QVERIFY(WaitFor([&] {
    received += line.Read(1 << 16, 1);
    return done.size() >= 2 && received.size() >= capture.size() + 8;
  }, 5000));
  QVERIFY(received == capture + "second\r\n");
  // big.bin goes out while nobody reads: the line below the status says how far it has got.
  QVERIFY(WaitFor([&] { return form.NextLine->text().startsWith("Отправляется big.bin: "); }, 3000));
  QVERIFY2(QRegularExpression("^Отправляется big.bin: \\d+ из 8388608 байт \\(\\d+ %\\)$").match(form.NextLine->text()).hasMatch(),
           qPrintable(form.NextLine->text()));
}

void Form1Test::aLostLinkIsWaitedForAndNoOtherDeviceIsFed() {
  TempDir dir;
  // A UART on the board that the port list would number COM1 without the link.
  PtyLine board(dir / "board");
  std::filesystem::create_directories(dir / "dev");
  std::filesystem::create_symlink(board.slavePath(), dir / "dev" / "ttyS0");
  std::filesystem::create_directories(dir / "sys" / "class" / "tty" / "ttyS0");
  WriteFile(dir / "sys" / "class" / "tty" / "ttyS0" / "type", "4\n");
  std::optional<PtyLine> adapter(std::in_place, dir.path());
  for (int n = 1; n <= 6; ++n) WriteFile(dir / ("check" + std::to_string(n) + ".txt"), "check " + std::to_string(n) + "\n");
  TForm1 form(Fast(dir));
  QList<int> done;
  connect(&form, &TForm1::fileDone, [&](int n, qint64, bool) { done << n; });
  form.show();
  QVERIFY(WaitFor([&] { return done.contains(1); }, 3000));
  QCOMPARE(adapter->Read(8, 500), std::string("check 1\n"));

  adapter.reset();  // the adapter is pulled out and its link removed
  std::filesystem::remove(dir / "dosdevices" / "com1");
  QVERIFY(WaitFor([&] { return done.contains(3); }, 3000));
  QVERIFY2(form.StatusLine->text().startsWith("com1: устройство отключено"), qPrintable(form.StatusLine->text()));
  QVERIFY(!form.port().IsOpen());
  QCOMPARE(board.Read(1, 300), std::string());  // not a byte went to the board's own port

  adapter.emplace(dir.path());  // plugged in again: the link is back, to a new device
  std::string received;
  QVERIFY(WaitFor([&] {
    received += adapter->Read(64, 20);
    return received.find("check ") != std::string::npos;
  }, 3000));
  QVERIFY2(form.StatusLine->text().startsWith("com1 открыт, 9600 8N1"), qPrintable(form.StatusLine->text()));
  QCOMPARE(board.Read(1, 100), std::string());
}

void Form1Test::aLineThePortRefusesSendsNothingAndIsTriedAgain() {
  TempDir dir;
  PtyLine line(dir.path());
  WriteFile(dir / "check1.txt", "check 1\n");
  FeederOptions options = Fast(dir);
  options.files = {"check1.txt"};
  options.lineSettings.baud = 12345;  // no speed of this line: the port cannot be set to it
  TForm1 form(options);
  QList<int> done;
  connect(&form, &TForm1::fileDone, [&](int n, qint64 bytes, bool) {
    QCOMPARE(bytes, qint64(0));
    done << n;
  });
  form.show();
  QVERIFY(!form.port().IsOpen());
  QVERIFY(WaitFor([&] { return done.size() >= 2; }, 3000));  // each file tried the line again
  QVERIFY2(form.StatusLine->text().startsWith("com1: линия не настроена (12345 бод не поддерживается), файлы не отправляются"),
           qPrintable(form.StatusLine->text()));
  QCOMPARE(line.Read(1, 300), std::string());
  // The line was let go each time: another program may open it.
  qor::SerialPort other;
  std::string why;
  QVERIFY2(other.Open("com1", options.line, why), why.c_str());
}

void Form1Test::aScreenReaderHearsTheStatusWhenItHasNews() {
#ifdef Q_OS_LINUX
  if (qor::testing::atspi::Tools().isEmpty()) QSKIP("needs the accessibility bus: run through tests/support/atspi_session.sh");
  TempDir dir;
  // No device behind com1 at first.
  std::filesystem::create_directories(dir / "dosdevices");
  std::filesystem::create_symlink(dir / "no-device", dir / "dosdevices" / "com1");
  WriteFile(dir / "check1.txt", "one");  // check2.txt and check3.txt are missing
  FeederOptions options = Fast(dir);
  options.files = {"check1.txt", "check2.txt", "check3.txt"};
  // A screen reader asks for the text when it hears of the news: ticks long enough for it to be
  // the same text, and for the window to be up before the first file.
  options.tick = Ms(1500);
  namespace atspi = qor::testing::atspi;
  atspi::Listener screen_reader;
  QVERIFY(screen_reader.Start());
  TForm1 form(options);
  QList<int> sent, failed;
  connect(&form, &TForm1::fileDone, [&](int n, qint64 bytes, bool ok) {
    if (!ok) failed << n;
    if (ok && bytes > 0) sent << n;
  });
  // What is said between two moments, and how often words are in it.
  qsizetype from = 0;
  const auto said_since = [&] {
    screen_reader.Settle(400, 3000);
    const QStringList said = screen_reader.Said(from);
    from = screen_reader.Events().size();
    qInfo("said: %s", qPrintable(said.join(" / ")));
    return said;
  };
  form.show();
  // The port's state is said once as the window comes: the status line takes the focus, to be
  // read again, and says it; nothing says it a second time.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(form.focusWidget(), form.StatusLine);
  QStringList said = said_since();
  QVERIFY2(atspi::TimesSaid(said, "com1: ") == 1, qPrintable(said.join(" / ")));
  QVERIFY2(!said.join(" ").contains(" | "), qPrintable(said.join(" / ")));
  // check1 finds no port, check2 and check3 are missing. Said: the first of the files that did
  // not go out. Not the port failing again for check1, nor a second failure in a row.
  QVERIFY(WaitFor([&] { return failed.size() == 3; }, 10000));
  said = said_since();
  QVERIFY2(atspi::TimesSaid(said, " | check2.txt: ") == 1 && atspi::TimesSaid(said, "check3.txt") == 0 &&
               atspi::TimesSaid(said, "check1.txt") == 0,
           qPrintable(said.join(" / ")));
  // The device comes: the port opening is said, once; the files that go out after it, and the
  // pauses, only show.
  std::filesystem::remove(dir / "dosdevices" / "com1");
  auto line = std::make_unique<PtyLine>(dir.path());
  QVERIFY(WaitFor([&] { return sent.size() >= 2; }, 10000));
  said = said_since();
  QVERIFY2(!said.isEmpty() && said[0].startsWith("com1 открыт, 9600 8N1") &&
               atspi::TimesSaid(said, "com1 открыт, 9600 8N1") == atspi::TimesSaid(said, "файл или папка не найдены"),
           qPrintable(said.join(" / ")));  // after it, only files that stopped going out
  QVERIFY2(atspi::TimesSaid(said, "check1.txt") == 0 && atspi::TimesSaid(said, "пауза") == 0, qPrintable(said.join(" / ")));
  QVERIFY(form.StatusLine->text().contains("check"));  // shown all the same
  // The device goes while the line is open: the line lost is said, then at the next file the
  // device gone, each once.
  line.reset();
  QVERIFY(WaitFor([&] { return form.StatusLine->text().contains("устройство отключено"); }, 10000));
  QTest::qWait(2 * 1500);
  said = said_since();
  QVERIFY2(atspi::TimesSaid(said, "com1: линия потеряна") == 1 && atspi::TimesSaid(said, "com1: устройство отключено") == 1,
           qPrintable(said.join(" / ")));
  // Nothing in the window is focusable without a name.
  const QJsonObject walked = qor::testing::atspi::Walk(&form);
  QVERIFY2(walked["unnamed"].toArray().isEmpty() && !walked.contains("error"), QJsonDocument(walked).toJson().constData());
  qInfo("on the bus: ComFeeder: %d focusable, %d unnamed", walked["focusable"].toInt(), int(walked["unnamed"].toArray().size()));
  QVERIFY2(walked["focusable"].toInt() >= 1, "nothing in the window can be reached");
#else
  QSKIP("the accessibility bus is Linux's");
#endif
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Form1Test test;
  return QTest::qExec(&test, argc, argv);
}

#include "form1_test.moc"
