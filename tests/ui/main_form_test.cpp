// The whole configurator, driven through object names with real mouse and key events against a
// store of the test's own: on Linux a temporary machine prefix's hklm.reg, on Windows a registry
// key of the test's own. The store is checked value by value afterwards.
#include "tests/ui/main_form_run.h"

#include <QAccessible>
#include <QMenu>

#include "store/settings_import.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace qor::testing::main_form;

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void layoutAndNames();
  void aSaveByTheKeyboardLeavesTheFocusOnThePage();
  void firstStartCreatesTheKey();
  void startUpFromDamagedOrPartialStores();
  void aSixteenByteRecordShowsWithTheLoadDefaults();
  void aStoreThisAccountMayNotWriteIsShownReadOnlyWithTheRelaunch();
#ifndef _WIN32
  void theReadOnlyLabelShowsALongStorePathWhole();
#endif
#ifndef _WIN32
  void aDamagedStoreSaysSoWithItsLineAndShowsNothing();
#endif
  void editingEachGroupThroughItsDialogThenSave();
  void connectAndDisconnectAcceptedAndDeclined();
  void doubleClicksThatOpenNoDialog();
  void gridShowsTablesUnderHexHeaders();
  void typedCyrillicReachesTheTableAsWindows1251();
  void deleteAndAddTables();
  void importAndExport();
  void typedEditsAreNeverLost();
  void exitAndCloseAskOnlyWithChanges();
  void aFailedSaveKeepsTheFlagAndTheWindow();
  void aSaveAsksBeforeWritingOverAnotherProgramsChanges();
  void anImportMadeWhileTheWindowIsOpenIsNoticedAtTheSave();
  void anImportMadeWhileTheSaveAsksIsAskedAboutInTurn();
#ifndef _WIN32
  void aStoreReplacedWithoutTheLockIsNotWrittenOnto();
#endif
  void connectedPortsWithoutACameraAreNamedBeforeTheSave();
  void allFilesListsNamesWithoutADot();
  void aTypedCellKeepsItsWholeText();
  void qtsOwnTextsAreRussian();
  void keyboardOnlyUse();
  void nothingOfAClosedFileDialogStaysOnScreen();
};

void MainFormTest::layoutAndNames() {
  Run run(Fixture("installation.reg"));
  TMainForm* form = run.form();
  QCOMPARE(form->objectName(), QString("MainForm"));
  QCOMPARE(form->windowTitle(), QString("QorSerialCfg"));
  QCOMPARE(form->size(), QSize(858, 609));
  auto* page = run.find<QTabWidget>("Page");
  QCOMPARE(page->geometry(), QRect(8, 8, 849, 553));
  QCOMPARE(page->tabText(0), QString("Последовательные порты"));
  QCOMPARE(page->tabText(1), QString("Таблицы перекодировок"));
  QCOMPARE(page->currentWidget()->objectName(), QString("PortsTab"));
  QCOMPARE(run.find<QPushButton>("SaveBtn")->text(), QString("Сохранить настройки"));
  QCOMPARE(run.find<QPushButton>("ExitBtn")->text(), QString("Выход"));
  QCOMPARE(run.find<QPushButton>("InsBtn")->text(), QString("Добавить таблицу"));
  QCOMPARE(run.find<QPushButton>("DelBtn")->text(), QString("Удалить таблицу"));
  QCOMPARE(run.find<QPushButton>("LoadFileBtn")->text(), QString("Загрузить из файла"));
  QCOMPARE(run.find<QPushButton>("SaveFileBtn")->text(), QString("Сохранить в файл"));
  QCOMPARE(run.find<QTreeView>("PortsView")->geometry(), QRect(8, 16, 393, 489));
  QVERIFY(!run.find<QToolButton>("EnableComBtn")->isVisible());
  QVERIFY(!run.Modified());
  // The file dialogs are made at first use.
  QVERIFY(!form->findChild<QFileDialog*>());
  run.ShowTablesPage();
  // Where this system's font is wider than the designed one, a shown caption is narrowed to fit.
  for (const char* name : {"InsBtn", "DelBtn", "LoadFileBtn", "SaveFileBtn", "SaveBtn", "ExitBtn"}) {
    const auto* button = run.find<QPushButton>(name);
    const QFontInfo font(button->font());
    QVERIFY2(button->isVisible() && button->sizeHint().width() <= button->width(),
             qPrintable(QString("%1: %2 wide for %3, in %4 %5 pt, stretch %6")
                            .arg(name)
                            .arg(button->sizeHint().width())
                            .arg(button->width())
                            .arg(font.family())
                            .arg(font.pointSizeF())
                            .arg(button->font().stretch())));
  }
  for (const char* name : {"OpenDialog", "SaveDialog"}) {
    QString suffix;
    QStringList filters;
    WhenModal(
        [&](QWidget* w) {
          auto* dialog = qobject_cast<QFileDialog*>(w);
          suffix = dialog->defaultSuffix();
          filters = dialog->nameFilters();
          dialog->reject();
        },
        nullptr, name);
    run.ClickButton(QString(name) == "OpenDialog" ? "LoadFileBtn" : "SaveFileBtn");
    QCOMPARE(suffix, QString("cfg"));
    // Qt folds the double blanks of "cfg  (*.cfg)" and "all files  (*.*)" into one.
    QCOMPARE(filters, QStringList({"cfg (*.cfg)", "all files (*.*)"}));
  }
}

void MainFormTest::firstStartCreatesTheKey() {
  Run run(std::nullopt, std::string("0123456789"));
  Bytes expected = Identity();
  for (int i = 0; i < 10; ++i) expected[i] = static_cast<std::uint8_t>('0' + i);
  QCOMPARE(run.Stored("TablesCount"), std::optional<RegValue>(RegValue{kRegDword, {1, 0, 0, 0}}));
  QCOMPARE(run.StoredBytes("Table-1"), std::optional<Bytes>(expected));
  QCOMPARE(run.Captions(), QStringList({" таблица №1"}));
  QVERIFY(!run.Modified());
  run.ShowTablesPage();
  QCOMPARE(run.find<StringGrid>("Grid")->cell(1, 1), QString("0"));
  QCOMPARE(run.find<StringGrid>("Grid")->cell(11, 1), QString(QChar(10)));
}

