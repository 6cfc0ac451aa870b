// The confirmation box, driven through object names and real mouse and key events.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "tests/ui/ui_test_main.h"
#include "ui/qor_messages.h"

using namespace qor::ui;
using qor::testing::WaitFor;
using qor::testing::WhenModal;

// Opens the box through ShowMessageForm with various flags and timeouts, then compares what the
// form showed and the code the call returned. The call blocks until the box closes, so each test
// first gives WhenModal a callback that works on the open form and stores what it sees in locals
// of the test. A click, a key, close() or the box's own timer then ends the call, and the locals
// are compared afterwards. Widgets are found by object name, so renaming one breaks these tests.
class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void buttonsAndTheirPlaces();
  void buttonsAnswerWithTheirCodes();
  void keysAnswerLikeTheDefaultAndCancelButtons();
  void timeoutOneClosesWithCancelAfterEightTicks();
  void timeoutZeroNeverClosesByItself();
  void closingWithoutAButtonGivesZero();
  void aLongTextWidensTheWindowButNotTheButtonPlaces();
  void captionHasThreeLeadingSpaces();
  void enterAndSpacePressTheFocusedButton();
  void theTicksRaiseTheBoxButLeaveTheKeyboardAlone();
};

namespace {

// Gives null for a name the form does not have, and the callers use the result at once, so names
// here must match the form's.
QPushButton* Button(QWidget* form, const char* name) { return form->findChild<QPushButton*>(name); }

}  // namespace

// Buttons stand 82 pixels apart, 72 of button and 10 of gap, counted back from
// kMessageClientWidth. With flags 5 the three take w - 246, w - 164 and w - 82; with flags 1 the
// two take the last two places.
void MessageBoxTest::buttonsAndTheirPlaces() {
  struct Case {
    int flags;
    QStringList visible;     // object names of the visible buttons, left to right
    QList<int> lefts;        // their left edges
  };
  const int w = kMessageClientWidth;
  // Bit 1 adds Cancel, bit 4 puts Yes and No in place of OK. -8 has many bits set but neither of
  // these, so it must look like 0.
  const Case cases[] = {
      {0, {"OKBtn"}, {w - 82}},
      {1, {"OKBtn", "CancelBtn"}, {w - 164, w - 82}},
      {2, {"OKBtn"}, {w - 82}},  // bits other than 1 and 4 change nothing
      {4, {"YesBtn", "NoBtn"}, {w - 164, w - 82}},
      {5, {"YesBtn", "NoBtn", "CancelBtn"}, {w - 246, w - 164, w - 82}},
      {-8, {"OKBtn"}, {w - 82}},
  };
  for (const auto& c : cases) {
    QStringList visible;
    QList<int> lefts;
    WhenModal([&](QWidget* form) {
      QList<QPushButton*> shown;
      for (const char* name : {"YesBtn", "NoBtn", "OKBtn", "CancelBtn"}) {
        if (Button(form, name)->isVisible()) shown << Button(form, name);
      }
      // Sorting by x gives the screen order whatever the order of the names above, so two swapped
      // buttons fail the comparison.
      std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
      for (auto* b : shown) {
        visible << b->objectName();
        lefts << b->x();
        QCOMPARE(b->width(), 72);
      }
      // With timeout 0 the box does not close by itself; this click lets ShowMessageForm return.
      QTest::mouseClick(shown.last(), Qt::LeftButton);
    });
    ShowMessageForm(0, "Удалить таблицу перекодировок?", "Предупреждение", c.flags);
    QCOMPARE(visible, c.visible);
    QCOMPARE(lefts, c.lefts);
  }
}

void MessageBoxTest::buttonsAnswerWithTheirCodes() {
  struct Case {
    int flags;
    const char* button;
    int result;
  };
  const Case cases[] = {
      {1, "OKBtn", 1}, {1, "CancelBtn", 2}, {5, "YesBtn", 6}, {5, "NoBtn", 7}, {5, "CancelBtn", 2},
  };
  for (const auto& c : cases) {
    WhenModal([&](QWidget* form) { QTest::mouseClick(Button(form, c.button), Qt::LeftButton); });
    QCOMPARE(ShowMessageForm(0, "?", "", c.flags), c.result);
  }
}

