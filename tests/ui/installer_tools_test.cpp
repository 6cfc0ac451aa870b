// The installer tools beside the designed windows, driven as a user drives them: the code page
// presets of the table editor (and the ranking of a sample), the checks before a save.
#include <QTableWidget>

#include "store/code_pages.h"
#include "tests/ui/main_form_run.h"
#include "ui/code_page_dialog.h"

using namespace qor::testing::main_form;

namespace {

const store::CodePage& Page(std::string_view name) {
  for (const store::CodePage& page : store::CodePages()) {
    if (page.iconvName == name) return page;
  }
  qFatal("no preset %s", std::string(name).c_str());
}

// The presets in the order the dialog lists them.
QStringList Listed(TCodePageDlg* dialog) {
  QStringList titles;
  for (int r = 0; r < dialog->CandidatesList->rowCount(); ++r) titles << dialog->CandidatesList->item(r, 0)->text();
  return titles;
}

QString Title(std::string_view name) { return QString::fromUtf8(Page(name).title.data()); }

// Picks the row of `page` in the code page dialog and presses `button`; runs `look` first.
void AnswerCodePageDialog(std::string_view page, const char* button, std::function<void(TCodePageDlg*)> look = {}) {
  const QString title = Title(page);
  WhenModal(
      [=](QWidget* w) {
        auto* dialog = qobject_cast<TCodePageDlg*>(w);
        QVERIFY(dialog);
        if (look) look(dialog);
        const int row = static_cast<int>(Listed(dialog).indexOf(title));
        QVERIFY(row >= 0);
        QTest::mouseClick(dialog->CandidatesList->viewport(), Qt::LeftButton, {},
                          dialog->CandidatesList->visualItemRect(dialog->CandidatesList->item(row, 1)).center());
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
      },
      nullptr, "CodePageDlg");
}

}  // namespace

class InstallerToolsTest : public QObject {
  Q_OBJECT

 private slots:
  void aPresetFillsTheCurrentTableAlone();
  void aSampleRanksTheReadingsMostPlausibleFirst();
  void doubtfulPortsAreNamedBeforeTheSave();
};

void InstallerToolsTest::aPresetFillsTheCurrentTableAlone() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* tables = run.find<TabControl>("Tables");
  tables->setCurrentIndex(1);
  const auto before = run.form()->model().tables;

  // Cancelled: nothing changes, and nothing is marked as changed.
  AnswerCodePageDialog("KOI8-R", "CancelBtn");
  run.ClickButton("CodePageBtn");
  QVERIFY(!run.Modified());
  QVERIFY(run.form()->model().tables[1].table == before[1].table);

  AnswerCodePageDialog("KOI8-R", "OKBtn");
  run.ClickButton("CodePageBtn");
  QVERIFY(run.Modified());
  QVERIFY(run.form()->model().tables[1].table == Page("KOI8-R").table);
  QVERIFY(run.form()->model().tables[0].table == before[0].table);
  QVERIFY(run.form()->model().tables[2].table == before[2].table);
  auto* grid = run.find<StringGrid>("Grid");
  QCOMPARE(grid->cell(2, 13), QString("а"));  // KOI8-R 0xC1

  // A single cell can still be edited over the preset, and both reach the store.
  run.Type(1, 13, "Ю");
  run.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !run.Modified(); }));
  Bytes expected(Page("KOI8-R").table.begin(), Page("KOI8-R").table.end());
  expected[0xC0] = 0xDE;  // Ю
  QCOMPARE(Hex(*run.StoredBytes("Table-2")), Hex(expected));
}

