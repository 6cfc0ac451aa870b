// The configurator's main window: the page "Последовательные порты" with the port tree and the
// connect button, the page "Таблицы перекодировок" with the recoding table editor, and the save
// and exit buttons. The enabled state of SaveBtn is the program's one modified flag. The window
// owns the settings model; the tabs of Tables stand for model().tables, in the same order.
// Its code is in files by concern: main_form.cpp (set-up, load, closing), main_form_ports.cpp,
// main_form_tables.cpp, main_form_save.cpp and main_form_rights.cpp (the read-only view).
#pragma once

#include <QFileDialog>
#include <QModelIndex>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

#include "platform/elevation.h"
#include "platform/serial_ports.h"

#include "platform/registry.h"
#include "store/code_pages.h"
#include "store/line_detect.h"
#include "store/settings.h"

class QLabel;
class QMenu;
class QTimer;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace qor::widgets {
class SpokenLabel;
}

namespace qor::ui {

class PortDevices;
class PortTreeModel;
class TCodePageDlg;
class TPortMonitor;
struct MonitoredLine;
class StringGrid;
class TabControl;
class TCamDlg;
class TParamDlg;
class TTableDlg;
class TWriteVideoDlg;

// The dialog instances that port editing uses; they are created after the main window.
struct ValueDialogs {
  TCamDlg* CamDlg = nullptr;
  TParamDlg* ParamDlg = nullptr;
  TTableDlg* TableDlg = nullptr;
  TWriteVideoDlg* WriteVideoDlg = nullptr;
};

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // Creating the window runs FormCreate, which loads everything from `backend` and from
  // "Defchardecode.cfg" in the current folder.
  explicit TMainForm(RegistryBackend& backend, QWidget* parent = nullptr);
  ~TMainForm() override;

  void SetDialogs(const ValueDialogs& dialogs) { dialogs_ = dialogs; }
  // Where the port tools find the devices behind COM names: the port tree then shows where each
  // port leads and follows adapters plugged in and pulled out.
  void SetSerialRoots(SerialPortRoots roots);
  // How this program starts itself again with administrator rights (Windows), and the arguments it
  // was started with. Where the settings may only be read, the window then offers it and the save
  // button carries the shield.
  void SetRelaunch(Launcher launcher, QStringList arguments);
  store::SettingsModel& model() { return model_; }
  const store::TreeNode* CurrentPortNode() const { return current_port_node_; }

  QTabWidget* Page;
  QPushButton* SaveBtn;
  QPushButton* ExitBtn;
  QWidget* PortsTab;
  QWidget* TablesTab;
  TabControl* Tables;
  StringGrid* Grid;
  QPushButton* DelBtn;
  QPushButton* InsBtn;
  QFileDialog* OpenDialog = nullptr;  // made at first use
  QPushButton* SaveFileBtn;
  QPushButton* LoadFileBtn;
  QTreeView* PortsView;
  QToolButton* EnableComBtn;
  QFileDialog* SaveDialog = nullptr;  // made at first use

  // Installer tools, beside the designed controls.
  QPushButton* CodePageBtn;             // "Заполнить из кодовой страницы..." on the tables page
  TCodePageDlg* CodePageDlg = nullptr;  // made at first use
  QPushButton* MonitorBtn;              // "Монитор порта", under the connect button
  QMenu* PortMenu;                      // the port node's context menu
  QLabel* DeviceLabel;                  // where the current port leads
  widgets::SpokenLabel* RightsLabel;    // why the settings may only be read, when they may; said
  widgets::SpokenLabel* ActionNote;     // what a save or a table added or deleted did, said once
  QPushButton* RelaunchBtn;             // "Перезапустить от имени администратора", then

  // Main window (entry, save, exit): main_form.cpp, main_form_save.cpp, main_form_rights.cpp.
  void FormCreate();
  void FormDestroy();
  void PageChange();
  // Gives whether everything was written; a failure is shown and keeps the modified flag.
  bool SaveBtnClick();
  void ExitBtnClick();
  // Starts this program again with administrator rights; this window closes once that one has
  // started, and stays as it is when the prompt is declined.
  void RelaunchBtnClick();

  // Table editor: main_form_tables.cpp.
  void TablesChange();
  void TablesChanging(bool& AllowChange);
  void GridSetEditText(int ACol, int ARow, const QString& Value);
  void InsBtnClick();
  void DelBtnClick();
  void LoadFileBtnClick();
  void SaveFileBtnClick();
  // Fills the current table from the code page the user picks; sets the modified flag.
  void CodePageBtnClick();
  // The same for the table of `port`, the code pages ranked by `sample` (from its monitor).
  void PickTableForPort(const std::string& port, const std::vector<std::uint8_t>& sample);