void MessageBoxTest::keysAnswerLikeTheDefaultAndCancelButtons() {
  struct Case {
    int flags;
    Qt::Key key;
    int result;
  };
  const Case cases[] = {
      {1, Qt::Key_Return, 1}, {4, Qt::Key_Return, 6}, {1, Qt::Key_Escape, 2},
      {4, Qt::Key_Escape, 7}, {5, Qt::Key_Escape, 2},  // with both, Escape is Cancel
  };
  for (const auto& c : cases) {
    WhenModal([&](QWidget* form) { QTest::keyClick(form, c.key); });
    QCOMPARE(ShowMessageForm(0, "?", "", c.flags), c.result);
  }
  // OK alone: Escape does nothing.
  bool still_open = false;
  WhenModal([&](QWidget* form) {
    QTest::keyClick(form, Qt::Key_Escape);
    // The wait runs the event loop, so a close set off by Escape would take effect before the
    // visibility is read.
    QTest::qWait(50);
    still_open = form->isVisible();
    QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
  });
  QCOMPARE(ShowMessageForm(0, "?", "", 0), 1);
  QVERIFY(still_open);
}

void MessageBoxTest::timeoutOneClosesWithCancelAfterEightTicks() {
  int ticks = 0, maximum = 0, position = 0;
  bool bar_shown = false;
  WhenModal([&](QWidget* form) {
    auto* bar = form->findChild<QProgressBar*>("ProgressBar");
    bar_shown = bar->isVisible();
    maximum = bar->maximum();
    auto* timer = form->findChild<QTimer*>("Timer");
    // bar is captured by value because the outer callback has returned by the time the timer
    // fires. ticks and position may be references: they live in the test function, which is still
    // waiting inside ShowMessageForm.
    QObject::connect(timer, &QTimer::timeout, [&, bar] {
      ++ticks;
      position = bar->value();
    });
  });
  // Running out of time answers 2, as Cancel does. The bar stands at 8 of 9 then, so it is not
  // full when the box closes.
  QCOMPARE(ShowMessageForm(1, "Сохранить настройки?", "Предупреждение", 1), 2);
  QVERIFY(bar_shown);
  QCOMPARE(maximum, 9);
  QCOMPARE(position, 8);
  // The box closes on the eighth tick; our counter is connected after the box's own handler.
  QCOMPARE(ticks, 8);
}

void MessageBoxTest::timeoutZeroNeverClosesByItself() {
  for (int timeout : {0, -3}) {
    int ticks = 0;
    bool open_after_wait = false, bar_hidden = false;
    WhenModal([&](QWidget* form) {
      auto* timer = form->findChild<QTimer*>("Timer");
      QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
      bar_hidden = !form->findChild<QProgressBar*>("ProgressBar")->isVisible();
      // 1500 ms at 110 ms a tick is about 13 ticks, well past the 8 after which timeout 1 closes
      // the box; asking for 10 below leaves room for a slow machine.
      QTest::qWait(1500);
      open_after_wait = form->isVisible();
      QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
    });
    QCOMPARE(ShowMessageForm(timeout, "?", "", 1), 1);
    QVERIFY(open_after_wait);
    QVERIFY(bar_hidden);
    QVERIFY2(ticks >= 10, "the timer keeps raising the window every 110 ms");
  }
}

void MessageBoxTest::closingWithoutAButtonGivesZero() {
  WhenModal([](QWidget* form) { form->close(); });
  // With flags 5 the buttons answer 6, 7 and 2, so 0 cannot be mistaken for one of them.
  QCOMPARE(ShowMessageForm(0, "?", "", 5), 0);
}

