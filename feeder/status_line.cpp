#include "feeder/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace qor::feeder {
namespace {

// Qt 6.4 has no announcement event; a notification shown is what a screen reader on the
// accessibility bus speaks unasked. The role only means something there.
#if defined(Q_OS_LINUX)
constexpr QAccessible::Role kRole = QAccessible::Notification;
#else
constexpr QAccessible::Role kRole = QAccessible::StatusBar;
#endif

class StatusLabelAccessible : public QAccessibleWidget {
 public:
  explicit StatusLabelAccessible(StatusLabel* label) : QAccessibleWidget(label, kRole) {}

  QString text(QAccessible::Text t) const override {
    // Said by what it shows; the description is the tooltip, which names the device.
    if (t == QAccessible::Name) return static_cast<const StatusLabel*>(object())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(StatusLabel::staticMetaObject.className()) && object)
    return new StatusLabelAccessible(static_cast<StatusLabel*>(object));
  return nullptr;
}

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(MakeAccessible);
    return true;
  }();
  (void)installed;
}

void StatusLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  just_shown_ = true;
  QTimer::singleShot(0, this, [this] { just_shown_ = false; });
}

void StatusLabel::Announce() {
  if (!isVisible() || just_shown_) return;
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

}  // namespace qor::feeder