void MainFormTest::startUpFromDamagedOrPartialStores() {
  struct Case {
    const char* what;
    std::string store;
    QStringList captions;
    QStringList ports;
    bool grid_visible;
  };
  const Case cases[] = {
      {"TablesCount 0: no tabs, ports loaded", kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000000\n",
       {}, {"COM1[]", "COM2[]"}, false},
      {"TablesCount missing: no tabs, no ports", kHeader + kTwoPorts + kSettings + "\"Other\"=dword:00000001\n",
       {}, {}, false},
      {"a bad Table-2: one tab, no ports",
       kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000003\n\"Table-2\"=\"text\"\n",
       {" таблица №1"}, {}, true},
      {"ports in the order of the list",
       kHeader + "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"a\"=\"COM3\"\n\"b\"=\"COM1\"\n\"c\"=\"COM2\"\n" +
           kSettings + "\"TablesCount\"=dword:00000001\n",
       {" таблица №1"}, {"COM3[]", "COM1[]", "COM2[]"}, true},
  };
  for (const auto& c : cases) {
    Run run(c.store);
    QVERIFY2(!ModalAppears(50), c.what);  // no message in any of these
    QCOMPARE(run.Captions(), c.captions);
    QCOMPARE(run.Ports(), c.ports);
    run.ShowTablesPage();
    QCOMPARE(run.find<StringGrid>("Grid")->isVisible(), c.grid_visible);
  }
}

void MainFormTest::aSixteenByteRecordShowsWithTheLoadDefaults() {
  const Bytes record = Record(2, 3, 4800, 7, 0, 0, 0);
  Run run(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n\"COM1\"=hex:" +
          Hex(Bytes(record.begin(), record.begin() + 16)) + "\n");
  QCOMPARE(run.Ports(), QStringList({"COM1[3,3,4800,7,нет,1.5,нет]", "COM2[]"}));
}

