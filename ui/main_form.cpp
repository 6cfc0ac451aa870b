// The main window's set-up: its controls in their designed places, the load at creation, closing,
// and what every page shares (the modified flag, errors). The pages' work is in main_form_*.cpp.
#include "ui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "ui/application.h"
#include "ui/focus_says_current.h"
#include "ui/port_monitor.h"
#include "ui/port_tree_model.h"
#include "ui/screen.h"
#include "ui/string_grid.h"
#include "ui/tab_control.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

QFont FontOf(int points, bool bold) {
  QFont font("MS Sans Serif");
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

// A button whose checked state follows what it stands for, changed by the window once a question
// about it is answered; a click alone does not turn it, so that a screen reader never hears a
// state that was not taken.
class AnsweredToggle : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void nextCheckState() override {}
};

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
}  // namespace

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
  setFixedSize(kFormWidth, kFormHeight);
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
  // A screen reader says the page the focus comes into.
  widgets::ShowAsPlace(PortsTab, Page->tabText(0));
  widgets::ShowAsPlace(TablesTab, Page->tabText(1));
  Page->setCurrentWidget(PortsTab);

  ports_model_ = new PortTreeModel(model_.ports, this);
  PortsView = new FocusSaysCurrent<QTreeView>(PortsTab);  // says its current node whenever it takes the focus
  PortsView->setObjectName("PortsView");
  PortsView->setAccessibleName(QStringLiteral("Порты"));
  PortsView->setGeometry(8, 16, 393, 489);
  PortsView->setHeaderHidden(true);
  PortsView->setIndentation(19);
  PortsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PortsView->setModel(ports_model_);
  PortsView->viewport()->installEventFilter(this);
  PortsView->installEventFilter(this);  // Enter and F2 open a value's dialog, as a double-click does
  // A node the user opens or closes is said so (this bridge to the accessibility bus sends no
  // change of an item's expanded state).
  const auto say_expanded = [this](const QModelIndex& index, const char* how) {
    if (PortsView->hasFocus() && index == PortsView->currentIndex()) {
      SayDone(index.data().toString() + QStringLiteral(": ") + QString::fromUtf8(how));
    }
  };
  connect(PortsView, &QTreeView::expanded, this, [say_expanded](const QModelIndex& i) { say_expanded(i, "развёрнуто"); });
  connect(PortsView, &QTreeView::collapsed, this, [say_expanded](const QModelIndex& i) { say_expanded(i, "свёрнуто"); });

  EnableComBtn = MakeButton<AnsweredToggle>(PortsTab, "EnableComBtn", QString(), {416, 16, 153, 22}, FontOf(10, false));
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
    PortsView->setFocus(Qt::PopupFocusReason);  // where the focus comes back to when the menu closes
    PortMenu->setActiveAction(PortMenu->actions().front());
  });
  // Closed without a choice (Escape), the menu leaves the focus on the tree, not on the window.
  connect(PortMenu, &QMenu::aboutToHide, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (isActiveWindow() && (!QApplication::focusWidget() || QApplication::focusWidget() == this)) {
        PortsView->setFocus(Qt::PopupFocusReason);
      }
    });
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
  Tables->setPage(Grid);
  // Two placeholder tabs, as designed; FormCreate removes them before the tables are loaded.
  Tables->addTab("Tab1");
  Tables->addTab("Tab2");

  SaveBtn = MakeButton<QPushButton>(this, "SaveBtn", QStringLiteral("Сохранить настройки"), {536, 576, 193, 25}, bold10);
  SaveBtn->setEnabled(false);
  ExitBtn = MakeButton<QPushButton>(this, "ExitBtn", QStringLiteral("Выход"), {768, 576, 85, 25}, bold10);
  // Beside them, where the settings may only be read: why, and the relaunch that cures it.
  RightsLabel = new widgets::SpokenLabel(this);
  RightsLabel->setObjectName("RightsLabel");
  RightsLabel->setGeometry(8, 563, 520, 44);
  RightsLabel->setWordWrap(true);
  RightsLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  RightsLabel->setFont(regular8);
  RightsLabel->setVisible(false);
  ActionNote = new widgets::SpokenLabel(this);
  ActionNote->setObjectName("ActionNote");
  ActionNote->setGeometry(8, 576, 520, 25);
  ActionNote->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ActionNote->setFont(regular8);
  RelaunchBtn = MakeButton<QPushButton>(this, "RelaunchBtn", QStringLiteral("Перезапустить от имени администратора"),
                                        {296, 576, 232, 25}, regular8);
  RelaunchBtn->setVisible(false);

  connect(Page, &QTabWidget::currentChanged, this, [this] { PageChange(); });
  Page->installEventFilter(this);  // Ctrl+Tab goes to the other page's first control by its tab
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
      Tables->addTab(QString::fromStdString(model_.tables[static_cast<std::size_t>(k)].caption));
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

void TMainForm::PageChange() {
  if (Page->currentWidget() == TablesTab) TablesChange();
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

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (model_.readOnly) RightsLabel->AnnounceWhenShown();
}

void TMainForm::SayDone(const QString& what) {
  // Said after the focus has moved, which would cut it off.
  QTimer::singleShot(0, ActionNote, [note = ActionNote, what] { note->SayNow(what); });
}

QString TMainForm::TableSaid(int index) const { return index < 0 ? QString() : Tables->tabCaption(index).trimmed(); }

void TMainForm::SetModified() {
  SaveBtn->setEnabled(true);
  ActionNote->Say(QString());  // what was done last is no longer the news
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

}  // namespace qor::ui
