// The file dialogs' list in Russian whatever the system's locale: Qt's own list writes sizes and
// dates by the system's locale (English under LANG=C) and names the kinds of file in English. The
// dialog's list goes through this model, which writes them as the rest of the program does.
#pragma once

#include <QIdentityProxyModel>
#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace qor::ui {

// "512 байт", "4,0 КБ", "4,0 МБ", "1,5 ГБ".
QString RussianFileSize(qint64 bytes);

class RussianFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};

// Makes `dialog` (a dialog of Qt's own, not the system's) list its files through RussianFileColumns.
void ShowFileColumnsInRussian(QFileDialog* dialog);

// A file dialog of the installer tools, its list in Russian: `save` to name a file to write (new
// or not), else to pick an existing one, among `filters`.
QFileDialog* MakeFileDialog(QWidget* parent, const char* name, const QString& title, bool save,
                            const QStringList& filters);

}  // namespace qor::ui