void MainFormTest::aStoreThisAccountMayNotWriteIsShownReadOnlyWithTheRelaunch() {
  // What the system's launcher answers (none: a system without one, as Linux).
  struct Case {
    const char* what;
    std::optional<StartOutcome> answer;
  };
  const Case cases[] = {
      {"no launcher", std::nullopt},
      {"prompt declined", StartOutcome::kDeclined},
      {"started", StartOutcome::kStarted},
      {"failed", StartOutcome::kFailed},
  };
  const std::string store = kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000002\n\"Table-1\"=hex:41\n" +
                            "\"COM1\"=hex:" + Hex(Record(0, 2, 4800, 7, 2, 2, 3)) + "\n";
  QStringList shownPorts, shownCaptions;
  {
    Run writable(store);
    shownPorts = writable.Ports();
    shownCaptions = writable.Captions();
  }
  // Arguments that must come back as they were: one with a space, one ending in a backslash.
  const QStringList arguments = {"-style", "windows vista", "C:\\Папка с пробелом\\"};
  for (const Case& c : cases) {
    qInfo("%s", c.what);
    Run run(store, std::nullopt, /*may_write=*/false);
    TMainForm* form = run.form();
    const std::string before = run.StoreText();
    // The stored settings, as a window that may write them shows them.
    QCOMPARE(run.Ports(), shownPorts);
    QCOMPARE(run.Captions(), shownCaptions);
    auto* label = run.find<QLabel>("RightsLabel");
    QVERIFY(label->isVisible());
    QVERIFY2(label->text().startsWith("Настройки открыты только для чтения: "), qPrintable(label->text()));
    const QString why = label->toolTip();
#ifdef _WIN32
    QVERIFY2(why.contains(QString::fromStdString(Win32ErrorText(ERROR_ACCESS_DENIED))), qPrintable(why));
#else
    QVERIFY2(why.contains("нет права записи в файл настроек"), qPrintable(why));
    if (::getuid() == 0) QVERIFY2(why.contains("учётной записи nobody") && why.contains("владелец - root"), qPrintable(why));
#endif
    // Editing is refused up front: nothing can be changed that a save would then lose.
    for (const char* name : {"InsBtn", "DelBtn", "LoadFileBtn", "CodePageBtn"}) {
      QVERIFY2(!run.find<QPushButton>(name)->isEnabled(), name);
    }
    QVERIFY(!run.find<QToolButton>("EnableComBtn")->isEnabled());
    QCOMPARE(run.find<StringGrid>("Grid")->editTriggers(), QAbstractItemView::NoEditTriggers);
    {
      ModalWatch no_dialog;
      QVERIFY(form->EditValueNode(run.Node(0, 0, 0)));  // taken, and refused aloud
      QTest::qWait(50);
      QCOMPARE(no_dialog.count(), 0);
    }
    QVERIFY(!run.Modified());

    int calls = 0;
    ShellStart asked;
    if (c.answer) {
      form->SetRelaunch(
          [&](const ShellStart& start, std::string& why) {
            ++calls;
            asked = start;
            if (*c.answer == StartOutcome::kFailed) why = "Файл не найден";
            return *c.answer;
          },
          arguments);
    }
    auto* relaunch = run.find<QPushButton>("RelaunchBtn");
    QCOMPARE(relaunch->isVisible(), c.answer.has_value());
    // The shield on the save button says whose rights a save needs.
    QCOMPARE(run.find<QPushButton>("SaveBtn")->icon().isNull(), !c.answer.has_value());
    if (!c.answer) {
      // The store's own words; the label's text may break after a path's separators. Since an
      // edit was refused, it says so in the words of the refusal.
      QCOMPARE(QString(label->text()).remove(QChar(0x200B)), "Настройки открыты только для чтения: " + why);
      QCOMPARE(label->accessibleName(), "Настройки открыты только для чтения, изменить их нельзя: " + why);
      continue;
    }
    QCOMPARE(label->text(), QString("Настройки открыты только для чтения: нужны права администратора."));
    QCOMPARE(relaunch->text(), QString("Перезапустить от имени администратора"));
    QVERIFY(!relaunch->icon().isNull());
    QString error;
    if (*c.answer == StartOutcome::kFailed) AnswerBox(nullptr, &error);
    const auto window = static_cast<std::uintptr_t>(form->winId());  // gone with the window, once it has closed
    QTest::mouseClick(relaunch, Qt::LeftButton);
    QCOMPARE(calls, 1);
    QCOMPARE(QString::fromStdU16String(asked.verb), QString("runas"));
    QCOMPARE(asked.owner, window);  // the prompt comes up over this window
    QCOMPARE(QString::fromStdU16String(asked.program), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    QStringList passed;
    for (const auto& argument : asked.arguments) passed << QString::fromStdU16String(argument);
    QCOMPARE(passed, arguments);
    // This window closes only once the elevated one has started; otherwise it stays as it was.
    QCOMPARE(form->isVisible(), *c.answer != StartOutcome::kStarted);
    if (*c.answer == StartOutcome::kFailed) {
      QVERIFY(WaitFor([&] { return !error.isEmpty(); }));
      QVERIFY2(error.contains("Программа не перезапущена от имени администратора: Файл не найден"), qPrintable(error));
    }
    QCOMPARE(run.Ports(), shownPorts);
    QCOMPARE(run.StoreText(), before);
  }
}

#ifndef _WIN32
void MainFormTest::theReadOnlyLabelShowsALongStorePathWhole() {
  // A store below a folder of 118 characters and more: the reason wraps in the path, and every
  // line of it is inside the label, the label inside the window.
  const std::filesystem::path deep = std::filesystem::temp_directory_path() /
                                     "qor-a-long-folder-name-for-the-recorders-settings" /
                                     "another-long-folder-name-below-it-for-the-store-of-this-test";
  std::filesystem::create_directories(deep);
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string old_tmpdir = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", deep.c_str(), 1);
  {
    Run run(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n", std::nullopt, /*may_write=*/false);
    if (tmpdir) {
      ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    QVERIFY(run.dir().path().string().size() > 118);
    auto* label = run.find<QLabel>("RightsLabel");
    QVERIFY(label->isVisible());
    QVERIFY2(label->toolTip().contains(QString::fromStdString(run.dir().path().string())), qPrintable(label->toolTip()));
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
    QVERIFY2(needed.height() <= label->height(), qPrintable(QString("%1 > %2").arg(needed.height()).arg(label->height())));
    QVERIFY2(needed.width() <= label->width(), qPrintable(QString("%1 > %2").arg(needed.width()).arg(label->width())));
    QVERIFY(run.form()->rect().contains(label->geometry()));
    QCOMPARE(label->accessibleName(), QString(label->text()).remove(QChar(0x200B)));
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "qor-a-long-folder-name-for-the-recorders-settings");
}

void MainFormTest::aDamagedStoreSaysSoWithItsLineAndShowsNothing() {
  // A damaged file reads as a damaged file, with its line, not as a failure to write.
  QString text;
  AnswerBox(nullptr, &text);
  const std::string damaged = kHeader + kTwoPorts + "\"broken\"=dword:xyz\n";
  Run broken(damaged);
  QVERIFY2(text.startsWith("Файл настроек повреждён, программа его не изменит: "), qPrintable(text));
  QVERIFY2(text.contains("hklm.reg:7: неверное значение dword"), qPrintable(text));
  QVERIFY(broken.Captions().isEmpty());
  QVERIFY(broken.Ports().isEmpty());
  QVERIFY(!broken.find<QLabel>("RightsLabel")->isVisible());
  QCOMPARE(broken.StoreText(), damaged);
}
#endif

void MainFormTest::editingEachGroupThroughItsDialogThenSave() {
  Run run(Fixture("installation.reg"));
  QCOMPARE(run.Ports(), QStringList({"COM1[1,1,9600,8,нет,1,нет]", "COM2[]"}));

  QStringList offered;
  WhenModal([&](QWidget* d) {
    auto* box = d->findChild<QComboBox*>("CamBox");
    for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
    box->setCurrentIndex(2);
    QTest::mouseClick(d->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
  });
  run.DoubleClick(run.Node(0, 0, 0));
  QCOMPARE(offered, QStringList({"1", "2", "3", "4"}));
  QVERIFY(run.Modified());

  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("TableBox")->setCurrentIndex(1);
    d->close();
  });
  run.DoubleClick(run.Node(0, 1, 0));

  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("BaudBox")->setCurrentIndex(4);
    d->findChild<QComboBox*>("BitsCountBox")->setCurrentIndex(0);
    d->findChild<QComboBox*>("ParityBox")->setCurrentIndex(2);
    d->findChild<QComboBox*>("StopBitsBox")->setCurrentIndex(2);
    QTest::keyClick(d, Qt::Key_Return);
  });
  run.DoubleClick(run.Node(0, 2, 2));  // the parity value opens the whole group

  WhenModal([](QWidget* d) {
    QTest::mouseClick(d->findChild<QToolButton*>("SpeedButton4"), Qt::LeftButton);
    d->close();
  });
  run.DoubleClick(run.Node(0, 3, 0));
  QCOMPARE(run.Ports(), QStringList({"COM1[3,2,19200,7,чет.,2,правый-нижний]", "COM2[]"}));

  run.Click(run.Node(1));
  Answer("OKBtn");
  run.ClickButton("EnableComBtn");
  QCOMPARE(run.Ports(), QStringList({"COM1[3,2,19200,7,чет.,2,правый-нижний]", "COM2[1,1,9600,8,нет,1,нет]"}));

  run.ClickButton("SaveBtn");
  QVERIFY(!run.Modified());
  QCOMPARE(run.StoredBytes("COM1"), std::optional<Bytes>(Record(2, 2, 19200, 7, 2, 2, 4)));
  QCOMPARE(run.StoredBytes("COM2"), std::optional<Bytes>(Record(0, 1, 9600, 8, 0, 0, 0)));
  QCOMPARE(run.Stored("TablesCount"), std::optional<RegValue>(RegValue{kRegDword, {3, 0, 0, 0}}));
}

