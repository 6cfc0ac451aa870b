#include "ui/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QAbstractItemView>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "store/labels.h"
#include "ui/application.h"
#include "ui/code_page_dialog.h"
#include "ui/file_dialog_columns.h"
#include "ui/legible_text.h"
#include "ui/line_detect_dialog.h"
#include "ui/port_devices.h"
#include "ui/port_monitor.h"
#include "ui/port_tree_model.h"
#include "ui/qor_messages.h"
#include "ui/screen.h"
#include "ui/string_grid.h"
#include "ui/tab_control.h"
#include "ui/value_dialogs.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

// "*.*" lists every file on the platform the program comes from, names without a dot too: while
// the dialog's "all files  (*.*)" is selected, its file list takes "*".
void ListEveryFileUnderAllFiles(QFileDialog* dialog) {
  if (!dialog->selectedNameFilter().contains(QStringLiteral("(*.*)"))) return;
  if (auto* files = dialog->findChild<QFileSystemModel*>()) files->setNameFilters({QStringLiteral("*")});
}

constexpr int kOk = 1;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A file name from a dialog, for the system's file calls: UTF-16 there on Windows, UTF-8 on Linux.
std::filesystem::path FsPath(const QString& name) { return std::filesystem::path(name.toStdU16String()); }

QFont FontOf(int points, bool bold) {
  QFont font("MS Sans Serif");
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

template <typename Button>
Button* MakeButton(QWidget* parent, const char* name, const QString& caption, QRect place, const QFont& font) {
  auto* button = new Button(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->setGeometry(place);
  button->setFont(font);
  // The designed places are for "MS Sans Serif"; where this system's font is wider than the
  // button, its caption is set a little narrower rather than cut.
  new FitWhenShown(button, [button, font, fitted = QString()]() mutable {
    if (button->text() == fitted) return;  // fitted when last shown, and its caption is the same
    fitted = button->text();
    button->setFont(font);
    for (int stretch = 95; stretch >= 80 && button->sizeHint().width() > button->width(); stretch -= 5) {
      QFont narrower = font;
      narrower.setStretch(stretch);
      button->setFont(narrower);
    }
  });
  return button;
}

// A control character (or an invisible one: no-break space, soft hyphen) has no useful glyph: its
// cell shows the code in hexadecimal, in a muted colour. The cell's text stays the one character.
class TableCellDelegate : public GridEditDelegate {
 public:
  using GridEditDelegate::GridEditDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    GridEditDelegate::initStyleOption(option, index);
    if (index.row() == 0 || index.column() == 0) return;
    // The stored text, not the display text, in which Qt has already turned LF into U+2028.
    const QString code = CellCode(index.data(Qt::DisplayRole).toString());
    if (code.isEmpty()) return;
    option->text = code;
    option->palette.setColor(QPalette::Text, MutedText());  // chosen, it reads as the palette has it
  }
};

// The shield that marks an action needing administrator rights: the style's own (Windows'), or
// where a style has none, one drawn in the same spirit.
QIcon ShieldIcon(const QStyle* style) {
  QIcon shield = style->standardIcon(QStyle::SP_VistaShield);
  if (!shield.isNull()) return shield;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.moveTo(8, 1);
  outline.lineTo(14, 3);
  outline.lineTo(14, 8);
  outline.cubicTo(14, 12, 11, 14, 8, 15);
  outline.cubicTo(5, 14, 2, 12, 2, 8);
  outline.lineTo(2, 3);
  outline.closeSubpath();
  painter.fillPath(outline, QColor(31, 95, 191));
  painter.setPen(QPen(QColor(16, 48, 112), 1));
  painter.drawPath(outline);
  painter.fillRect(QRectF(8, 3, 5, 5), QColor(250, 200, 40));
  painter.fillRect(QRectF(3, 8, 5, 5), QColor(250, 200, 40));
  return QIcon(pixmap);
}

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

TMainForm::TMainForm(RegistryBackend& backend, QWidget* parent) : QWidget(parent), backend_(backend) {
  widgets::ShowAsFrame(this);
  SetUpControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  // What the controls still say while they go (a cell editor handing in its text, a tab removed)
  // no longer reaches this window, which is no TMainForm by then.
  for (QObject* control : findChildren<QObject*>()) QObject::disconnect(control, nullptr, this, nullptr);
  FormDestroy();
}

void TMainForm::SetUpControls() {
  setObjectName("MainForm");
  setWindowTitle("QorSerialCfg");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(858, 609);
  move(194, 159);
  setFont(FontOf(8, false));
  const QFont regular8 = FontOf(8, false);
  const QFont bold10 = FontOf(10, true);

  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  Page->setGeometry(8, 8, 849, 553);
  Page->setFont(bold10);
  Page->setAccessibleName(QStringLiteral("Страницы"));
  PortsTab = new QWidget;
  PortsTab->setObjectName("PortsTab");
  TablesTab = new QWidget;
  TablesTab->setObjectName("TablesTab");
  Page->addTab(PortsTab, QStringLiteral("Последовательные порты"));
  Page->addTab(TablesTab, QStringLiteral("Таблицы перекодировок"));
  Page->setCurrentWidget(PortsTab);

  ports_model_ = new PortTreeModel(model_.ports, this);
  PortsView = new QTreeView(PortsTab);
  PortsView->setObjectName("PortsView");
  PortsView->setAccessibleName(QStringLiteral("Порты"));
  PortsView->setGeometry(8, 16, 393, 489);
  PortsView->setHeaderHidden(true);
  PortsView->setIndentation(19);
  PortsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PortsView->setModel(ports_model_);
  PortsView->viewport()->installEventFilter(this);
  PortsView->installEventFilter(this);  // Enter and F2 open a value's dialog, as a double-click does

  EnableComBtn = MakeButton<QToolButton>(PortsTab, "EnableComBtn", QString(), {416, 16, 153, 22}, FontOf(10, false));
  EnableComBtn->setCheckable(true);
  // One name whatever the caption says; whether the port is connected, the checked state says.
  EnableComBtn->setAccessibleName(QStringLiteral("Порт подключён"));
  EnableComBtn->setVisible(false);
  MonitorBtn = MakeButton<QPushButton>(PortsTab, "MonitorBtn", QStringLiteral("Монитор порта"), {416, 46, 153, 22},
                                       FontOf(10, false));
  MonitorBtn->setVisible(false);
  DeviceLabel = new QLabel(PortsTab);
  DeviceLabel->setObjectName("DeviceLabel");
  DeviceLabel->setGeometry(416, 84, 417, 120);
  DeviceLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DeviceLabel->setWordWrap(true);
  DeviceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  DeviceLabel->setFocusPolicy(Qt::StrongFocus);  // Tab reaches it, to read the device again
  DeviceLabel->setFont(regular8);
  DeviceLabel->setVisible(false);  // until a port is chosen: an empty text a screen reader would still find
  PortMenu = new QMenu(PortsView);
  PortMenu->setObjectName("PortMenu");
  QAction* monitor = PortMenu->addAction(QStringLiteral("Монитор порта"));
  monitor->setObjectName("MonitorAction");
  connect(monitor, &QAction::triggered, this, &TMainForm::MonitorBtnClick);
  QAction* detect = PortMenu->addAction(QStringLiteral("Определить параметры линии"));
  detect->setObjectName("DetectLineAction");
  connect(detect, &QAction::triggered, this, &TMainForm::DetectLineClick);
  PortsView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(PortsView, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    const QModelIndex index = PortsView->indexAt(at);
    if (!index.isValid()) return;
    PortsView->setCurrentIndex(index);
    // Named after its port, and opened on its first item, where a screen reader starts reading.
    QModelIndex port = index;
    while (port.parent().isValid()) port = port.parent();
    PortMenu->setAccessibleName(QStringLiteral("Порт ") + port.data().toString());
    PortMenu->popup(PortsView->viewport()->mapToGlobal(at));
    PortMenu->setActiveAction(PortMenu->actions().front());
  });
  auto* menu_key = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), PortsView);
  menu_key->setContext(Qt::WidgetShortcut);
  connect(menu_key, &QShortcut::activated, this, [this] {
    const QModelIndex current = PortsView->currentIndex();
    if (current.isValid()) emit PortsView->customContextMenuRequested(PortsView->visualRect(current).center());
  });

  InsBtn = MakeButton<QPushButton>(TablesTab, "InsBtn", QStringLiteral("Добавить таблицу"), {8, 24, 120, 25}, regular8);
  DelBtn = MakeButton<QPushButton>(TablesTab, "DelBtn", QStringLiteral("Удалить таблицу"), {136, 24, 120, 25}, regular8);
  LoadFileBtn = MakeButton<QPushButton>(TablesTab, "LoadFileBtn", QStringLiteral("Загрузить из файла"),
                                        {280, 24, 113, 25}, regular8);
  SaveFileBtn = MakeButton<QPushButton>(TablesTab, "SaveFileBtn", QStringLiteral("Сохранить в файл"),
                                        {400, 24, 113, 25}, regular8);
  CodePageBtn = MakeButton<QPushButton>(TablesTab, "CodePageBtn", QStringLiteral("Заполнить из кодовой страницы..."),
                                        {600, 24, 233, 25}, regular8);
  Tables = new TabControl(TablesTab);
  Tables->setObjectName("Tables");
  Tables->setGeometry(8, 56, 825, 457);
  Tables->setFont(regular8);
  Grid = new StringGrid(Tables);
  Grid->setObjectName("Grid");
  Grid->setItemDelegate(new TableCellDelegate(Grid));
  Tables->setPage(Grid);
  // Two placeholder tabs, as designed; FormCreate removes them before the tables are loaded.
  Tables->addTab("Tab1");
  Tables->addTab("Tab2");

  SaveBtn = MakeButton<QPushButton>(this, "SaveBtn", QStringLiteral("Сохранить настройки"), {536, 576, 193, 25}, bold10);
  SaveBtn->setEnabled(false);
  ExitBtn = MakeButton<QPushButton>(this, "ExitBtn", QStringLiteral("Выход"), {768, 576, 85, 25}, bold10);
  // Beside them, where the settings may only be read: why, and the relaunch that cures it.
  RightsLabel = new QLabel(this);
  RightsLabel->setObjectName("RightsLabel");
  RightsLabel->setGeometry(8, 563, 520, 44);
  RightsLabel->setWordWrap(true);
  RightsLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  RightsLabel->setFont(regular8);
  RightsLabel->setVisible(false);
  RelaunchBtn = MakeButton<QPushButton>(this, "RelaunchBtn", QStringLiteral("Перезапустить от имени администратора"),
                                        {296, 576, 232, 25}, regular8);
  RelaunchBtn->setVisible(false);

  connect(Page, &QTabWidget::currentChanged, this, [this] { PageChange(); });
  connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
  connect(ExitBtn, &QPushButton::clicked, this, &TMainForm::ExitBtnClick);
  connect(RelaunchBtn, &QPushButton::clicked, this, &TMainForm::RelaunchBtnClick);
  connect(Tables, &TabControl::changing, this, &TMainForm::TablesChanging);
  connect(Tables, &TabControl::change, this, &TMainForm::TablesChange);
  connect(Grid, &StringGrid::setEditText, this, &TMainForm::GridSetEditText);
  connect(InsBtn, &QPushButton::clicked, this, &TMainForm::InsBtnClick);
  connect(DelBtn, &QPushButton::clicked, this, &TMainForm::DelBtnClick);
  connect(LoadFileBtn, &QPushButton::clicked, this, &TMainForm::LoadFileBtnClick);
  connect(SaveFileBtn, &QPushButton::clicked, this, &TMainForm::SaveFileBtnClick);
  connect(CodePageBtn, &QPushButton::clicked, this, &TMainForm::CodePageBtnClick);
  connect(PortsView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { PortsViewChange(PortTreeModel::Node(current)); });
  connect(EnableComBtn, &QToolButton::clicked, this, &TMainForm::EnableComBtnClick);
  connect(MonitorBtn, &QPushButton::clicked, this, &TMainForm::MonitorBtnClick);
}

