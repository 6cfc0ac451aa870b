/*
 * Formats the size, type and date columns of a file dialog in Russian by standing between the
 * dialog's list and its file system model. MakeFileDialog builds a dialog and has
 * ShowFileColumnsInRussian install the proxy, whose data() then answers for the cells as the list
 * is drawn. Nothing is cached: each answer is worked out from the file's current entry in the
 * model.
 */
#include "ui/file_dialog_columns.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>

namespace qor::ui {
namespace {

const QLocale& Russian() {
  static const QLocale russian(QLocale::Russian, QLocale::Russia);
  return russian;
}

}  // namespace

QString RussianFileSize(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 байт").arg(bytes);
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  double size = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // 1536 bytes come in as 1.5 and stay in КБ; 1048576 come in as 1024 and take one more turn,
  // giving 1,0 МБ. The limit of 3 keeps the index inside kUnits, so larger sizes are counted in
  // ТБ.
  while (size >= 1024 && unit < 3) {
    size /= 1024;
    ++unit;
  }
  return Russian().toString(size, 'f', 1) + u' ' + QString::fromUtf8(kUnits[unit]);
}

QVariant RussianFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  // The name column, other roles such as icons and alignment, and a source that is not a file
  // system model pass through unchanged.
  if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3) {
    return QIdentityProxyModel::data(index, role);
  }
  const QFileInfo info = files->fileInfo(mapToSource(index));
  switch (index.column()) {
    case 1: return info.isDir() ? QString() : RussianFileSize(info.size());
    case 2:
      if (info.isDir()) return QStringLiteral("Папка");
      return info.suffix().isEmpty() ? QStringLiteral("Файл") : QStringLiteral("Файл %1").arg(info.suffix());
    default: return Russian().toString(info.lastModified(), QLocale::ShortFormat);
  }
}

void ShowFileColumnsInRussian(QFileDialog* dialog) {
  // The system's own dialog ignores a proxy model, so the columns depend on this option.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setProxyModel(new RussianFileColumns(dialog));
}

QFileDialog* MakeFileDialog(QWidget* parent, const char* name, const QString& title, bool save,
                            const QStringList& filters) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(name);
  ShowFileColumnsInRussian(dialog);
  dialog->setWindowTitle(title);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setNameFilters(filters);
  return dialog;
}

}  // namespace qor::ui