void MainFormTest::connectAndDisconnectAcceptedAndDeclined() {
  Run run(Fixture("installation.reg"));
  auto* button = run.find<QToolButton>("EnableComBtn");
  run.Click(run.Node(0));
  QVERIFY(button->isVisible());
  QVERIFY(button->isChecked());
  QCOMPARE(button->text(), QString("Отключить порт"));
  QCOMPARE(run.form()->CurrentPortNode()->text(), std::string("COM1"));

  QString question;
  Answer("CancelBtn", &question);
  run.ClickButton("EnableComBtn");
  QCOMPARE(question, QString("Отключить этот порт?"));
  QVERIFY(!run.Modified());
  QVERIFY(button->isChecked());  // back in line with the tree
  QCOMPARE(run.Ports().front(), QString("COM1[1,1,9600,8,нет,1,нет]"));

  Answer("OKBtn");
  run.ClickButton("EnableComBtn");
  QVERIFY(run.Modified());
  QCOMPARE(run.Ports().front(), QString("COM1[]"));
  QVERIFY(!button->isChecked());
  QCOMPARE(button->text(), QString("Подключить порт"));

  run.Click(run.Node(1));
  WhenModal([&](QWidget* box) {
    question = box->findChild<QLabel*>("StaticText")->text();
    box->close();  // closed without a button: a refusal
  });
  run.ClickButton("EnableComBtn");
  QCOMPARE(question, QString("Подключить этот порт?"));
  QCOMPARE(run.Ports().back(), QString("COM2[]"));
  QVERIFY(!button->isChecked());

  run.ClickButton("SaveBtn");
  QCOMPARE(run.StoredBytes("COM1"), std::optional<Bytes>(Record(-1, 1, 9600, 8, 0, 0, 0)));
}

void MainFormTest::doubleClicksThatOpenNoDialog() {
  Run run(Fixture("installation.reg"));
  ModalWatch watch;
  for (const QModelIndex& index : {run.Node(0), run.Node(0, 2), run.Node(1)}) run.DoubleClick(index);
  auto* view = run.find<QTreeView>("PortsView");
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(200, 450));  // empty space
  QTest::qWait(100);
  QCOMPARE(watch.count(), 0);
  QVERIFY(!run.Modified());
}

void MainFormTest::gridShowsTablesUnderHexHeaders() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* grid = run.find<StringGrid>("Grid");
  QCOMPARE(grid->cell(2, 0), QString("    01"));
  QCOMPARE(grid->cell(16, 0), QString("    0F"));
  QCOMPARE(grid->cell(0, 5), QString("  40..."));
  QCOMPARE(grid->cell(0, 16), QString("  F0..."));
  QCOMPARE(grid->cell(0, 0), QString());
  QCOMPARE(grid->cell(2, 5), QString("A"));  // entry 0x41 of the identity
  QCOMPARE(grid->cell(1, 16), QString("р"));  // 0xF0 in Windows-1251
  QCOMPARE(grid->item(5, 2)->toolTip(), QString("Байт 0x41 (65) → 0x41 (65)"));

  // Every byte survives being shown and taken back by a change of tab.
  auto* tables = run.find<TabControl>("Tables");
  QTest::mouseClick(tables->tabBar(), Qt::LeftButton, {}, tables->tabBar()->tabRect(1).center());
  QCOMPARE(grid->cell(1, 1), QString("\""));  // Table-2 begins with 0x22
  QTest::mouseClick(tables->tabBar(), Qt::LeftButton, {}, tables->tabBar()->tabRect(0).center());
  QVERIFY(!run.Modified());
  run.ClickButton("InsBtn");  // something to save
  run.ClickButton("SaveBtn");
  QCOMPARE(run.StoredBytes("Table-1"), std::optional<Bytes>(Identity()));
}

void MainFormTest::typedCyrillicReachesTheTableAsWindows1251() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  run.Type(1, 1, "Я");
  run.Type(2, 1, "XYZ");
  run.Type(3, 1, "");
  QVERIFY(run.Modified());
  QCOMPARE(run.find<StringGrid>("Grid")->cell(2, 1), QString("XYZ"));
  run.ClickButton("SaveBtn");
  const auto table = run.StoredBytes("Table-1");
  QVERIFY(table);
  QCOMPARE(int((*table)[0]), 0xDF);
  QCOMPARE(int((*table)[1]), int('X'));
  QCOMPARE(int((*table)[2]), 0);
}

void MainFormTest::deleteAndAddTables() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* tables = run.find<TabControl>("Tables");
  auto* grid = run.find<StringGrid>("Grid");
  QString question;
  Answer("OKBtn", &question);
  run.ClickButton("DelBtn");  // the first of three
  QCOMPARE(question, QString("Удалить таблицу перекодировок?"));
  QCOMPARE(run.Captions(), QStringList({" таблица №2", " таблица №3"}));
  QCOMPARE(tables->currentIndex(), 0);
  QCOMPARE(grid->cell(1, 1), QString("\""));  // the former table 2

  Answer("CancelBtn");
  run.ClickButton("DelBtn");
  QCOMPARE(run.Captions().size(), 2);

  run.ClickButton("InsBtn");  // while the first tab is selected
  QCOMPARE(run.Captions(), QStringList({" таблица №2", " таблица №3", " таблица №3"}));
  QCOMPARE(tables->currentIndex(), 0);
  QCOMPARE(grid->cell(1, 1), QString("\""));

  for (int i = 0; i < 2; ++i) {
    Answer("OKBtn");
    run.ClickButton("DelBtn");
  }
  QCOMPARE(run.Captions().size(), 1);
  {
    ModalWatch watch;
    run.ClickButton("DelBtn");  // one table left: nothing, no question
    QTest::qWait(200);
    QCOMPARE(watch.count(), 0);
  }
  QCOMPARE(run.Captions().size(), 1);

  run.ClickButton("SaveBtn");
  QCOMPARE(run.Stored("TablesCount"), std::optional<RegValue>(RegValue{kRegDword, {1, 0, 0, 0}}));
  QVERIFY(run.StoredBytes("Table-3"));  // values above the count stay
}

