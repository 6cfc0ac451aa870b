// One run of the configurator for the window tests: a store of the run's own (on Linux a
// temporary machine prefix's hklm.reg, on Windows a registry key of the run's own), the windows
// made as the entry makes them, and the helpers that answer its boxes and file dialogs.
#pragma once

#include <functional>

#include <QClipboard>
#include <QCompleter>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#ifdef _WIN32
#include "platform/system_error.h"
#include "tests/support/win32_test_key.h"
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_registry.h"
#endif
#include "store/labels.h"
#include "tests/support/store_files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_main.h"
#include "ui/port_tree_model.h"
#include "ui/program.h"
#include "ui/string_grid.h"
#include "ui/tab_control.h"

namespace qor::testing::main_form {

using namespace qor;
using namespace qor::ui;
using qor::testing::ReadFile;
using qor::testing::TempDir;
using qor::testing::ModalAppears;
using qor::testing::ModalWatch;
using qor::testing::WaitFor;
using qor::testing::WhenModal;
using qor::testing::WriteFile;
using qor::testing::Bytes;
using qor::testing::Hex;



inline const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
inline const std::string kTwoPorts =
    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial0\"=\"COM1\"\n"
    "\"\\\\Device\\\\Serial1\"=\"COM2\"\n\n";
inline const std::string kSettings = "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n";

inline std::string Fixture(const char* name) { return ReadFile(std::filesystem::path(QOR_UI_FIXTURES) / name); }

inline Bytes Record(std::int32_t camera, std::int32_t table, std::int32_t baud, std::int32_t bits, std::int32_t parity,
             std::int32_t stop, std::int32_t corner) {
  const auto all = store::PortRecord{camera, table, baud, bits, parity, stop, corner}.Encode();
  return Bytes(all.begin(), all.end());
}

inline Bytes Identity() {
  Bytes b(256);
  for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// One run of the program: a store of its own, written from a .reg text (on Linux a temporary
// prefix, also as QOR_PREFIX, holding hklm.reg; on Windows a registry key of the run's own), the
// current folder set to a temporary folder (for Defchardecode.cfg), the windows made as the entry
// makes them.
class Run {
 public:
  // `devices`: the device and sysfs folders the port list and the port tools read (Linux); by
  // default empty ones, so that the port list is the store's own. Without `may_write` the store
  // may be read and not written, by the system's own rights: on Windows the run's key is made
  // readable only; on Linux the store's folder is one this account may not write (run as root,
  // the run is made as nobody, in a folder root owns).
  // `before_write_reads` (the file store's test seam): what another program does just before the
  // window's writes read the file they merge into.
  explicit Run(const std::optional<std::string>& store, const std::optional<std::string>& default_table = {},
               bool may_write = true, const std::optional<SerialPortRoots>& devices = {},
               std::function<void()> before_write_reads = {}) {
    if (default_table) WriteFile(dir_ / "Defchardecode.cfg", *default_table);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
#ifdef _WIN32
    static_cast<void>(devices);  // the ports are the registry's own there
    static_cast<void>(before_write_reads);
    if (store) key_.Import(*store);
    if (!may_write) key_.DenyWrite();
    RegistryBackend& backend = key_.backend();
#else
    if (store) WriteFile(dir_ / "hklm.reg", *store);
    ::setenv("QOR_PREFIX", dir_.path().c_str(), 1);
    FileRegistryOptions options = testing::FileStoreIn(dir_.path(), dir_.path());  // the port list is the file's
    if (devices) {
      options.dev_root = devices->dev;
      options.sys_root = devices->sys;
      std::filesystem::create_directory_symlink(devices->dosdevices, dir_ / "dosdevices");  // the prefix's
    }
    options.before_write_reads = std::move(before_write_reads);
    if (!may_write) BecomeAnAccountThatMayNotWrite();
    backend_ = std::make_unique<FileRegistryBackend>(options);
    RegistryBackend& backend = *backend_;
#endif
#ifdef _WIN32
    program_ = std::make_unique<Program>(backend);
#else
    SerialPortRoots roots = RootsInPrefix(dir_.path());
    roots.dev = options.dev_root;
    roots.sys = options.sys_root;
    program_ = std::make_unique<Program>(backend, roots);
#endif
    form()->show();
  }
  ~Run() {
    program_.reset();
#ifndef _WIN32
    if (as_nobody_) {  // root again, to clean up
      if (::seteuid(0) != 0 || ::setegid(0) != 0) qFatal("root's rights not taken back");
    }
#endif
    std::filesystem::current_path(old_cwd_);
  }

  TMainForm* form() const { return program_->MainForm.get(); }
  template <typename T>
  T* find(const char* name) const {
    T* w = form()->findChild<T*>(name);
    if (!w) qFatal("no control named %s", name);
    return w;
  }
  const TempDir& dir() const { return dir_; }
  std::optional<RegValue> Stored(const std::string& name) const {
    const RegHive hive = StoredHive();
    const RegKey* key = hive.Find(kSettingsKey);
    if (!key) return std::nullopt;
    const RegValue* value = key->values().Find(name);
    return value ? std::optional<RegValue>(*value) : std::nullopt;
  }
  std::optional<Bytes> StoredBytes(const std::string& name) const {
    const auto v = Stored(name);
    return v ? std::optional<Bytes>(v->data) : std::nullopt;
  }
  // The whole store as text, to see that nothing was written: on Linux the file byte for byte, on
  // Windows the settings key and the port list as the registry gives them back.
  std::string StoreText() const {
#ifdef _WIN32
    std::string text;
    WriteRegHive(StoredHive(), [&](std::string_view part) {
      text += part;
      return true;
    });
    return text;
#else
    return ReadFile(dir_ / "hklm.reg");
#endif
  }
#ifdef _WIN32
  // Makes the run's key readable only, from now on.
  void DenyWrite() { key_.DenyWrite(); }
  // Another program on the same store.
  std::unique_ptr<RegistryBackend> AnotherBackend() const { return key_.AnotherBackend(); }
  // Writes a .reg text into the run's key, as the system or another program would meanwhile.
  void Import(const std::string& reg_text) { key_.Import(reg_text); }
#else
  std::unique_ptr<RegistryBackend> AnotherBackend() const {
    return std::make_unique<FileRegistryBackend>(testing::FileStoreIn(dir_.path(), dir_.path()));
  }
#endif

  // The port tree as "PORT[a,b,...]" per port, values in order ("-" for a group without one).
  QStringList Ports() const {
    QStringList out;
    auto* model = find<QTreeView>("PortsView")->model();
    for (int p = 0; p < model->rowCount(); ++p) {
      const QModelIndex port = model->index(p, 0);
      QStringList values;
      for (int g = 0; g < model->rowCount(port); ++g) {
        const QModelIndex group = model->index(g, 0, port);
        if (model->rowCount(group) == 0) values << "-";
        for (int v = 0; v < model->rowCount(group); ++v) values << model->index(v, 0, group).data().toString();
      }
      out << port.data().toString() + "[" + values.join(",") + "]";
    }
    return out;
  }
  QModelIndex Node(int port, int group = -1, int value = -1) const {
    auto* model = find<QTreeView>("PortsView")->model();
    QModelIndex i = model->index(port, 0);
    if (group >= 0) i = model->index(group, 0, i);
    if (value >= 0) i = model->index(value, 0, i);
    return i;
  }
  void DoubleClick(const QModelIndex& index) const {
    auto* view = find<QTreeView>("PortsView");
    view->expandAll();
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  }
  void Click(const QModelIndex& index) const {
    auto* view = find<QTreeView>("PortsView");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  }
  void ClickButton(const char* name) const { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
  void ShowTablesPage() const {
    auto* page = find<QTabWidget>("Page");
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(1).center());
  }
  void ShowPortsPage() const {
    auto* page = find<QTabWidget>("Page");
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(0).center());
  }
  QStringList Captions() const {
    QStringList out;
    auto* tables = find<TabControl>("Tables");
    for (int i = 0; i < tables->count(); ++i) out << tables->tabCaption(i);
    return out;
  }
  // Types `text` into the grid cell (col, row) with real key events, then closes the editor.
  void Type(int col, int row, const QString& text) const {
    auto* grid = find<StringGrid>("Grid");
    grid->setCurrentCell(row, col);
    grid->editItem(grid->item(row, col));
    QWidget* editor = grid->cellEditor(col, row);
    QVERIFY(editor);
    if (text.isEmpty()) QTest::keyClick(editor, Qt::Key_Backspace);  // the editor opens with its text selected
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(WaitFor([&] { return grid->cellEditor(col, row) == nullptr; }));
  }
  bool Modified() const { return find<QPushButton>("SaveBtn")->isEnabled(); }

 private:
  static inline const KeyPath kSettingsKey{"Software", "XU", "QOR", "SerialCfg"};

  RegHive StoredHive() const {
    RegHive hive;
#ifdef _WIN32
    // Read past the backend under test, with read access alone.
    for (const KeyPath& path : {kSettingsKey, KeyPath{"HARDWARE", "DEVICEMAP", "SERIALCOMM"}}) {
      if (const auto values = key_.Read(path)) {
        RegKey* copy = hive.Create(path);
        for (const auto& [name, value] : values->entries()) copy->values().Set(name, value);
      }
    }
#else
    RegParseError error;
    if (!ParseRegFile(ReadFile(dir_ / "hklm.reg"), hive, error)) return RegHive();
#endif
    return hive;
  }

#ifndef _WIN32
  // The store's folder, readable by all, becomes one this process may not write: as root, by
  // going on as nobody (the folder is root's); otherwise by taking its write bits away.
  void BecomeAnAccountThatMayNotWrite() {
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() != 0) {
      fs::permissions(dir_.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) qFatal("no account named nobody");
    if (::setegid(nobody->pw_gid) != 0 || ::seteuid(nobody->pw_uid) != 0) qFatal("could not become nobody");
    as_nobody_ = true;
  }
  bool as_nobody_ = false;
#endif

  TempDir dir_;
  std::filesystem::path old_cwd_;
#ifdef _WIN32
  testing::Win32TestKey key_{"QorMainFormTests"};
#else
  std::unique_ptr<FileRegistryBackend> backend_;
#endif
  std::unique_ptr<Program> program_;
};

// Answers the next message box by clicking `button` and records its text.
inline void Answer(const char* button, QString* text = nullptr) {
  WhenModal(
      [=](QWidget* box) {
        if (text) *text = box->findChild<QLabel*>("StaticText")->text();
        QTest::mouseClick(box->findChild<QPushButton*>(button), Qt::LeftButton);
      },
      nullptr, "MessageForm");
}

// Answers the next message box named `name` by clicking `button` (accepts it when none is given)
// and records its text.
inline void AnswerBox(const char* name, QString* text, const char* button = nullptr) {
  WhenModal(
      [=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        *text = box->text();
        if (button) {
          QTest::mouseClick(box->findChild<QPushButton*>(button), Qt::LeftButton);
        } else {
          box->accept();
        }
      },
      nullptr, name);
}

// Answers the file dialog `name` with `path`, or cancels it when `path` is empty.
inline void AnswerFileDialog(const char* name, const QString& path) {
  WhenModal([=](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      // Typed into the dialog's own name field, as a user would. A file the list still has
      // selected from an earlier use of the dialog would win over the typed name: the dialog drops
      // that selection only while the name field has the keyboard, which it has not here.
      dialog->findChild<QListView*>("listView")->clearSelection();
      auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(field);
      field->setText(path);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept takes the typed name
    }
  }, nullptr, name);
}

