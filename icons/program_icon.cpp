#include "icons/program_icon.h"

#include <QFile>
#include <QStringList>

namespace qor {

QIcon ProgramIcon(const QString& id) {
  QIcon icon;
  for (const QString& size : QStringLiteral(QOR_ICON_SIZES).split(u' ', Qt::SkipEmptyParts)) {
    const QString file = QStringLiteral(":/icons/%1/%2.png").arg(size, id);
    const int side = size.toInt();
    if (QFile::exists(file)) icon.addFile(file, QSize(side, side));
  }
  return icon;
}

}  // namespace qor