void MainFormTest::importAndExport() {
  Run run(Fixture("installation.reg"), std::string(256, 'D'));
  run.ShowTablesPage();
  auto* grid = run.find<StringGrid>("Grid");
  const QString ten = QString::fromStdString((run.dir() / "ten.cfg").string());
  WriteFile(run.dir() / "ten.cfg", "0123456789");

  AnswerFileDialog("OpenDialog", ten);
  run.ClickButton("LoadFileBtn");
  QVERIFY(run.Modified());
  QCOMPARE(grid->cell(10, 1), QString("9"));
  QCOMPARE(grid->cell(11, 1), QString("D"));  // after the file: the default table

  // A name that does not exist is refused by the dialog itself, which stays open.
  run.ClickButton("SaveBtn");
  bool stayed_open = false;
  WhenModal(
      [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("no-such-file.cfg");
        WhenModal([](QWidget* warning) { warning->close(); }, dialog);  // Qt's "file not found"
        static_cast<QDialog*>(dialog)->accept();
        QTest::qWait(50);
        stayed_open = dialog->isVisible();
        dialog->reject();
      },
      nullptr, "OpenDialog");
  run.ClickButton("LoadFileBtn");
  QVERIFY(stayed_open);
  // A file that cannot be read leaves the table and the modified flag alone and says why.
  run.ClickButton("SaveBtn");
  QVERIFY(!run.Modified());
  const UnreadableFile unreadable_file(run.dir().path());
  QVERIFY(unreadable_file.ok());
  const auto& unreadable = unreadable_file.path();
  const QString reason = unreadable_file.reason();
  const QString error = Refusal(run, "LoadFileBtn", "OpenDialog", unreadable);
  QVERIFY2(error.contains(QString::fromStdString(unreadable.string())) && error.contains(reason), qPrintable(error));
  QVERIFY(!run.Modified());
  QCOMPARE(grid->cell(10, 1), QString("9"));

  // A cancelled import also counts as an edit, and refills the grid from the table.
  run.ClickButton("SaveBtn");
  QVERIFY(!run.Modified());
  grid->setCell(1, 1, "unsaved text");
  AnswerFileDialog("OpenDialog", QString());
  run.ClickButton("LoadFileBtn");
  QVERIFY(run.Modified());
  QCOMPARE(grid->cell(1, 1), QString("0"));  // the table as ten.cfg left it

  // Export to a new file, then to that existing file answered with Cancel.
  const QString out = QString::fromStdString((run.dir() / "out").string());
  AnswerFileDialog("SaveDialog", out);
  run.ClickButton("SaveFileBtn");
  QCOMPARE(ReadFile(run.dir() / "out.cfg"), "0123456789" + std::string(246, 'D'));  // "cfg" appended
  WriteFile(run.dir() / "out.cfg", "keep me");
  QString question;
  AnswerFileDialog("SaveDialog", out + ".cfg");
  Answer("CancelBtn", &question);
  run.ClickButton("SaveFileBtn");
  QCOMPARE(question, QString("Файл уже существует. Продолжить сохранение?"));
  QCOMPARE(ReadFile(run.dir() / "out.cfg"), std::string("keep me"));

#ifndef _WIN32
  // A FIFO of that name is refused, unopened, and not reported as done.
  const auto fifo = run.dir() / "fifo.cfg";
  QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
  Answer("OKBtn");  // it exists: written over
  const QString not_a_file = Refusal(run, "SaveFileBtn", "SaveDialog", fifo);
  QVERIFY2(not_a_file.contains(QString::fromStdString(fifo.string())) && not_a_file.contains("это не обычный файл"),
           qPrintable(not_a_file));
  QVERIFY(std::filesystem::is_fifo(fifo));
#endif

#ifdef _WIN32
  // An export the system refuses says why, in Russian, and leaves the file alone: here a file that
  // another program holds open, letting others only read it. (The Linux tests run as root, who may
  // write wherever the dialog can reach without sending it into odd places.)
  const auto refused = run.dir() / "held.cfg";
  WriteFile(refused, "keep me too");
  {
    const HeldOpen reader(refused, FILE_SHARE_READ);
    QVERIFY(reader.ok());
    Answer("OKBtn");  // it exists: written over
    const QString failure = Refusal(run, "SaveFileBtn", "SaveDialog", refused);
    QVERIFY2(failure.contains(QString::fromStdString(refused.string())) && failure.contains("нет прав доступа"),
             qPrintable(failure));
  }
  QCOMPARE(ReadFile(refused), std::string("keep me too"));
#endif

  // A name in Cyrillic reaches the file system whole: the export is found again when written
  // over, and imported back.
  const auto cyrillic = run.dir().path() / std::filesystem::path(u"таблица.cfg");
  const QString cyrillic_name = QString::fromStdU16String(cyrillic.u16string());
  AnswerFileDialog("SaveDialog", cyrillic_name);
  run.ClickButton("SaveFileBtn");
  QCOMPARE(ReadFile(cyrillic), "0123456789" + std::string(246, 'D'));
  question.clear();
  AnswerFileDialog("SaveDialog", cyrillic_name);
  Answer("CancelBtn", &question);
  run.ClickButton("SaveFileBtn");
  QCOMPARE(question, QString("Файл уже существует. Продолжить сохранение?"));
  WriteFile(cyrillic, "Я");
  AnswerFileDialog("OpenDialog", cyrillic_name);
  run.ClickButton("LoadFileBtn");
  QCOMPARE(grid->cell(1, 1), QString("Р"));  // the first byte of "Я" in UTF-8, 0xD0, shown as Windows-1251
}

void MainFormTest::typedEditsAreNeverLost() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* grid = run.find<StringGrid>("Grid");
  run.Type(1, 1, "XYZ");
  run.ClickButton("InsBtn");  // refills the grid from the same table
  QCOMPARE(grid->cell(1, 1), QString("X"));
  run.Type(2, 1, "Q");
  run.ShowPortsPage();
  run.ShowTablesPage();
  QCOMPARE(grid->cell(2, 1), QString("Q"));
  run.Type(3, 1, "W");
  AnswerFileDialog("OpenDialog", QString());
  run.ClickButton("LoadFileBtn");  // cancelled import
  QCOMPARE(grid->cell(3, 1), QString("W"));
  run.Type(4, 1, "E");
  AnswerFileDialog("SaveDialog", QString::fromStdString((run.dir() / "t.cfg").string()));
  run.ClickButton("SaveFileBtn");
  const std::string exported = ReadFile(run.dir() / "t.cfg");
  QCOMPARE(exported.substr(0, 4), std::string("XQWE"));
}