// ---------------------------------------------------------------------------------------------
// Main window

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

void TMainForm::FormCreate() {
  store::LoadHooks hooks;
  hooks.prepareWindow = [this] {
    while (Tables->count() > 0) Tables->removeTab(0);
    model_.tables.clear();
    WriteHeaders();
    PageChange();
  };
  hooks.showCurrentTable = [this] {
    for (int k = Tables->count(); k < static_cast<int>(model_.tables.size()); ++k) {
      Tables->addTab(Q(model_.tables[static_cast<std::size_t>(k)].caption));
    }
    TablesChange();
  };
  try {
    store::StartupLoad(backend_, store::kDefaultTableFile, model_, hooks);
  } catch (const ERegistryException& e) {
    // The settings key can be neither opened nor created: the window opens without tables and
    // without ports. A damaged file says so, with its line, rather than "cannot write".
    if (const auto damage = backend_.Damage()) {
      ShowError(QStringLiteral("Файл настроек повреждён, программа его не изменит: ") + QString::fromStdString(*damage));
    } else {
      ShowError(QString::fromStdString(e.what()) +
                (e.detail().empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(e.detail())));
    }
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
  ports_model_->Reset();
  if (model_.readOnly) ShowReadOnly();
  if (!model_.hiddenPorts.empty()) {
    QStringList names;
    for (const auto& name : model_.hiddenPorts) names << QString::fromStdString(name);
    PortsView->setToolTip(QStringLiteral("Не показаны порты, названные как значения настроек: %1. "
                                         "Их записи затёрли бы эти значения.")
                              .arg(names.join(QStringLiteral(", "))));
  }
}

void TMainForm::FormDestroy() { model_.tables.clear(); }

void TMainForm::ShowReadOnly() {
  for (QWidget* control : std::initializer_list<QWidget*>{InsBtn, DelBtn, LoadFileBtn, CodePageBtn, EnableComBtn}) {
    control->setEnabled(false);
  }
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const QString why = QString::fromStdString(*model_.readOnly);
  // Where a relaunch cures it, the cure is the reason; otherwise the store's own words (whose
  // account owns it) are.
  RightsLabel->setText(QStringLiteral("Настройки открыты только для чтения: ") +
                       (launcher_ ? QStringLiteral("нужны права администратора.") : why));
  RightsLabel->setToolTip(why);
  RightsLabel->setAccessibleDescription(why);
  RightsLabel->setGeometry(8, 563, launcher_ ? 282 : 520, 44);
  RightsLabel->setVisible(true);
  RelaunchBtn->setVisible(bool(launcher_));
  const QIcon shield = launcher_ ? ShieldIcon(style()) : QIcon();
  RelaunchBtn->setIcon(shield);
  SaveBtn->setIcon(shield);
}

bool TMainForm::RefuseEdit() {
  if (!model_.readOnly) return false;
  ShowError(QStringLiteral("Настройки открыты только для чтения, изменить их нельзя: ") +
            QString::fromStdString(*model_.readOnly));
  return true;
}

void TMainForm::SetRelaunch(Launcher launcher, QStringList arguments) {
  launcher_ = std::move(launcher);
  arguments_ = std::move(arguments);
  if (model_.readOnly) ShowReadOnly();
}

void TMainForm::RelaunchBtnClick() {
  if (!launcher_) return;
  ShellStart start{QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdU16String(), u"runas", {}};
  for (const QString& argument : arguments_) start.arguments.push_back(argument.toStdU16String());
  std::string why;
  switch (launcher_(start, why)) {
    case StartOutcome::kStarted:
      // Nothing here can be unsaved: editing was refused.
      closing_by_exit_ = true;
      close();
      closing_by_exit_ = false;
      return;
    case StartOutcome::kDeclined:
      return;  // the prompt was declined: the window stays as it was
    case StartOutcome::kFailed:
      ShowError(QStringLiteral("Программа не перезапущена от имени администратора: ") + QString::fromStdString(why));
      return;
  }
}

void TMainForm::PageChange() {
  if (Page->currentWidget() == TablesTab) TablesChange();
}

namespace {

// "Изменены: TablesCount, Table-1." and so on, one line per kind of change.
QString DescribeChanges(const store::SettingsChanges& changes) {
  QString text;
  const auto line = [&text](const char* what, const std::vector<std::string>& names) {
    if (names.empty()) return;
    constexpr std::size_t kShown = 8;
    QStringList shown;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) shown << QString::fromStdString(names[i]);
    text += QString::fromUtf8(what) + shown.join(QStringLiteral(", "));
    if (names.size() > kShown) text += QStringLiteral(" и ещё %1").arg(names.size() - kShown);
    text += QStringLiteral(".\n");
  };
  line("Изменены: ", changes.changed);
  line("Добавлены: ", changes.added);
  line("Удалены: ", changes.removed);
  if (changes.elsewhere && text.isEmpty()) text = QStringLiteral("Изменено другое содержимое файла настроек.\n");
  return text;
}

}  // namespace