void MessageBoxTest::aLongTextWidensTheWindowButNotTheButtonPlaces() {
  const std::string long_text(200, 'W');
  int width = 0, ok_left = 0, text_right = 0;
  WhenModal([&](QWidget* form) {
    width = form->width();
    ok_left = Button(form, "OKBtn")->x();
    auto* text = form->findChild<QLabel*>("StaticText");
    // QRect::right() is left + width - 1, the last pixel column, so a value below the form's width
    // means the label ends inside it.
    text_right = text->geometry().right();
    QCOMPARE(text->text(), QString::fromStdString(long_text));
    QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
  });
  ShowMessageForm(0, long_text, "", 1);
  QVERIFY(width > kMessageClientWidth);
  QVERIFY2(text_right < width, "the whole message shows");
  // The same place OK has in a narrow box with Cancel: the extra width lies to the right of the
  // buttons.
  QCOMPARE(ok_left, kMessageClientWidth - 164);

  WhenModal([&](QWidget* form) {
    width = form->width();
    QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
  });
  ShowMessageForm(0, "Да?", "", 0);
  QCOMPARE(width, kMessageClientWidth);
}

void MessageBoxTest::captionHasThreeLeadingSpaces() {
  for (const char* caption : {"Предупреждение", ""}) {
    QString title;
    WhenModal([&](QWidget* form) {
      title = form->windowTitle();
      form->close();
    });
    ShowMessageForm(0, "?", caption, 1);
    QCOMPARE(title, QStringLiteral("   ") + QString::fromUtf8(caption));
  }
}

void MessageBoxTest::enterAndSpacePressTheFocusedButton() {
  struct Case {
    int flags;
    int tabs;  // Tab presses before the key
    Qt::Key key;
    int result;
  };
  // Tab follows the screen order: with flags 5, no Tab leaves the focus on Yes (6), one moves it
  // to No (7), two to Cancel (2).
  const Case cases[] = {
      {1, 0, Qt::Key_Return, 1},  // the default button has the focus at first
      {1, 1, Qt::Key_Return, 2},  // Tab to Отмена, then Enter: Cancel, not OK
      {1, 1, Qt::Key_Enter, 2},   {1, 1, Qt::Key_Space, 2}, {5, 0, Qt::Key_Return, 6},
      {5, 1, Qt::Key_Return, 7},  {5, 2, Qt::Key_Return, 2}, {5, 1, Qt::Key_Space, 7},
  };
  for (const auto& c : cases) {
    QString focused;
    WhenModal([&](QWidget* form) {
      // The user types once the box has the keyboard (it takes it when shown, which a busy
      // machine may deliver a little later).
      QVERIFY(QTest::qWaitForWindowActive(form));
      // Looked up again for each key, since Tab moves the focus; the form itself takes the key
      // when no widget has it.
      const auto target = [form] { return form->focusWidget() ? form->focusWidget() : form; };
      for (int i = 0; i < c.tabs; ++i) QTest::keyClick(target(), Qt::Key_Tab);
      focused = form->focusWidget() ? form->focusWidget()->objectName() : QString();
      QTest::keyClick(target(), c.key);
    });
    QCOMPARE(ShowMessageForm(0, "Файл уже существует. Продолжить сохранение?", "Предупреждение", c.flags), c.result);
  }
}

void MessageBoxTest::theTicksRaiseTheBoxButLeaveTheKeyboardAlone() {
  // The user goes on typing in another window while the box waits.
  QWidget other;
  other.setObjectName("Other");
  other.show();
  bool kept = false;
  WhenModal([&](QWidget* form) {
    // The box takes the keyboard when shown, which a busy machine may deliver a little later: the
    // user turns to the other window after that.
    QVERIFY(QTest::qWaitForWindowActive(form));
    QApplication::setActiveWindow(&other);
    QTest::qWait(400);  // more than three ticks
    // Read while the box is still open: once it closes, the other window could become active
    // anyway and the check would prove nothing.
    kept = QApplication::activeWindow() == &other;
    QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
  });
  ShowMessageForm(0, "?", "", 0);
  QVERIFY2(kept, "a tick took the keyboard from the other window");
}

QOR_QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
