// The four value dialogs: lists, preselection, fallbacks and the corner buttons, driven through
// object names and real mouse and key events.
#include <QComboBox>
#include <array>
#include <cmath>
#include <climits>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "tests/ui/ui_test_main.h"
#include "ui/value_dialogs.h"

using namespace qor::ui;
using qor::testing::WhenModal;

// Opens the camera, table, line parameter and corner dialogs with start texts and checks the lists
// they offer, the first selection and the text handed back. The Select methods take strings by
// reference, so one variable carries the start text in and the answer out. They block until the
// dialog closes, so a WhenModal callback set up beforehand reads or changes the widgets and closes
// it. One dialog object serves all the cases of a table, so a call must not depend on what the one
// before left behind.
class ValueDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void cameraListAndPreselection();
  void tableListAndPreselection();
  void parametersPreselectOrFallBack();
  void aUsersPickIsHandedBack();
  void cornerButtonSequences();
  void everyWayOfClosingHandsBackTheSelection();
  void namesAndCaptions();
  void theCornerDownStandsOut();
};

namespace {

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

void ClickOk(QWidget* dialog) { QTest::mouseClick(dialog->findChild<QPushButton*>("OKBtn"), Qt::LeftButton); }

}  // namespace

void ValueDialogsTest::cameraListAndPreselection() {
  struct Case {
    const char* text;
    std::int32_t first;
    // 64 bits wide, so that a range can end below INT32_MIN, which makes it empty, or above
    // INT32_MAX.
    std::int64_t last;
    QStringList items;
    const char* answer;
  };
  // INT32_MIN to INT32_MIN + 1 holds two numbers, but -2147483648 minus 1 does not fit in 32 bits,
  // so only -2147483647 is listed. Of INT32_MAX to INT32_MAX + 2, the upper two do not fit and one
  // number is left.
  const Case cases[] = {
      {"9", 1, 4, {"1", "2", "3", "4"}, "1"},  // outside the range: the first
      {"3", 1, 4, {"1", "2", "3", "4"}, "3"},
      {"", 0, -1, {}, ""},                     // empty range: empty answer
      {"2", 0, 3, {"0", "1", "2", "3"}, "2"},
      {"-1", -2, 0, {"-2", "-1", "0"}, "-1"},
      // A damaged ChanBNC at the ends of the 32-bit range: never more than the range holds, and
      // no number whose stored form (number - 1) a 32-bit field cannot hold.
      {"", INT32_MIN, std::int64_t{INT32_MIN} - 1, {}, ""},
      {"", INT32_MIN, std::int64_t{INT32_MIN} + 1, {"-2147483647"}, "-2147483647"},
      {"", INT32_MAX, std::int64_t{INT32_MAX} + 2, {"2147483647"}, "2147483647"},
  };
  TCamDlg dlg;
  for (const auto& c : cases) {
    QStringList items;
    bool note = false;
    WhenModal([&](QWidget* d) {
      items = Items(d->findChild<QComboBox*>("CamBox"));
      note = d->findChild<QLabel*>("EmptyNote")->isVisible();
      ClickOk(d);
    });
    std::string text = c.text;
    dlg.SelectCamera(text, c.first, c.last);
    QCOMPARE(items, c.items);
    QCOMPARE(QString::fromStdString(text), QString(c.answer));
    QCOMPARE(note, c.items.isEmpty());  // an empty list says why
  }
}

void ValueDialogsTest::tableListAndPreselection() {
  struct Case {
    const char* text;
    int count;
    QStringList items;
    const char* answer;
  };
  // Tables count from 1, so a count of 2 offers "1" and "2". A count of zero or less gives an
  // empty list and clears the text, even when it was "1".
  const Case cases[] = {
      {"3", 2, {"1", "2"}, "1"},  // table 3 of two
      {"2", 2, {"1", "2"}, "2"},
      {"1", 0, {}, ""},
      {"1", -5, {}, ""},
  };
  TTableDlg dlg;
  for (const auto& c : cases) {
    QStringList items;
    WhenModal([&](QWidget* d) {
      items = Items(d->findChild<QComboBox*>("TableBox"));
      ClickOk(d);
    });
    std::string text = c.text;
    dlg.SelectTable(text, c.count);
    QCOMPARE(items, c.items);
    QCOMPARE(QString::fromStdString(text), QString(c.answer));
  }
}