TMainForm::SharedTableAnswer TMainForm::AskAboutSharedTable(int table, const QStringList& sharing, const QString& port,
                                                           const store::CodePage& page) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("QorSerialCfg"),
                  QStringLiteral("Таблицу %1 используют и другие порты: %2.\nЗаполнить для порта %3 новую таблицу "
                                 "из кодовой страницы %4, не меняя их таблицу?")
                      .arg(table)
                      .arg(sharing.join(QStringLiteral(", ")), port,
                           QString::fromUtf8(page.title.data(), static_cast<qsizetype>(page.title.size()))),
                  QMessageBox::NoButton, this);
  box.setObjectName("SharedTableBox");
  QPushButton* fresh = box.addButton(QStringLiteral("Новая таблица"), QMessageBox::YesRole);
  fresh->setObjectName("NewTableBtn");
  QPushButton* shared = box.addButton(QStringLiteral("Изменить общую"), QMessageBox::NoRole);
  shared->setObjectName("ChangeSharedBtn");
  QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
  cancel->setObjectName("CancelBtn");
  box.setDefaultButton(fresh);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == fresh    ? SharedTableAnswer::kNewTable
         : box.clickedButton() == shared ? SharedTableAnswer::kChangeShared
                                         : SharedTableAnswer::kCancel;
}