// Picks `file` in the file dialog `dialog` that `button` opens, and gives the text of the error box
// that follows (empty when none came).
inline QString Refusal(const Run& run, const char* button, const char* dialog, const std::filesystem::path& file) {
  QString error;
  AnswerBox("ErrorBox", &error);
  AnswerFileDialog(dialog, QString::fromStdString(file.string()));
  run.ClickButton(button);
  WaitFor([&] { return !error.isEmpty(); });
  return error;
}

#ifdef _WIN32
// A file that another program holds open, sharing it as `share` says, while this lives.
class HeldOpen {
 public:
  HeldOpen(const std::filesystem::path& file, DWORD share)
      : handle_(::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen() {
    if (ok()) ::CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
#endif



// A file in `dir` that exists but cannot be read while this lives, and the reason the program
// gives for it: on Linux a FIFO (which would also block a plain open), on Windows a file that
// another program holds open without sharing.
class UnreadableFile {
 public:
#ifdef _WIN32
  explicit UnreadableFile(const std::filesystem::path& dir)
      : path_(dir / "locked.cfg"), holder_((WriteFile(path_, std::string(256, 'L')), path_), 0) {}
  bool ok() const { return holder_.ok(); }
  QString reason() const { return "нет прав доступа"; }
#else
  explicit UnreadableFile(const std::filesystem::path& dir) : path_(dir / "pipe.cfg") {
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  bool ok() const { return ok_; }
  QString reason() const { return "это не обычный файл"; }
#endif
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  HeldOpen holder_;
#else
  bool ok_ = false;
#endif
};

}  // namespace qor::testing::main_form
