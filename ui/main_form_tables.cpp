// The main window's page "Таблицы перекодировок": a tab per table, the grid that shows the
// current one, the table files, and filling a table from a code page.
#include "ui/main_form.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "platform/text.h"
#include "platform/whole_file.h"
#include "store/labels.h"
#include "ui/code_page_dialog.h"
#include "ui/file_dialog_columns.h"
#include "ui/legible_text.h"
#include "ui/port_monitor.h"
#include "ui/qor_messages.h"
#include "ui/string_grid.h"
#include "ui/tab_control.h"

namespace qor::ui {
namespace {

// "*.*" lists every file on the platform the program comes from, names without a dot too: while
// the dialog's "all files  (*.*)" is selected, its file list takes "*".
void ListEveryFileUnderAllFiles(QFileDialog* dialog) {
  if (!dialog->selectedNameFilter().contains(QStringLiteral("(*.*)"))) return;
  if (auto* files = dialog->findChild<QFileSystemModel*>()) files->setNameFilters({QStringLiteral("*")});
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A file name from a dialog, for the system's file calls: UTF-16 there on Windows, UTF-8 on Linux.
std::filesystem::path FsPath(const QString& name) { return std::filesystem::path(name.toStdU16String()); }
}  // namespace

QString CellText(std::uint8_t entry) {
  return QString(QChar(static_cast<char16_t>(text::Cp1251ToUnicode(entry))));
}

std::uint8_t CellEntry(const QString& text) {
  if (text.isEmpty()) return 0;
  const QList<uint> chars = text.toUcs4();
  if (chars.isEmpty()) return '?';  // a lone surrogate
  return text::UnicodeToCp1251(chars.front()).value_or('?');
}

QFileDialog* TMainForm::TableFileDialog(QFileDialog*& dialog, const char* name, QFileDialog::AcceptMode mode) {
  // Made at first use, not at start-up: a file dialog looks up many icons. Kept afterwards, so
  // that it remembers the last folder and name.
  if (dialog) {
    ListEveryFileUnderAllFiles(dialog);
    return dialog;
  }
  dialog = new QFileDialog(this);
  dialog->setObjectName(name);
  ShowFileColumnsInRussian(dialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);  // the export asks on its own
  dialog->setAcceptMode(mode);
  // An import names a file that exists; an export may name a new one.
  dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog->setDefaultSuffix("cfg");
  dialog->setNameFilters({"cfg  (*.cfg)", "all files  (*.*)"});
  connect(dialog, &QFileDialog::filterSelected, dialog, [dialog] { ListEveryFileUnderAllFiles(dialog); });
  // The name field's completion list closes with the dialog, so that it cannot take a click.
  connect(dialog, &QDialog::finished, dialog, [dialog] {
    for (auto* field : dialog->findChildren<QLineEdit*>()) {
      if (field->completer() && field->completer()->popup()) field->completer()->popup()->hide();
    }
  });
  return dialog;
}

void TMainForm::WriteHeaders() {
  for (int i = 0; i < 16; ++i) {
    Grid->setCell(i + 1, 0, QStringLiteral("    ") + HexByte(static_cast<std::uint8_t>(i)));
    Grid->setCell(0, i + 1, QStringLiteral("  ") + HexByte(static_cast<std::uint8_t>(i * 16)) + QStringLiteral("..."));
  }
}

void TMainForm::ShowCellEntry(int col, int row, std::uint8_t entry) {
  // "Байт 0x41 (65) → 0x41 (65)", put together piece by piece: a table shows 256 of them.
  QString tip;
  tip.reserve(32);
  const auto put = [&tip](int n) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    tip += QLatin1Char(kDigits[n >> 4 & 15]);
    tip += QLatin1Char(kDigits[n & 15]);
    tip += QLatin1String(" (");
    tip += QString::number(n);
    tip += QLatin1Char(')');
  };
  tip += QStringLiteral("Байт 0x");
  put((row - 1) * 16 + (col - 1));
  tip += QStringLiteral(" → 0x");
  put(entry);
  Grid->item(row, col)->setToolTip(tip);
}

void TMainForm::TablesChange() {
  Grid->setVisible(!model_.tables.empty());
  const int current = Tables->currentIndex();
  if (model_.tables.empty() || current < 0) return;
  Grid->setAccessibleName(QStringLiteral("таблица %1").arg(current + 1));
  const store::RecodeTable& table = model_.tables[static_cast<std::size_t>(current)].table;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const std::uint8_t entry = table[static_cast<std::size_t>(r * 16 + c)];
      Grid->setCell(c + 1, r + 1, CellText(entry));
      ShowCellEntry(c + 1, r + 1, entry);
    }
  }
}

void TMainForm::TablesChanging(bool& /*AllowChange: the user's change is always allowed*/) {
  Grid->setVisible(!model_.tables.empty());
  const int current = Tables->currentIndex();
  if (model_.tables.empty() || current < 0) return;
  store::RecodeTable& table = model_.tables[static_cast<std::size_t>(current)].table;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) table[static_cast<std::size_t>(r * 16 + c)] = CellEntry(Grid->cell(c + 1, r + 1));
  }
}

