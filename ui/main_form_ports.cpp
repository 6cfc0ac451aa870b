// The main window's page "Последовательные порты": the port tree and its value dialogs, connecting
// a port, rescans as adapters come and go, the port menu, the monitors and what their detection
// applies.
#include "ui/main_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include "store/labels.h"
#include "ui/form_questions.h"
#include "ui/port_devices.h"
#include "ui/port_monitor.h"
#include "ui/port_tree_model.h"
#include "ui/qor_messages.h"
#include "ui/screen.h"
#include "ui/string_grid.h"
#include "ui/tab_control.h"
#include "ui/value_dialogs.h"

namespace qor::ui {

// Accepts a node at any depth and climbs to its port: a port is the node whose parent is the root,
// so a value node climbs two steps and a port none. It also serves as the refresh of the button,
// label and caption after edits and rescans, called then with the port itself.
void TMainForm::PortsViewChange(store::TreeNode* node) {
  // With no node the last port stays current, so the buttons keep acting on it.
  if (!node) return;
  while (node->parent() && node->parent()->parent()) node = node->parent();
  current_port_node_ = node;
  // The button always describes the current port, whatever its name.
  const bool connected = node->has_children();
  EnableComBtn->setVisible(true);
  MonitorBtn->setVisible(true);
  // A port that has no state yet gives null; the text is then empty and the label hides.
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
    if (ShowMessageForm(0, "Отключить этот порт?", "Последовательный порт", 1) == kResultOk) {
      PortsView->collapse(ports_model_->IndexOf(port));  // a port without values is not open
      ports_model_->DeleteChildren(port);
      SetModified();
    }
  } else if (ShowMessageForm(0, "Подключить этот порт?", "Последовательный порт", 1) == kResultOk) {
    ports_model_->AddSubtree(port, store::NewPortDefaults(model_.cameraRange));
    SetModified();
  }
  PortsViewChange(port);
}

// May be called again with other roots: the watcher is made and connected once, so a change still
// leads to one rescan.
void TMainForm::SetSerialRoots(SerialPortRoots roots) {
  serial_roots_ = std::move(roots);
  if (!devices_) {
    devices_ = new PortDevices(this);
    connect(devices_, &PortDevices::changed, this, &TMainForm::RescanPorts);
  }
  // Before the rescan, which asks the same object to describe the ports.
  devices_->SetRoots(serial_roots_);
  RescanPorts();
}

// Only adds ports to the tree and never removes one, so the settings of an unplugged adapter stay
// and would still be saved. The modified flag is not touched, as an added port shows what is
// already stored for it.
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
    // A negative camera number means the port is not connected; it stays without children.
    if (record.camera >= 0) ports_model_->AddSubtree(port, record);
  }
  if (devices_) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < model_.ports.port_count(); ++i) shown.push_back(model_.ports.port(i)->text());
    // Gets both the ports in the tree and those in the list just read: a port in the first but not
    // in the second is one that has gone.
    ports_model_->SetPortStates(devices_->Describe(shown, *list));
  }
  // The current port's description may have changed with the new states.
  if (current_port_node_) PortsViewChange(current_port_node_);
}

void TMainForm::PortsViewDblClick(QPoint at) { EditValueNode(PortsView->indexAt(at)); }

bool TMainForm::EditValueNode(const QModelIndex& index) {
  store::TreeNode* node = PortTreeModel::Node(index);
  if (!node || !node->parent() || !node->parent()->parent()) return false;  // nothing there, or a port node
  if (model_.readOnly) {  // the settings may only be read: no dialog to change them, and why said
    SayRefused();
    return true;
  }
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
  // Back from the dialog the tree has the focus again, and says the node with its new text.
  PortsView->setFocus(Qt::OtherFocusReason);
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
  line.readOnly = model_.readOnly.value_or("");
  return line;
}

// Entries are not removed when a monitor goes: the QPointer turns null once the window is
// destroyed, so a found entry can still give null.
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
  // Replaces the null entry that an earlier monitor of this port may have left.
  monitors_[port->text()] = monitor;
  // The handlers keep the port's name, not its node, and the port is looked up again when they
  // run.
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

// All checks and the question come before the first write, so a refusal or a cancel leaves the
// port and the tables untouched.
void TMainForm::ApplyDetectedLine(const std::string& port, const store::LineCandidate& chosen) {
  store::TreeNode* node = PortNamed(port);
  if (!node || RefuseEdit()) return;
  const QString name = QString::fromStdString(port);
  // The groups in the order AddPortSubtree makes them and ReadPortSubtree reads them.
  store::TreeNode* table_group = node->child_count() > 2 ? node->child(1) : nullptr;
  // Null together with the table group, so testing this one below covers both.
  store::TreeNode* params = node->child_count() > 2 ? node->child(2) : nullptr;
  if (!params || params->child_count() < 4 || table_group->child_count() < 1) {
    ShowError(QStringLiteral("Порт %1 не подключён: подключите его, чтобы записать параметры линии").arg(name));
    return;
  }
  if (!store::IsOfferedBaud(chosen.line.baud)) {
    ShowError(QStringLiteral("Скорость %1 бод в параметрах порта не предлагается").arg(chosen.line.baud));
    return;
  }
  // Read for the port's table number; the line settings come from the reading.
  store::PortRecord record;
  store::ReadPortSubtree(*node, record);
  const store::RecodeTable& page_table = chosen.page->table;
  const bool exists = record.table >= 1 && static_cast<std::size_t>(record.table) <= model_.tables.size();
  // A port whose number names no table gets a new one without a question.
  bool new_table = !exists;
  // When the table already equals the code page, nobody else's text would change, so nothing is
  // asked.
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
      const SharedTableAnswer answer = AskAboutSharedTable(this, record.table, sharing, name, *chosen.page);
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
    // The size is read after the tab is added, so it is the new table's number: with three tables
    // before, the port gets 4.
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
  if (watched == Page && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier)) {
      // Straight to the other page's first control, whose page a screen reader says: the focus
      // does not stop on "Выход" while the page it leaves hides.
      if (QWidget* focus = QApplication::focusWidget(); focus && Page->isAncestorOf(focus)) focus->clearFocus();
      Page->setCurrentIndex((Page->currentIndex() + 1) % Page->count());
      QWidget* page = Page->currentWidget();
      for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
      }
      return true;
    }
  }
  if (model_.readOnly && (watched == Grid || watched == Grid->viewport())) {
    // What would edit a cell is refused aloud.
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool edits = key->key() == Qt::Key_F2 || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                         key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace ||
                         (!key->text().isEmpty() && key->text().front().isPrint() &&
                          !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
      if (edits) {
        SayRefused();
        return true;
      }
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
      SayRefused();
      return true;
    }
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