void ValueDialogsTest::parametersPreselectOrFallBack() {
  struct Case {
    std::vector<std::string> texts, answers;
  };
  // "300", "5", "mark" and "3" are not in the lists, so they give way to the same defaults as
  // empty texts. The last row gets back the list's own spelling, not the caller's capitals.
  const Case cases[] = {
      {{"", "", "", ""}, {"9600", "8", "нет", "1"}},
      {{"300", "5", "mark", "3"}, {"9600", "8", "нет", "1"}},
      {{"19200", "7", "чет.", "2"}, {"19200", "7", "чет.", "2"}},
      {{"1200", "8", "НЕЧЕТ.", "1.5"}, {"1200", "8", "нечет.", "1.5"}},  // case ignored, Cyrillic too
  };
  TParamDlg dlg;
  // Read before any SelectParams call, so the constructor has to fill these lists.
  QCOMPARE(Items(dlg.BaudBox), QStringList({"1200", "2400", "4800", "9600", "19200"}));
  QCOMPARE(Items(dlg.BitsCountBox), QStringList({"7", "8"}));
  QCOMPARE(Items(dlg.ParityBox), QStringList({"нет", "нечет.", "чет."}));
  QCOMPARE(Items(dlg.StopBitsBox), QStringList({"1", "1.5", "2"}));
  for (const auto& c : cases) {
    WhenModal(ClickOk);
    // SelectParams writes its answers into the strings, and the cases are const, so it gets a
    // copy.
    auto t = c.texts;
    dlg.SelectParams(t[0], t[1], t[2], t[3]);
    QCOMPARE(t, c.answers);
  }
}

void ValueDialogsTest::aUsersPickIsHandedBack() {
  TParamDlg dlg;
  WhenModal([](QWidget* d) {
    auto* parity = d->findChild<QComboBox*>("ParityBox");
    parity->setFocus();
    QTest::keyClick(parity, Qt::Key_Down);  // нет -> нечет.
    auto* baud = d->findChild<QComboBox*>("BaudBox");
    baud->setFocus();
    QTest::keyClick(baud, Qt::Key_Up);  // 9600 -> 4800
    QTest::keyClick(d, Qt::Key_Return);  // OK is the default button
  });
  // The keys move baud and parity one step each; bits is left alone and must come back as it went
  // in.
  std::string baud = "9600", bits = "8", parity = "нет", stop = "1";
  dlg.SelectParams(baud, bits, parity, stop);
  QCOMPARE(QString::fromStdString(baud), QString("4800"));
  QCOMPARE(QString::fromStdString(parity), QString("нечет."));
  QCOMPARE(QString::fromStdString(bits), QString("8"));

  TCamDlg cam;
  WhenModal([](QWidget* d) {
    auto* box = d->findChild<QComboBox*>("CamBox");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    ClickOk(d);
  });
  std::string camera = "2";
  cam.SelectCamera(camera, 1, 4);
  QCOMPARE(QString::fromStdString(camera), QString("3"));
}

void ValueDialogsTest::cornerButtonSequences() {
  struct Case {
    const char* text;
    const char* down_at_start;  // object name, or "" for none
    QStringList clicks;
    const char* answer;
  };
  // A second click on the button that is down lifts it, and with none down the answer is "нет". A
  // click on another button moves the choice: SpeedButton2 down, then SpeedButton1 clicked, gives
  // "левый-верхний".
  const Case cases[] = {
      {"нет", "", {}, "нет"},
      {"нет", "", {"SpeedButton3"}, "правый-верхний"},
      {"нет", "", {"SpeedButton3", "SpeedButton3"}, "нет"},
      {"левый-нижний", "SpeedButton2", {"SpeedButton1"}, "левый-верхний"},
      {"правый-нижний", "SpeedButton4", {}, "правый-нижний"},
      {"Левый-нижний", "", {}, "нет"},  // corner texts compare with case
      {"левый-верхний", "SpeedButton1", {"SpeedButton1"}, "нет"},
  };
  TWriteVideoDlg dlg;
  for (const auto& c : cases) {
    QString down;
    int down_count_max = 0;
    WhenModal([&](QWidget* d) {
      // Runs before the clicks, so down holds the state the dialog opened with; it stays empty
      // when no button is down.
      for (auto* b : d->findChildren<QToolButton*>()) {
        if (b->isChecked()) down = b->objectName();
      }
      for (const auto& name : c.clicks) {
        QTest::mouseClick(d->findChild<QToolButton*>(name), Qt::LeftButton);
        int downs = 0;
        // Counted after each click, as two buttons down midway would not show in a single look at
        // the end.
        for (auto* b : d->findChildren<QToolButton*>()) downs += b->isChecked();
        down_count_max = std::max(down_count_max, downs);
      }
      d->close();
    });
    std::string text = c.text;
    dlg.SelectCorner(text);
    QCOMPARE(down, QString(c.down_at_start));
    QVERIFY(down_count_max <= 1);
    QCOMPARE(QString::fromStdString(text), QString(c.answer));
  }
}