bool TMainForm::AskYesNo(const char* name, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("QorSerialCfg"), text, QMessageBox::NoButton, this);
  box.setObjectName(name);
  QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
  yes->setObjectName("YesBtn");
  QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
  no->setObjectName("NoBtn");
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

bool TMainForm::AskToOverwriteForeignChanges(std::unique_ptr<StoreLock>& lock) {
  for (;;) {
    const auto changes = store::ForeignSettingsChanges(backend_, model_);
    if (!changes || changes->empty()) return true;
    // Not locked while the question is open: the other writers would wait for the answer.
    std::string why;
    const std::optional<ValueList> asked = store::ReadStoredSettings(backend_, why);
    const std::optional<std::string> asked_store = backend_.Fingerprint();
    lock.reset();
    if (!AskYesNo("ForeignChangesBox",
                  QStringLiteral("Другая программа изменила настройки после того, как это окно их прочло.\n") +
                      DescribeChanges(*changes) +
                      QStringLiteral("\nЗаписать поверх них настройки этого окна? "
                                     "Если нет, ничего не будет сохранено."))) {
      return false;
    }
    lock = backend_.LockStore(why);
    if (!lock) {
      ShowError(QStringLiteral("Настройки не сохранены: ") + QString::fromStdString(why));
      return false;
    }
    // Written over is what the answer was about; a change made while it was given is asked about.
    std::optional<ValueList> now = store::ReadStoredSettings(backend_, why);
    if (now && asked && now->entries() == asked->entries() && backend_.Fingerprint() == asked_store) return true;
  }
}

