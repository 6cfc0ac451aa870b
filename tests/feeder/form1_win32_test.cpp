// The sender's window on Windows' serial API, with short ticks. Its "com1" is the system's COM1;
// scripts/test-windows.sh makes that, under Wine, the pseudo-terminal joined to QOR_TEST_COM_B,
// and says so in QOR_TEST_COM1_IS_JOINED once it has checked it. Without that word the tests
// refuse to start: Wine's own COM1 is the machine's first serial node, here the console.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <random>

#include "feeder/form1.h"
#include "tests/support/far_end_win32.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"

using namespace qor::feeder;
using qor::testing::FarEnd;
using qor::testing::PortName;
using qor::testing::TempDir;
using qor::testing::WaitFor;
using qor::testing::WriteFile;
using Ms = FeedCycle::Ms;

class Form1Win32Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void theLineIsSetUpAndTheFilesArriveWhole();
  void aMissingFileShowsOneErrorBoxAndTheCycleGoesOn();
  void closingDuringALongWriteIsQuickAndClosesThePort();
};

namespace {

FeederOptions Fast(const TempDir& dir) { return {{}, dir.path(), Ms(150), Ms(300)}; }

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

}  // namespace

void Form1Win32Test::initTestCase() {
  QVERIFY2(PortName("QOR_TEST_COM1_IS_JOINED") == "yes",
           "COM1 is not known to be the test line: run these tests through scripts/test-windows.sh");
  QVERIFY2(!PortName("QOR_TEST_COM_B").empty(), "QOR_TEST_COM_B names the far end of COM1");
}

void Form1Win32Test::theLineIsSetUpAndTheFilesArriveWhole() {
  TempDir dir;
  FarEnd far_end(PortName("QOR_TEST_COM_B"), 20);
  QVERIFY(far_end.ok());
  const std::string files[6] = {
      std::string("A\0B\r\n\xFF\x80 end\n", 12), "", RandomBytes(300000, 1), "four\r\n", "\x1a", "six",
  };
  for (int n = 1; n <= 6; ++n) WriteFile(dir / ("check" + std::to_string(n) + ".txt"), files[n - 1]);
  TForm1 form(Fast(dir));
  QList<QPair<int, qint64>> done;
  connect(&form, &TForm1::fileDone, [&](int n, qint64 bytes, bool ok) {
    QVERIFY(ok);
    done << qMakePair(n, bytes);
  });
  form.show();
  QVERIFY(form.port().IsOpen());
  QVERIFY2(form.StatusLine->text().contains("com1 открыт, 9600 8N1"), qPrintable(form.StatusLine->text()));
  DCB dcb {};
  dcb.DCBlength = sizeof dcb;
  QVERIFY(::GetCommState(form.port().handle(), &dcb));
  QCOMPARE(dcb.BaudRate, DWORD(9600));
  QCOMPARE(dcb.StopBits, BYTE(ONESTOPBIT));
  QVERIFY(!dcb.fOutxCtsFlow && !dcb.fOutX && !dcb.fInX);

  std::string expected, received;
  for (const auto& f : files) expected += f;
  QVERIFY(WaitFor(
      [&] {
        received += far_end.Read(1 << 16, 1);
        return done.size() >= 6 && received.size() >= expected.size();
      },
      60000));
  for (int n = 1; n <= 6; ++n) {
    QCOMPARE(done[n - 1].first, n);
    QCOMPARE(done[n - 1].second, qint64(files[n - 1].size()));
  }
  QCOMPARE(received.size(), expected.size());
  QVERIFY(received == expected);  // text files too go out byte for byte: no line ends changed
}

void Form1Win32Test::aMissingFileShowsOneErrorBoxAndTheCycleGoesOn() {
  TempDir dir;
  FarEnd far_end(PortName("QOR_TEST_COM_B"), 20);
  for (int n : {1, 2, 4, 6}) WriteFile(dir / ("check" + std::to_string(n) + ".txt"), "file " + std::to_string(n));
  TForm1 form(Fast(dir));
  QList<int> sent, failed;
  connect(&form, &TForm1::fileDone, [&](int n, qint64, bool ok) { (ok ? sent : failed) << n; });
  form.show();
  std::string received;
  QVERIFY(WaitFor(
      [&] {
        received += far_end.Read(100, 1);
        return sent.contains(6) && received.size() >= 24;
      },
      10000));
  QCOMPARE(failed, QList<int>({3, 5}));
  QCOMPARE(sent, QList<int>({1, 2, 4, 6}));
  QVERIFY(form.errorBox());
  // The box names the file's whole path.
  const QString missing = QDir::toNativeSeparators(QString::fromStdU16String((dir / "check3.txt").lexically_normal().u16string()));
  QCOMPARE(form.errorBox()->text(), QString("Не удаётся открыть файл \"%1\": файл или папка не найдены.").arg(missing));
  int boxes = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) boxes += w->isVisible() && qobject_cast<QMessageBox*>(w);
  QCOMPARE(boxes, 1);
  QCOMPARE(received, std::string("file 1file 2file 4file 6"));
}

void Form1Win32Test::closingDuringALongWriteIsQuickAndClosesThePort() {
  TempDir dir;
  WriteFile(dir / "check1.txt", RandomBytes(8 << 20, 2));  // nobody reads: the write cannot finish
  auto* form = new TForm1(Fast(dir));
  bool finished = false;
  connect(form, &TForm1::fileDone, [&] { finished = true; });
  form->show();
  QTest::qWait(1500);
  QVERIFY(!finished);
  QElapsedTimer clock;
  clock.start();
  form->close();
  const qint64 took = clock.elapsed();
  QVERIFY2(took < 1000, qPrintable(QString("closing took %1 ms").arg(took)));
  QVERIFY(!form->port().IsOpen());
  qor::SerialPort again;
  std::string why;
  QVERIFY2(again.Open("com1", {}, why), why.c_str());  // the port was let go
  again.Close();
  delete form;
  FarEnd drain(PortName("QOR_TEST_COM_B"));  // empties the cable for what comes after
}

QTEST_MAIN(Form1Win32Test)
#include "form1_win32_test.moc"