void MainFormTest::exitAndCloseAskOnlyWithChanges() {
  {
    Run run(Fixture("installation.reg"));
    const std::string before = run.StoreText();
    run.ClickButton("ExitBtn");  // no change: no question
    QVERIFY(!run.form()->isVisible());
    QCOMPARE(run.StoreText(), before);
  }
  // Да saves and leaves, Нет leaves without saving; Отмена, Escape and the box's own close button
  // keep the window open with nothing changed.
  struct Case {
    const char* answer;  // a button, "Escape", or "close"
    bool saved, open;
  };
  const Case cases[] = {
      {"YesBtn", true, false}, {"NoBtn", false, false}, {"CancelBtn", false, true},
      {"Escape", false, true}, {"close", false, true},
  };
  for (const bool by_close_box : {false, true}) {
    for (const auto& c : cases) {
      const QString what = QString("%1, %2").arg(by_close_box ? "close box" : "Выход", c.answer);
      Run run(Fixture("installation.reg"));
      const std::string before = run.StoreText();
      run.ShowTablesPage();
      run.ClickButton("InsBtn");
      QString question, caption;
      QStringList buttons;
      WhenModal(
          [&](QWidget* box) {
            question = box->findChild<QLabel*>("StaticText")->text();
            caption = box->windowTitle();
            for (const char* name : {"YesBtn", "NoBtn", "OKBtn", "CancelBtn"}) {
              if (box->findChild<QPushButton*>(name)->isVisible()) buttons << name;
            }
            if (QString(c.answer) == "Escape") {
              QTest::keyClick(box, Qt::Key_Escape);
            } else if (QString(c.answer) == "close") {
              box->close();
            } else {
              QTest::mouseClick(box->findChild<QPushButton*>(c.answer), Qt::LeftButton);
            }
          },
          nullptr, "MessageForm");
      if (by_close_box) {
        run.form()->close();
      } else {
        run.ClickButton("ExitBtn");
      }
      QCOMPARE(question, QString("Сохранить настройки?"));
      QCOMPARE(caption, QString("   Предупреждение"));
      QCOMPARE(buttons, QStringList({"YesBtn", "NoBtn", "CancelBtn"}));
      QVERIFY2(run.form()->isVisible() == c.open, qPrintable(what));
      QVERIFY2(run.Modified() == !c.saved, qPrintable(what));  // unsaved changes stay marked
      if (c.saved) {
        QCOMPARE(run.Stored("TablesCount"), std::optional<RegValue>(RegValue{kRegDword, {4, 0, 0, 0}}));
      } else {
        QCOMPARE(run.StoreText(), before);
      }
    }
  }
}

void MainFormTest::aFailedSaveKeepsTheFlagAndTheWindow() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  run.ClickButton("InsBtn");
#ifdef _WIN32
  // Someone takes the right to write away.
  const std::string before = run.StoreText();
  run.DenyWrite();
  const QString reason = QString::fromStdString(Win32ErrorText(ERROR_ACCESS_DENIED));
#else
  // Someone damages the file.
  const std::string before = "damaged by someone else\n";
  WriteFile(run.dir() / "hklm.reg", before);
  const QString reason = "hklm.reg:1:";
#endif
  QString error;
  Answer("YesBtn");
  AnswerBox("ErrorBox", &error);
  run.ClickButton("ExitBtn");
  QVERIFY(WaitFor([&] { return !error.isEmpty(); }));
  QVERIFY2(error.contains(reason), qPrintable(error));
  QVERIFY(run.form()->isVisible());
  QVERIFY(run.Modified());
  QCOMPARE(run.StoreText(), before);
}

void MainFormTest::aSaveAsksBeforeWritingOverAnotherProgramsChanges() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  run.ClickButton("InsBtn");
  // Another program stores a table of its own meanwhile.
  {
    const auto other = run.AnotherBackend();
    Registry reg(*other);
    QVERIFY(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", false));
    const Bytes theirs(256, 0x77);
    reg.WriteBinaryData("Table-2", theirs.data(), 256);
    reg.CloseKey();
  }
  const std::string theirs = run.StoreText();

  struct Case {
    const char* answer;
    bool saved;
  };
  for (const Case c : {Case{"NoBtn", false}, Case{"YesBtn", true}}) {
    QString text;
    AnswerBox("ForeignChangesBox", &text, c.answer);
    run.ClickButton("SaveBtn");
    QVERIFY(WaitFor([&] { return !text.isEmpty(); }));
    QVERIFY2(text.contains("Изменены: Table-2."), qPrintable(text));
    QCOMPARE(run.Modified(), !c.saved);
    if (c.saved) {
      QCOMPARE(run.Stored("TablesCount"), std::optional<RegValue>(RegValue{kRegDword, {4, 0, 0, 0}}));
    } else {
      QCOMPARE(run.StoreText(), theirs);
    }
  }
  // Once written over, this window's next save asks nothing.
  run.ClickButton("InsBtn");
  ModalWatch watch;
  run.ClickButton("SaveBtn");
  QTest::qWait(50);
  QCOMPARE(watch.count(), 0);
  QVERIFY(!run.Modified());
}

void MainFormTest::anImportMadeWhileTheWindowIsOpenIsNoticedAtTheSave() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  run.ClickButton("InsBtn");  // the window has a change of its own
  QVERIFY(run.Modified());
  const Bytes theirs = Record(1, 2, 19200, 8, 0, 0, 0);
  const std::string file = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
                           "\"COM1\"=hex:" + Hex(theirs) + "\n";
  // Forced: the store has no Table-1 of its own, which the checks would name.
  const store::ImportReport report =
      store::ImportSettings(*run.AnotherBackend(), file, "Defchardecode.cfg", {.dryRun = false, .force = true});
  QVERIFY2(report.outcome == store::ImportReport::kWritten, report.error.c_str());
  const std::string imported = run.StoreText();

  QString text;
  AnswerBox("ForeignChangesBox", &text, "NoBtn");
  run.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !text.isEmpty(); }));
  QVERIFY2(text.contains("Изменены: COM1."), qPrintable(text));
  QCOMPARE(run.StoreText(), imported);
  QVERIFY(run.Modified());
}