  // Port editing: main_form_ports.cpp.
  void PortsViewChange(store::TreeNode* node);
  void EnableComBtnClick();
  void PortsViewDblClick(QPoint at);
  // Reads the port list again: ports plugged in since are added (with their stored settings),
  // ports gone are greyed and keep their settings; every port's device is described again.
  void RescanPorts();
  // What is behind the ports, and the watch on adapters plugged in and pulled out.
  PortDevices* devices() const { return devices_; }
  // Opens the monitor of the current port, or brings its open one to the front.
  void MonitorBtnClick();
  // The same, then detection of the line's speed, framing and code page there.
  void DetectLineClick();
  // Writes a reading that detection found into the port's "Параметры" and fills its table from
  // the reading's code page; when other ports share that table, offers a new one instead of
  // changing theirs. Sets the modified flag.
  void ApplyDetectedLine(const std::string& port, const store::LineCandidate& chosen);
  // The monitor window of `port`, when one is open.
  TPortMonitor* Monitor(const std::string& port) const;
  // Opens the dialog of the value node at `index` and writes its answer back, or where the
  // settings may only be read says why not; false, and nothing done, when `index` is not a value
  // node.
  bool EditValueNode(const QModelIndex& index);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpControls();
  // Marks the settings as changed; open monitors take the ports' settings as they are now.
  void SetModified();
  MonitoredLine MonitoredLineOf(const store::TreeNode& port) const;
  // The port node of that name, or nothing.
  store::TreeNode* PortNamed(const std::string& name) const;
  void WriteHeaders();
  void AddTab(store::TableTab tab);
  void ShowCellEntry(int col, int row, std::uint8_t entry);
  bool AskToSaveAndMayClose();
  // The import's or the export's file dialog, made at its first use, ready to show.
  QFileDialog* TableFileDialog(QFileDialog*& dialog, const char* name, QFileDialog::AcceptMode mode);
  // When another program changed the settings key since this window last saw it, says what and
  // asks whether to write over it; gives whether to save. `lock`, the store's, is let go while the
  // question is open and held again when it returns true.
  bool AskToOverwriteForeignChanges(std::unique_ptr<StoreLock>& lock);
  // Connected ports whose camera text stores as "not connected" (0, empty): names them and asks.
  bool AskToStorePortsWithoutCamera();
  // Ports that share a camera, name a table that is gone, or a camera outside the recorder's
  // range: names them and asks.
  bool AskAboutDoubtfulPorts();
  void ShowError(const QString& message);
  // The settings may only be read: editing is refused up front (the controls that change them are
  // off), and the window says why.
  void ShowReadOnly();
  // The window's size as designed; the read-only view grows by what its label needs.
  static constexpr int kFormWidth = 858, kFormHeight = 609;
  // Whether the settings may only be read; then says so, for an edit asked from elsewhere (a
  // monitor's detection or table choice).
  bool RefuseEdit();
  // Why an edit is refused, in the words RefuseEdit shows.
  QString RefusalText() const;
  // An edit tried in this window (a value node, the grid) is refused: a screen reader hears why,
  // once, from the read-only label.
  void SayRefused();
  // Says what an action did (a save, a table added or deleted), after the focus has gone where
  // it goes.
  void SayDone(const QString& what);
  // The caption of the table tab at `index`, as it is said.
  QString TableSaid(int index) const;
  // The code page the user picks, the presets ranked by `sample` when there is one.
  const store::CodePage* ChooseCodePage(const std::vector<std::uint8_t>* sample);

  RegistryBackend& backend_;
  store::SettingsModel model_;
  PortTreeModel* ports_model_ = nullptr;
  store::TreeNode* current_port_node_ = nullptr;
  ValueDialogs dialogs_;
  bool closing_by_exit_ = false;
  SerialPortRoots serial_roots_;
  std::map<std::string, QPointer<TPortMonitor>> monitors_;
  PortDevices* devices_ = nullptr;
  Launcher launcher_;
  QStringList arguments_;
};

// The one-character cell text of a table entry and the entry of a cell text (its first character
// in Windows-1251, 0 for an empty text).
QString CellText(std::uint8_t entry);
std::uint8_t CellEntry(const QString& text);

}  // namespace qor::ui