void TMainForm::GridSetEditText(int ACol, int ARow, const QString& Value) {
  // The cell keeps the whole text; its entry reaches the table at once, so that no later refill
  // of the grid can drop what was typed.
  SetModified();
  const int current = Tables->currentIndex();
  if (model_.tables.empty() || current < 0 || ACol < 1 || ARow < 1 || ACol > 16 || ARow > 16) return;
  const std::uint8_t entry = CellEntry(Value);
  model_.tables[static_cast<std::size_t>(current)].table[static_cast<std::size_t>((ARow - 1) * 16 + ACol - 1)] = entry;
  ShowCellEntry(ACol, ARow, entry);
}

void TMainForm::AddTab(store::TableTab tab) {
  const QString caption = Q(tab.caption);
  model_.tables.push_back(std::move(tab));
  Tables->addTab(caption);
}

void TMainForm::InsBtnClick() {
  AddTab({store::TableCaption(Tables->count() + 1), model_.DefaultTable});
  TablesChange();
  SetModified();
  SayDone(QStringLiteral("Добавлена %1; показана %2").arg(TableSaid(Tables->count() - 1), TableSaid(Tables->currentIndex())));
}

void TMainForm::DelBtnClick() {
  if (Tables->count() < 2) return;
  const int i = Tables->currentIndex();
  if (i < 0) return;
  if (ShowMessageForm(0, "Удалить таблицу перекодировок?", "Предупреждение", 1) != kResultOk) return;
  const QString gone = TableSaid(i);
  model_.tables.erase(model_.tables.begin() + i);
  Tables->removeTab(i);
  Tables->setCurrentIndex(i > 0 ? i - 1 : 0);
  TablesChange();
  SetModified();
  SayDone(QStringLiteral("Удалена %1; показана %2").arg(gone, TableSaid(Tables->currentIndex())));
}

void TMainForm::SaveFileBtnClick() {
  const int i = Tables->currentIndex();
  if (model_.tables.empty() || i < 0) return;
  const store::RecodeTable table = model_.tables[static_cast<std::size_t>(i)].table;
  QFileDialog* dialog = TableFileDialog(SaveDialog, "SaveDialog", QFileDialog::AcceptSave);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
  const QString path = QDir::toNativeSeparators(dialog->selectedFiles().front());
  const std::filesystem::path file = FsPath(path);
  std::error_code ec;
  if (std::filesystem::exists(file, ec) &&
      ShowMessageForm(0, "Файл уже существует. Продолжить сохранение?", "Предупреждение", 1) != kResultOk) {
    return;
  }
  std::string why;
  const bool written = WriteWholeFile(file, table, why);
  if (!written) {
    // Not in the file: say so rather than let the user believe the table was exported.
    ShowError(QStringLiteral("Таблица не сохранена в файл %1: %2").arg(path, QString::fromStdString(why)));
  }
}

void TMainForm::LoadFileBtnClick() {
  const int i = Tables->currentIndex();
  if (model_.tables.empty() || i < 0) return;
  QFileDialog* dialog = TableFileDialog(OpenDialog, "OpenDialog", QFileDialog::AcceptOpen);
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
    const QString path = QDir::toNativeSeparators(dialog->selectedFiles().front());
    store::RecodeTable imported = model_.DefaultTable;
    std::string why;
    if (!store::ReadTableFile(FsPath(path), imported, why)) {
      // Nothing is lost: the table and the modified flag stay as they were.
      ShowError(QStringLiteral("Таблица не загружена из файла \"%1\": %2").arg(path, QString::fromStdString(why)));
      return;
    }
    model_.tables[static_cast<std::size_t>(i)].table = imported;  // a short file leaves the default after it
  }
  TablesChange();
  SetModified();
}

const store::CodePage* TMainForm::ChooseCodePage(const std::vector<std::uint8_t>* sample) {
  if (!CodePageDlg) CodePageDlg = new TCodePageDlg(this);
  if (sample) CodePageDlg->SetSample(*sample);
  return CodePageDlg->ChooseCodePage();
}

void TMainForm::PickTableForPort(const std::string& port, const std::vector<std::uint8_t>& sample) {
  const store::TreeNode* node = PortNamed(port);
  if (!node || RefuseEdit()) return;
  const MonitoredLine line = MonitoredLineOf(*node);
  if (!line.tableExists) {
    ShowError(QStringLiteral("У порта %1 таблица %2, а её нет: выберите в дереве таблицу, которую заполнить")
                  .arg(QString::fromStdString(port))
                  .arg(line.tableNumber));
    return;
  }
  const store::CodePage* page = ChooseCodePage(&sample);
  if (page) {
    model_.tables[static_cast<std::size_t>(line.tableNumber - 1)].table = page->table;
    TablesChange();
    SetModified();  // the monitor reads on through the new table
  }
  if (TPortMonitor* monitor = Monitor(port)) {  // the user goes on watching there, picked or not
    monitor->raise();
    monitor->activateWindow();
  }
}

void TMainForm::CodePageBtnClick() {
  const int i = Tables->currentIndex();
  if (model_.tables.empty() || i < 0) return;
  const store::CodePage* page = ChooseCodePage(nullptr);
  if (!page) return;  // cancelled: the table and the modified flag stay as they were
  model_.tables[static_cast<std::size_t>(i)].table = page->table;
  TablesChange();
  SetModified();
}

}  // namespace qor::ui