// The window writes over what its question named, not over what came while it was answered.
void MainFormTest::anImportMadeWhileTheSaveAsksIsAskedAboutInTurn() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  run.ClickButton("InsBtn");
  const auto import = [&](int baud) {
    const std::string file = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
                             "\"COM1\"=hex:" + Hex(Record(1, 2, baud, 8, 0, 0, 0)) + "\n";
    return store::ImportSettings(*run.AnotherBackend(), file, "Defchardecode.cfg", {.dryRun = false, .force = true}).outcome;
  };
  QCOMPARE(import(19200), store::ImportReport::kWritten);
  QString first, second;
  WhenModal(
      [&](QWidget* box) {
        first = qobject_cast<QMessageBox*>(box)->text();
        QCOMPARE(import(4800), store::ImportReport::kWritten);  // while the question is open
        AnswerBox("ForeignChangesBox", &second, "NoBtn");
        QTest::mouseClick(box->findChild<QPushButton*>("YesBtn"), Qt::LeftButton);
      },
      nullptr, "ForeignChangesBox");
  run.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !first.isEmpty(); }));
  QVERIFY(WaitFor([&] { return !second.isEmpty(); }));
  QVERIFY2(second.contains("Изменены: COM1."), qPrintable(second));
  QCOMPARE(run.StoredBytes("COM1"), std::optional<Bytes>(Record(1, 2, 4800, 8, 0, 0, 0)));
  QVERIFY(run.Modified());
}

#ifndef _WIN32
// A program that takes no lock (an editor that saves by rename) replaces the store after the save
// compared it with what the window loaded: the window writes nothing onto a file it never
// compared, says so in the words of its question, keeps its changes, and the next save asks.
void MainFormTest::aStoreReplacedWithoutTheLockIsNotWrittenOnto() {
  std::optional<std::string> hand_edit;
  std::filesystem::path prefix;
  Run run(Fixture("installation.reg"), {}, true, {}, [&] {
    if (!hand_edit) return;
    WriteFile(prefix / "edited.reg", *hand_edit);
    std::filesystem::rename(prefix / "edited.reg", prefix / "hklm.reg");
    hand_edit.reset();  // once
  });
  prefix = run.dir().path();
  hand_edit = run.StoreText() + "\"Theirs\"=dword:00000007\n";
  const std::string edited = *hand_edit;
  run.ShowTablesPage();
  run.ClickButton("InsBtn");
  QString error;
  AnswerBox("ErrorBox", &error);
  run.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !error.isEmpty(); }));
  QVERIFY2(error.contains("Настройки не сохранены: другая программа изменила настройки после того, как это окно их "
                          "прочло; ничего не записано."),
           qPrintable(error));
  QCOMPARE(run.StoreText(), edited);
  QVERIFY(run.Modified());

  QString question;
  AnswerBox("ForeignChangesBox", &question, "NoBtn");
  run.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !question.isEmpty(); }));
  QVERIFY2(question.contains("Добавлены: Theirs."), qPrintable(question));
}
#endif

void MainFormTest::connectedPortsWithoutACameraAreNamedBeforeTheSave() {
  // A fresh machine: no channel configuration, so a newly connected port has camera "0".
  Run run(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n");
  for (int port : {0, 1}) {
    run.Click(run.Node(port));
    Answer("OKBtn");
    run.ClickButton("EnableComBtn");
  }
  QCOMPARE(run.Ports(), QStringList({"COM1[0,1,9600,8,нет,1,нет]", "COM2[0,1,9600,8,нет,1,нет]"}));
  const std::string before = run.StoreText();
  for (const char* answer : {"NoBtn", "YesBtn"}) {
    QString text;
    AnswerBox("NoCameraBox", &text, answer);
    run.ClickButton("SaveBtn");
    QVERIFY(WaitFor([&] { return !text.isEmpty(); }));
    QVERIFY2(text.contains("COM1, COM2") && text.contains("не подключённые"), qPrintable(text));
    if (QString(answer) == "NoBtn") {
      QCOMPARE(run.StoreText(), before);  // nothing saved, and back to the window
      QVERIFY(run.Modified());
    } else {
      QCOMPARE(run.StoredBytes("COM1"), std::optional<Bytes>(Record(-1, 1, 9600, 8, 0, 0, 0)));
      QVERIFY(!run.Modified());
    }
  }

  // One such port is spoken of in the singular.
  Run one(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n");
  one.Click(one.Node(0));
  Answer("OKBtn");
  one.ClickButton("EnableComBtn");
  QString text;
  AnswerBox("NoCameraBox", &text, "NoBtn");
  one.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !text.isEmpty(); }));
  QVERIFY2(text.startsWith("У подключённого порта COM1 не выбрана камера (номер 0 или пустой), поэтому он будет сохранён "
                           "как не подключённый."),
           qPrintable(text));
}

void MainFormTest::allFilesListsNamesWithoutADot() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  WriteFile(run.dir() / "README", "no dot");
  WriteFile(run.dir() / "table.cfg", std::string(256, 'T'));
  QStringList listed;
  WhenModal(
      [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        dialog->setDirectory(QString::fromStdString(run.dir().path().string()));
        // The user picks "all files" in the type list, with the keyboard.
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(types->currentText(), QString("all files (*.*)"));
        auto* view = dialog->findChild<QListView*>("listView");
        WaitFor([&] {
          listed.clear();
          const QModelIndex root = view->rootIndex();
          for (int r = 0; r < view->model()->rowCount(root); ++r) listed << view->model()->index(r, 0, root).data().toString();
          return listed.contains("README");
        }, 3000);
        dialog->reject();
      },
      nullptr, "OpenDialog");
  run.ClickButton("LoadFileBtn");
  QVERIFY2(listed.contains("README") && listed.contains("table.cfg"), qPrintable(listed.join(",")));
}