void InstallerToolsTest::aSampleRanksTheReadingsMostPlausibleFirst() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  // "Итого 150 руб." as a cash register sends it, in CP866.
  const std::string cp866 = "\x88\xE2\xAE\xA3\xAE 150 \xE0\xE3\xA1.\r\n";
  WriteFile(run.dir() / "record.bin", cp866);
  const UnreadableFile unreadable(run.dir().path());
  QVERIFY(unreadable.ok());
  // What the dialog showed, recorded as it goes and checked once it is closed.
  QStringList unranked, typed, broken, from_file;
  QString typed_reading, note, missing, file_hex, file_reading;
  AnswerCodePageDialog("CP866", "OKBtn", [&](TCodePageDlg* dialog) {
    unranked = Listed(dialog);
    QTest::keyClicks(dialog->SampleEdit, "8E E2 A5 AB EC");  // "Отель" in CP866
    typed = Listed(dialog);
    typed_reading = dialog->CandidatesList->item(0, 1)->text();
    QTest::keyClicks(dialog->SampleEdit, " Z1");
    note = dialog->SampleNote->text();
    broken = Listed(dialog);

    AnswerFileDialog("SampleDialog", QString::fromStdString(unreadable.path().string()));
    QTest::mouseClick(dialog->SampleFileBtn, Qt::LeftButton);
    missing = dialog->SampleNote->text();
    AnswerFileDialog("SampleDialog", QString::fromStdString((run.dir() / "record.bin").string()));
    QTest::mouseClick(dialog->SampleFileBtn, Qt::LeftButton);
    from_file = Listed(dialog);
    file_hex = dialog->SampleEdit->text();
    file_reading = dialog->CandidatesList->item(0, 1)->text();
  });
  run.ClickButton("CodePageBtn");
  QCOMPARE(unranked.front(), Title("CP866"));  // without a sample, the presets' own order
  QCOMPARE(unranked.back(), Title("ASCII"));
  QCOMPARE(typed.front(), Title("CP866"));
  QCOMPARE(typed_reading, QString("Отель"));
  QVERIFY(typed.indexOf(Title("CP1251")) > typed.indexOf(Title("CP866")));
  QCOMPARE(note, QString("\"Z1\" - не байт в шестнадцатеричном виде"));
  QCOMPARE(broken, typed);  // a broken sample leaves the list as it was
  QCOMPARE(missing, "Образец не прочитан из файла " + QString::fromStdString(unreadable.path().string()) + ": " +
                        unreadable.reason());
  QCOMPARE(from_file.front(), Title("CP866"));
  QCOMPARE(file_hex, QString("88 E2 AE A3 AE 20 31 35 30 20 E0 E3 A1 2E 0D 0A"));
  QCOMPARE(file_reading, QString("Итого 150 руб.‹0D›‹0A›"));
  QVERIFY(run.form()->model().tables[0].table == Page("CP866").table);
}

void InstallerToolsTest::doubtfulPortsAreNamedBeforeTheSave() {
  // Cameras 1..4 (ChanBNC 1, four channels), three tables. COM1 and COM2 both send to camera 1;
  // COM2 names table 5; COM3 sends to camera 9; COM4 is stored as not connected and is not looked
  // at here (another question names it).
  const std::string channels = "[HKEY_LOCAL_MACHINE\\Software\\xu\\qor]\n\"ChanBNC\"=hex:01,00,00,00\n"
                               "\"Channels\"=hex:01,00,00,00,00,00,00,00,01,00,00,00,00,00,00,00,01,00,00,00,00,"
                               "00,00,00,01,00,00,00,00,00,00,00\n\n";
  std::string ports = "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
  for (int n = 1; n <= 4; ++n) ports += "\"\\\\Device\\\\Serial" + std::to_string(n - 1) + "\"=\"COM" + std::to_string(n) + "\"\n";
  const auto record = [](const char* port, std::int32_t camera, std::int32_t table) {
    return std::string("\"") + port + "\"=hex:" + Hex(Record(camera, table, 9600, 8, 0, 0, 0)) + "\n";
  };
  const std::string store = kHeader + ports + "\n" + channels + kSettings + "\"TablesCount\"=dword:00000003\n" +
                            record("COM1", 0, 1) + record("COM2", 0, 5) + record("COM3", 8, 2) + record("COM4", -1, 1);
  Run run(store);
  QCOMPARE(run.Ports().size(), 4);
  run.ShowTablesPage();
  run.ClickButton("InsBtn");  // a fourth table: table 5 is still missing
  const std::string before = run.StoreText();

  const QString expected =
      "Перед сохранением проверьте:\n"
      "- камеру 1 выбрали сразу несколько портов: COM1, COM2;\n"
      "- у порта COM2 выбрана таблица 5, а таблиц всего 4;\n"
      "- у порта COM3 камера 9, а у регистратора камеры с 1 по 4;\n"
      "\nСохранить всё равно? Если нет, ничего не будет сохранено.";
  QString text;
  AnswerBox("PortChecksBox", &text, "NoBtn");
  run.ClickButton("SaveBtn");
  QCOMPARE(text, expected);
  QCOMPARE(run.StoreText(), before);  // Нет: nothing written, the changes still marked
  QVERIFY(run.Modified());

  text.clear();
  AnswerBox("PortChecksBox", &text, "YesBtn");
  run.ClickButton("SaveBtn");
  QCOMPARE(text, expected);
  QVERIFY(WaitFor([&] { return !run.Modified(); }));
  QCOMPARE(Hex(*run.StoredBytes("TablesCount")), std::string("04,00,00,00"));
  QCOMPARE(Hex(*run.StoredBytes("COM2")), Hex(Record(0, 5, 9600, 8, 0, 0, 0)));
}

QOR_QTEST_MAIN(InstallerToolsTest)
#include "installer_tools_test.moc"
