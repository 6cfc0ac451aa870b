// The questions the main window asks before it writes over something: each a message box with
// named buttons, whose default or Escape changes nothing that the user did not choose to change.
#pragma once

#include <QString>
#include <QStringList>

#include "store/code_pages.h"
#include "store/settings.h"

class QWidget;

namespace qor::ui {

// A warning with Да and Нет (the default and Escape), named `name`; gives whether Да was pressed.
bool AskYesNo(QWidget* parent, const char* name, const QString& text);

// "Изменены: TablesCount, Table-1." and so on, one line per kind of change.
QString DescribeChanges(const store::SettingsChanges& changes);

// Other ports share table `table` of `port`, which a detected reading would fill from `page`: a new
// table (the default), the shared one changed, or nothing (Escape).
enum class SharedTableAnswer { kNewTable, kChangeShared, kCancel };
SharedTableAnswer AskAboutSharedTable(QWidget* parent, int table, const QStringList& sharing, const QString& port,
                                      const store::CodePage& page);

}  // namespace qor::ui