void MainFormTest::aTypedCellKeepsItsWholeText() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* grid = run.find<StringGrid>("Grid");
  const QString text = QString(40000, QChar('W')) + "end";
  QApplication::clipboard()->setText(text);
  grid->setCurrentCell(1, 1);
  grid->editItem(grid->item(1, 1));
  QWidget* editor = grid->cellEditor(1, 1);
  QVERIFY(editor);
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);  // pasted, as a user would
  QTest::keyClick(editor, Qt::Key_Return);
  QCOMPARE(grid->cell(1, 1).size(), text.size());
  QCOMPARE(grid->cell(1, 1), text);
}

void MainFormTest::qtsOwnTextsAreRussian() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  QStringList buttons;
  QString look_in;
  WhenModal(
      [&](QWidget* w) {
        for (auto* button : w->findChildren<QPushButton*>()) {
          if (button->isVisible()) buttons << button->text();
        }
        look_in = w->findChild<QLabel*>("lookInLabel")->text();
        qobject_cast<QDialog*>(w)->reject();
      },
      nullptr, "SaveDialog");
  run.ClickButton("SaveFileBtn");
  QVERIFY2(buttons.contains("&Сохранить") && buttons.contains("Отмена"), qPrintable(buttons.join(",")));
  QVERIFY2(!look_in.contains("Look in"), qPrintable(look_in));
}

void MainFormTest::keyboardOnlyUse() {
  Run run(Fixture("installation.reg"));
  auto* view = run.find<QTreeView>("PortsView");
  view->expandAll();
  // Enter and F2 on a value node open its dialog, as a double-click does; on a port node they
  // open nothing.
  struct Case {
    QModelIndex node;
    Qt::Key key;
    const char* dialog;  // nullptr: none
  };
  const Case cases[] = {
      {run.Node(0, 0, 0), Qt::Key_Return, "CamDlg"},
      {run.Node(0, 1, 0), Qt::Key_F2, "TableDlg"},
      {run.Node(0, 2, 1), Qt::Key_Enter, "ParamDlg"},
      {run.Node(0), Qt::Key_F2, nullptr},
  };
  for (const auto& c : cases) {
    run.Click(c.node);
    QString opened;
    QPointer<QTimer> poller = WhenModal([&](QWidget* d) {
      opened = d->objectName();
      QTest::keyClick(d, Qt::Key_Return);  // the dialog's OK, by the keyboard too
    });
    QTest::keyClick(view, c.key);
    QTest::qWait(100);
    delete poller;  // when no dialog came
    QCOMPARE(opened, QString(c.dialog ? c.dialog : ""));
  }
  // Shift+F10 opens the port's menu, as the Menu key does.
  run.Click(run.Node(1));
  QApplication::setActiveWindow(run.form());
  view->setFocus();
  auto* menu = run.find<QMenu>("PortMenu");
  QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
  QVERIFY(menu->isVisible());
  QCOMPARE(view->currentIndex(), run.Node(1));
  // Named after its port, on its first item.
  QCOMPARE(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), QString("Порт COM2"));
  QCOMPARE(menu->activeAction(), menu->findChild<QAction*>("MonitorAction"));
  menu->close();

  // Tab brings the focus into the grid onto an editable cell, and Tab takes it out again.
  run.ShowTablesPage();
  auto* grid = run.find<StringGrid>("Grid");
  QApplication::setActiveWindow(run.form());
  run.find<QPushButton>("InsBtn")->setFocus();
  QVERIFY(QApplication::focusWidget());
  for (int i = 0; i < 12 && QApplication::focusWidget() != grid; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(grid));
  QCOMPARE(grid->currentRow(), 1);
  QCOMPARE(grid->currentColumn(), 1);
  QTest::keyClick(grid, Qt::Key_Right);
  QCOMPARE(grid->currentColumn(), 2);
  // After the grid, the table tabs drawn below it.
  QTest::keyClick(grid, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(run.find<TabControl>("Tables")->tabBar()));
}

void MainFormTest::nothingOfAClosedFileDialogStaysOnScreen() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  for (const char* name : {"table-one.cfg", "table-two.cfg"}) WriteFile(run.dir() / name, std::string(256, 'T'));
  QPointer<QWidget> popup;
  bool popup_was_up = false;
  WhenModal(
      [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        dialog->setDirectory(QString::fromStdString(run.dir().path().string()));
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        field->setFocus();
        QTest::qWait(300);  // the folder is listed
        QTest::keyClicks(field, "table-");  // the completion list comes up as the name is typed
        popup = field->completer()->popup();
        popup_was_up = WaitFor([&] { return popup->isVisible(); }, 3000);
        QTest::keyClicks(popup->isVisible() ? static_cast<QWidget*>(popup) : field, "two.cfg");
        for (int i = 0; i < 3 && dialog->isVisible(); ++i) {  // Enter until the dialog takes the name
          QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : field, Qt::Key_Return);
        }
      },
      nullptr, "OpenDialog");
  run.ClickButton("LoadFileBtn");
  QVERIFY(WaitFor([&] { return !run.find<QFileDialog>("OpenDialog")->isVisible(); }));
  QVERIFY(popup_was_up);
  QTest::qWait(50);
  QVERIFY2(!popup || !popup->isVisible(), "the completion list stayed on screen");
  QCOMPARE(run.find<StringGrid>("Grid")->cell(1, 1), QString("T"));
}

// "Сохранить настройки" goes grey once it has saved: the focus goes back to the page's list, not
// on to "Выход", where a second Space would quit.
void MainFormTest::aSaveByTheKeyboardLeavesTheFocusOnThePage() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  run.ClickButton("InsBtn");
  QVERIFY(run.Modified());
  auto* save = run.find<QPushButton>("SaveBtn");
  QApplication::setActiveWindow(run.form());
  save->setFocus();
  QTest::keyClick(save, Qt::Key_Space);
  QVERIFY(!run.Modified());
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(run.find<StringGrid>("Grid")));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(run.form()->isVisible());
}

QOR_QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