bool TMainForm::AskToStorePortsWithoutCamera() {
  const std::vector<std::string> ports = store::PortsStoredAsNotConnected(model_.ports);
  if (ports.empty()) return true;
  QStringList names;
  for (const auto& port : ports) names << QString::fromStdString(port);
  const QString what =
      ports.size() == 1
          ? QStringLiteral("У подключённого порта %1 не выбрана камера (номер 0 или пустой), поэтому он "
                           "будет сохранён как не подключённый.")
          : QStringLiteral("У подключённых портов %1 не выбрана камера (номер 0 или пустой), поэтому они "
                           "будут сохранены как не подключённые.");
  return AskYesNo("NoCameraBox", what.arg(names.join(QStringLiteral(", "))) +
                                     QStringLiteral("\nСохранить всё равно? Если нет, ничего не будет сохранено."));
}

bool TMainForm::AskAboutDoubtfulPorts() {
  const store::PortDoubts doubts =
      store::DoubtsBeforeSave(model_.ports, model_.tables.size(), model_.cameraRange);
  if (doubts.empty()) return true;
  QString text = QStringLiteral("Перед сохранением проверьте:\n");
  for (const std::string& line : store::DoubtLines(doubts, model_.tables.size(), model_.cameraRange)) {
    text += QStringLiteral("- %1;\n").arg(QString::fromStdString(line));
  }
  text += QStringLiteral("\nСохранить всё равно? Если нет, ничего не будет сохранено.");
  return AskYesNo("PortChecksBox", text);
}

