// Saving the main window's settings: the checks and questions before it, the store's lock
// around comparing and writing, and the question on leaving with changes unsaved.
#include "ui/main_form.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <memory>

#include "store/labels.h"
#include "ui/form_questions.h"
#include "ui/qor_messages.h"
#include "ui/string_grid.h"

namespace qor::ui {

bool TMainForm::AskToOverwriteForeignChanges(std::unique_ptr<StoreLock>& lock) {
  for (;;) {
    // What is compared is what the save goes onto: a store that a program which takes no lock
    // replaces from here on is not written over (the save then fails and says so).
    const std::optional<std::string> compared = backend_.Fingerprint();
    const auto changes = store::ForeignSettingsChanges(backend_, model_);
    if (!changes || changes->empty()) {
      backend_.WriteOnlyOnto(compared);
      return true;
    }
    // Not locked while the question is open: the other writers would wait for the answer.
    std::string why;
    const std::optional<ValueList> asked = store::ReadStoredSettings(backend_, why);
    const std::optional<std::string> asked_store = backend_.Fingerprint();
    lock.reset();
    if (!AskYesNo(this, "ForeignChangesBox",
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
    if (now && asked && now->entries() == asked->entries() && backend_.Fingerprint() == asked_store) {
      backend_.WriteOnlyOnto(asked_store);
      return true;
    }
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
  return AskYesNo(this, "NoCameraBox", what.arg(names.join(QStringLiteral(", "))) +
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
  return AskYesNo(this, "PortChecksBox", text);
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
    // Not saved: say so, and keep the changes marked as unsaved. Another program's change is said
    // in the words of the question that the next save asks about it.
    ShowError(QStringLiteral("Настройки не сохранены: ") +
              (result.error.find(kStoreChangedWithoutLock) != std::string::npos
                   ? QStringLiteral("другая программа изменила настройки после того, как это окно их прочло; "
                                    "ничего не записано. Сохраните ещё раз, чтобы увидеть, что она изменила.")
                   : QString::fromStdString(result.error)));
    return false;
  }
  // The button goes grey: its focus goes back to the page's list, where the work goes on, not on
  // to "Выход", where a second Space would quit.
  if (SaveBtn->hasFocus()) {
    QWidget* back = Page->currentWidget() == TablesTab ? static_cast<QWidget*>(Grid) : PortsView;
    back->setFocus(Qt::OtherFocusReason);
  }
  SaveBtn->setEnabled(false);
  SayDone(QStringLiteral("Настройки сохранены"));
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

}  // namespace qor::ui