void ValueDialogsTest::theCornerDownStandsOut() {
  // The button down and one up, as drawn: their colours differ plainly, not by a shade.
  TWriteVideoDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  dlg.SpeedButton1->setChecked(true);
  dlg.SpeedButton2->setChecked(false);
  // Averages each colour channel over the button less a 10 pixel margin, which keeps the edges
  // out. The image must be larger than 20 pixels both ways, or n is not the number of pixels
  // summed; 100 by 100 gives 80 * 80 = 6400.
  const auto mean = [](QToolButton* button) {
    const QImage image = button->grab().toImage();
    double r = 0, g = 0, b = 0;
    for (int y = 10; y < image.height() - 10; ++y) {
      for (int x = 10; x < image.width() - 10; ++x) {
        const QColor c = image.pixelColor(x, y);
        r += c.red();
        g += c.green();
        b += c.blue();
      }
    }
    const double n = static_cast<double>((image.width() - 20) * (image.height() - 20));
    return std::array<double, 3>{r / n, g / n, b / n};
  };
  const auto down = mean(dlg.SpeedButton1), up = mean(dlg.SpeedButton2);
  // Straight-line distance between the two mean colours. A difference of 50 in each channel gives
  // about 87 and passes; 40 gives about 69 and fails.
  const double distance = std::sqrt(std::pow(down[0] - up[0], 2) + std::pow(down[1] - up[1], 2) + std::pow(down[2] - up[2], 2));
  QVERIFY2(distance > 80, qPrintable(QString("colour distance %1").arg(distance)));
  dlg.close();
}

void ValueDialogsTest::everyWayOfClosingHandsBackTheSelection() {
  // Escape and closing the window hand back the selection just as OK does; neither of them cancels
  // the pick.
  const std::vector<std::function<void(QWidget*)>> ways = {
      [](QWidget* d) { ClickOk(d); },
      [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); },
      [](QWidget* d) { d->close(); },
  };
  TTableDlg dlg;
  for (const auto& close : ways) {
    WhenModal([&](QWidget* d) {
      // Index 2 is the third of tables 1 to 4. It differs from the start text "1", so getting "1"
      // back would mean the pick was lost.
      d->findChild<QComboBox*>("TableBox")->setCurrentIndex(2);
      close(d);
    });
    std::string text = "1";
    dlg.SelectTable(text, 4);
    QCOMPARE(QString::fromStdString(text), QString("3"));
  }
}

void ValueDialogsTest::namesAndCaptions() {
  // The dialogs are not opened in this test, so names, captions and sizes must be in place once
  // they are constructed.
  TCamDlg cam;
  TTableDlg table;
  TParamDlg params;
  TWriteVideoDlg corner;
  QCOMPARE(cam.objectName(), QString("CamDlg"));
  QCOMPARE(cam.windowTitle(), QString("Выбор камеры"));
  QCOMPARE(cam.findChild<QLabel*>("Label")->text(), QString("Камера №"));
  QCOMPARE(cam.size(), QSize(380, 74));
  QCOMPARE(table.objectName(), QString("TableDlg"));
  QCOMPARE(table.windowTitle(), QString("Выбор таблицы"));
  QCOMPARE(table.findChild<QLabel*>("Label1")->text(), QString("Таблица "));
  QCOMPARE(params.objectName(), QString("ParamDlg"));
  QCOMPARE(params.windowTitle(), QString("Выбор параметров"));
  QStringList labels;
  for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) labels << params.findChild<QLabel*>(name)->text();
  QCOMPARE(labels, QStringList({"Частота", "Бит", "Четность", "Стоп-бит"}));
  QCOMPARE(corner.objectName(), QString("WriteVideoDlg"));
  QCOMPARE(corner.windowTitle(), QString("'Врезка' в изображение"));
  QCOMPARE(corner.findChild<QToolButton*>("SpeedButton4")->geometry(), QRect(211, 110, 100, 100));
  // The Return key in aUsersPickIsHandedBack reaches OK only because it is the default button.
  QVERIFY(cam.findChild<QPushButton*>("OKBtn")->isDefault());
  QCOMPARE(cam.findChild<QComboBox*>("CamBox")->isEditable(), false);
}

// The macro builds the application object before the test object, since Qt needs one before any
// widget is made.
QOR_QTEST_MAIN(ValueDialogsTest)
#include "value_dialogs_test.moc"