bool TMainForm::SaveBtnClick() {
  // Nothing is lost in silence: a connected port without a camera, ports whose settings look
  // wrong, or another program's changes since this window loaded, are said first.
  if (!AskToStorePortsWithoutCamera() || !AskAboutDoubtfulPorts()) return false;
  // What is compared with the store and then written is one step for the store's other writers
  // (an import): none stores between them.
  std::string why;
  std::unique_ptr<StoreLock> lock = backend_.LockStore(why);
  if (!lock) {
    ShowError(QStringLiteral("Настройки не сохранены: ") + QString::fromStdString(why));
    return false;
  }
  if (!AskToOverwriteForeignChanges(lock)) return false;
  const store::SaveResult result = store::SaveSettings(backend_, model_, [this] {
    bool allow = true;
    TablesChanging(allow);
  });
  if (!result.ok) {
    // Not saved: say so, and keep the changes marked as unsaved.
    ShowError(QStringLiteral("Настройки не сохранены: ") + QString::fromStdString(result.error));
    return false;
  }
  // The button goes grey: its focus goes back to the page's list, where the work goes on, not on
  // to "Выход", where a second Space would quit.
  if (SaveBtn->hasFocus()) {
    QWidget* back = Page->currentWidget() == TablesTab ? static_cast<QWidget*>(Grid) : PortsView;
    back->setFocus(Qt::OtherFocusReason);
  }
  SaveBtn->setEnabled(false);
  return true;
}

bool TMainForm::AskToSaveAndMayClose() {
  if (!SaveBtn->isEnabled()) return true;
  switch (ShowMessageForm(0, "Сохранить настройки?", "Предупреждение", kYesNoInsteadOfOk | kShowCancel)) {
    case kResultYes:
      return SaveBtnClick();  // after a failed save the window stays open
    case kResultNo:
      return true;  // leave without saving
    default:
      return false;  // Отмена, Escape or the box's close button: stay, nothing changed
  }
}

void TMainForm::ExitBtnClick() {
  if (!AskToSaveAndMayClose()) return;
  closing_by_exit_ = true;
  close();
  closing_by_exit_ = false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The close box asks as "Выход" does.
  if (closing_by_exit_ || AskToSaveAndMayClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TMainForm::SetModified() {
  SaveBtn->setEnabled(true);
  for (const auto& [name, monitor] : monitors_) {
    if (!monitor) continue;
    if (const store::TreeNode* port = PortNamed(name)) monitor->Apply(MonitoredLineOf(*port));
  }
}

store::TreeNode* TMainForm::PortNamed(const std::string& name) const {
  for (std::size_t i = 0; i < model_.ports.port_count(); ++i) {
    if (model_.ports.port(i)->text() == name) return model_.ports.port(i);
  }
  return nullptr;
}

void TMainForm::ShowError(const QString& message) {
  if (auto* app = qobject_cast<QorApplication*>(QApplication::instance())) {
    app->ShowException(message);
  } else {
    QMessageBox::critical(this, windowTitle(), QorApplication::ErrorBoxText(message));
  }
}

// ---------------------------------------------------------------------------------------------
// Table editor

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
}

void TMainForm::DelBtnClick() {
  if (Tables->count() < 2) return;
  const int i = Tables->currentIndex();
  if (i < 0) return;
  if (ShowMessageForm(0, "Удалить таблицу перекодировок?", "Предупреждение", 1) != kOk) return;
  model_.tables.erase(model_.tables.begin() + i);
  Tables->removeTab(i);
  Tables->setCurrentIndex(i > 0 ? i - 1 : 0);
  TablesChange();
  SetModified();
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
      ShowMessageForm(0, "Файл уже существует. Продолжить сохранение?", "Предупреждение", 1) != kOk) {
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

// ---------------------------------------------------------------------------------------------
// Port editing

void TMainForm::PortsViewChange(store::TreeNode* node) {
  if (!node) return;
  while (node->parent() && node->parent()->parent()) node = node->parent();
  current_port_node_ = node;
  // The button always describes the current port, whatever its name.
  const bool connected = node->has_children();
  EnableComBtn->setVisible(true);
  MonitorBtn->setVisible(true);
  const PortTreeModel::PortState* state = ports_model_->StateOf(node->text());
  DeviceLabel->setText(state ? state->description : QString());
  DeviceLabel->setVisible(!DeviceLabel->text().isEmpty());
  EnableComBtn->setChecked(connected);
  EnableComBtn->setText(connected ? QStringLiteral("Отключить порт") : QStringLiteral("Подключить порт"));
}

void TMainForm::EnableComBtnClick() {
  store::TreeNode* port = current_port_node_;
  if (!port) return;
  if (port->has_children()) {
    if (ShowMessageForm(0, "Отключить этот порт?", "Последовательный порт", 1) == kOk) {
      ports_model_->DeleteChildren(port);
      SetModified();
    }
  } else if (ShowMessageForm(0, "Подключить этот порт?", "Последовательный порт", 1) == kOk) {
    ports_model_->AddSubtree(port, store::NewPortDefaults(model_.cameraRange));
    SetModified();
  }
  PortsViewChange(port);
}

void TMainForm::SetSerialRoots(SerialPortRoots roots) {
  serial_roots_ = std::move(roots);
  if (!devices_) {
    devices_ = new PortDevices(this);
    connect(devices_, &PortDevices::changed, this, &TMainForm::RescanPorts);
  }
  devices_->SetRoots(serial_roots_);
  RescanPorts();
}

void TMainForm::RescanPorts() {
  // A window whose load stopped before the ports shows none, and gets none added.
  if (!model_.portsLoaded) return;
  const auto list = store::CurrentPortList(backend_);
  if (!list) return;  // the list cannot be read now: the tree stays as it is
  for (const std::string& name : *list) {
    bool shown = false;
    for (std::size_t i = 0; i < model_.ports.port_count() && !shown; ++i) shown = model_.ports.port(i)->text() == name;
    if (shown) continue;
    store::TreeNode* port = ports_model_->AddPort(name);
    const store::PortRecord record = store::StoredPortRecord(backend_, name);
    if (record.camera >= 0) ports_model_->AddSubtree(port, record);
  }
  if (devices_) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < model_.ports.port_count(); ++i) shown.push_back(model_.ports.port(i)->text());
    ports_model_->SetPortStates(devices_->Describe(shown, *list));
  }
  if (current_port_node_) PortsViewChange(current_port_node_);
}

