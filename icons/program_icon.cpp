#include "icons/program_icon.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <algorithm>
#include <map>
#include <vector>

namespace qor {
namespace {

// Reads a size's PNG only when a window asks for that size: decoding all eight at start-up would
// cost more than the rest of the application's set-up.
class ProgramIconEngine : public QIconEngine {
 public:
  explicit ProgramIconEngine(QString id) : id_(std::move(id)) {
    for (const QString& size : QStringLiteral(QOR_ICON_SIZES).split(u' ', Qt::SkipEmptyParts)) {
      if (QFile::exists(File(size.toInt()))) sides_.push_back(size.toInt());
    }
  }

  bool IsEmpty() const { return sides_.empty(); }

  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    if (sides_.empty()) return {};
    // The smallest drawing at least as large as asked, else the largest.
    int side = sides_.back();
    for (int s : sides_) {
      if (s >= std::max(size.width(), size.height())) {
        side = s;
        break;
      }
    }
    auto& pixmap = loaded_[side];
    if (pixmap.isNull()) pixmap.load(File(side));
    return pixmap;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int s : sides_) sizes << QSize(s, s);
    return sizes;
  }

  QIconEngine* clone() const override { return new ProgramIconEngine(*this); }
  QString key() const override { return QStringLiteral("qor-program-icon"); }

 private:
  QString File(int side) const { return QStringLiteral(":/icons/%1/%2.png").arg(side).arg(id_); }

  QString id_;
  std::vector<int> sides_;
  std::map<int, QPixmap> loaded_;
};

}  // namespace

QIcon ProgramIcon(const QString& id) {
  auto* engine = new ProgramIconEngine(id);
  if (engine->IsEmpty()) {
    delete engine;
    return {};
  }
  return QIcon(engine);
}

}  // namespace qor