void TMainForm::PortsViewDblClick(QPoint at) { EditValueNode(PortsView->indexAt(at)); }

bool TMainForm::EditValueNode(const QModelIndex& index) {
  store::TreeNode* node = PortTreeModel::Node(index);
  if (!node || !node->parent() || !node->parent()->parent()) return false;  // nothing there, or a port node
  if (model_.readOnly) return false;  // the settings may only be read: no dialog to change them
  store::TreeNode* group = node->parent();
  const std::string& kind = group->text();
  std::string text = node->text();
  if (kind == store::kCameraGroup && dialogs_.CamDlg) {
    dialogs_.CamDlg->SelectCamera(text, model_.cameraRange.firstCamera, model_.cameraRange.lastCamera);
    ports_model_->SetText(node, text);
  } else if (kind == store::kTableGroup && dialogs_.TableDlg) {
    dialogs_.TableDlg->SelectTable(text, static_cast<std::int32_t>(model_.tables.size()));
    ports_model_->SetText(node, text);
  } else if (kind == store::kParamsGroup && dialogs_.ParamDlg && group->child_count() >= 4) {
    std::string values[4];
    for (std::size_t k = 0; k < 4; ++k) values[k] = group->child(k)->text();
    dialogs_.ParamDlg->SelectParams(values[0], values[1], values[2], values[3]);
    for (std::size_t k = 0; k < 4; ++k) ports_model_->SetText(group->child(k), values[k]);
  } else if (kind == store::kOverlayGroup && dialogs_.WriteVideoDlg) {
    store::TreeNode* first = group->child(0);
    text = first->text();
    dialogs_.WriteVideoDlg->SelectCorner(text);
    ports_model_->SetText(first, text);
  } else {
    PortsView->viewport()->update();
    return true;
  }
  SetModified();
  return true;
}

MonitoredLine TMainForm::MonitoredLineOf(const store::TreeNode& port) const {
  // A port not connected is read with the settings a newly connected one starts from.
  store::PortRecord record = store::NewPortDefaults(model_.cameraRange);
  if (port.has_children()) store::ReadPortSubtree(port, record);
  MonitoredLine line;
  line.port = port.text();
  line.line.baud = record.baud;
  line.line.dataBits = record.dataBits;
  line.line.parity = record.parity;
  line.line.stopBits = record.stopBits;
  line.tableNumber = record.table;
  line.tableExists = record.table >= 1 && static_cast<std::size_t>(record.table) <= model_.tables.size();
  line.table = line.tableExists ? model_.tables[static_cast<std::size_t>(record.table - 1)].table : model_.DefaultTable;
  line.connected = port.has_children();
  line.overlay = record.overlayCorner;
  return line;
}

TPortMonitor* TMainForm::Monitor(const std::string& port) const {
  const auto it = monitors_.find(port);
  return it == monitors_.end() ? nullptr : it->second.data();
}

void TMainForm::MonitorBtnClick() {
  const store::TreeNode* port = current_port_node_;
  if (!port) return;
  if (TPortMonitor* open = Monitor(port->text())) {
    open->raise();
    open->activateWindow();
    return;
  }
  auto* monitor = new TPortMonitor(serial_roots_, this);
  monitors_[port->text()] = monitor;
  connect(monitor, &TPortMonitor::pickTable, this,
          [this, name = port->text()](const std::vector<std::uint8_t>& sample) { PickTableForPort(name, sample); });
  connect(monitor, &TPortMonitor::applyLine, this,
          [this, name = port->text()](const store::LineCandidate& chosen) { ApplyDetectedLine(name, chosen); });
  PlaceOnScreen(monitor, this);
  monitor->show();
  monitor->Start(MonitoredLineOf(*port));
}

void TMainForm::DetectLineClick() {
  if (!current_port_node_) return;
  MonitorBtnClick();
  if (TPortMonitor* monitor = Monitor(current_port_node_->text())) monitor->StartDetection();
}

void TMainForm::ApplyDetectedLine(const std::string& port, const store::LineCandidate& chosen) {
  store::TreeNode* node = PortNamed(port);
  if (!node || RefuseEdit()) return;
  const QString name = QString::fromStdString(port);
  // The groups in the order AddPortSubtree makes them and ReadPortSubtree reads them.
  store::TreeNode* table_group = node->child_count() > 2 ? node->child(1) : nullptr;
  store::TreeNode* params = node->child_count() > 2 ? node->child(2) : nullptr;
  if (!params || params->child_count() < 4 || table_group->child_count() < 1) {
    ShowError(QStringLiteral("Порт %1 не подключён: подключите его, чтобы записать параметры линии").arg(name));
    return;
  }
  if (!store::IsOfferedBaud(chosen.line.baud)) {
    ShowError(QStringLiteral("Скорость %1 бод в параметрах порта не предлагается").arg(chosen.line.baud));
    return;
  }
  store::PortRecord record;
  store::ReadPortSubtree(*node, record);
  const store::RecodeTable& page_table = chosen.page->table;
  const bool exists = record.table >= 1 && static_cast<std::size_t>(record.table) <= model_.tables.size();
  bool new_table = !exists;
  if (exists && model_.tables[static_cast<std::size_t>(record.table - 1)].table != page_table) {
    QStringList sharing;
    for (std::size_t p = 0; p < model_.ports.port_count(); ++p) {
      const store::TreeNode* other = model_.ports.port(p);
      if (other == node || !other->has_children()) continue;
      store::PortRecord theirs;
      store::ReadPortSubtree(*other, theirs);
      if (theirs.camera >= 0 && theirs.table == record.table) sharing << QString::fromStdString(other->text());
    }
    if (!sharing.isEmpty()) {
      const SharedTableAnswer answer = AskAboutSharedTable(record.table, sharing, name, *chosen.page);
      if (answer == SharedTableAnswer::kCancel) return;  // nothing applied
      new_table = answer == SharedTableAnswer::kNewTable;
    }
  }
  ports_model_->SetText(params->child(0), store::BaudText(chosen.line.baud));
  ports_model_->SetText(params->child(1), std::to_string(chosen.line.dataBits));
  // A parity the port could not tell stays as it was set.
  if (chosen.parityTold) ports_model_->SetText(params->child(2), std::string(store::ParityText(chosen.line.parity)));
  ports_model_->SetText(params->child(3), std::string(store::StopBitsText(0)));  // extra stop bits are taken by one
  if (new_table) {
    AddTab({store::TableCaption(Tables->count() + 1), page_table});
    ports_model_->SetText(table_group->child(0), std::to_string(model_.tables.size()));
  } else {
    model_.tables[static_cast<std::size_t>(record.table - 1)].table = page_table;
  }
  TablesChange();
  SetModified();  // the monitor reads on with the new settings and table
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PortsView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    PortsViewDblClick(static_cast<QMouseEvent*>(event)->position().toPoint());
  }
  if (watched == PortsView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // On a value node, as a double-click; elsewhere the keys keep their usual work.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) && EditValueNode(PortsView->currentIndex())) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);  // the tree still expands or collapses on its own
}

}  // namespace qor::ui
