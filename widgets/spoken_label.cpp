#include "widgets/spoken_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace qor::widgets {
namespace {

// Qt 6.4 has no announcement event; a notification shown is what a screen reader on the
// accessibility bus speaks unasked. The role only means something there.
#if defined(Q_OS_LINUX)
constexpr QAccessible::Role kRole = QAccessible::Notification;
#else
constexpr QAccessible::Role kRole = QAccessible::StatusBar;
#endif

constexpr char kFrameProperty[] = "qorFrame";

class SpokenLabelAccessible : public QAccessibleWidget {
 public:
  explicit SpokenLabelAccessible(SpokenLabel* label) : QAccessibleWidget(label, kRole) {}

  QString text(QAccessible::Text t) const override {
    // Said by what it was last told to say (QLabel keeps that as its accessible name, and then
    // sends no name change of its own for each new text); the description is the tooltip.
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (!object) return nullptr;
  if (className == QLatin1String(SpokenLabel::staticMetaObject.className()))
    return new SpokenLabelAccessible(static_cast<SpokenLabel*>(object));
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->property(kFrameProperty).toBool())
    return new QAccessibleWidget(widget, QAccessible::Window);
  return nullptr;
}

void InstallFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(MakeAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

SpokenLabel::SpokenLabel(QWidget* parent) : QLabel(parent) {
  InstallFactory();
  setTextInteractionFlags(Qt::TextSelectableByMouse);  // which alone would give a click's focus, not Tab's
  setFocusPolicy(Qt::NoFocus);                         // until it has a text
  pending_.setSingleShot(true);
  connect(&pending_, &QTimer::timeout, this, &SpokenLabel::Tell);
}

void SpokenLabel::Say(const QString& text) {
  setText(text);
  if (interval_ > 0 && told_.isValid() && told_.elapsed() < interval_) {
    if (!pending_.isActive()) pending_.start(static_cast<int>(interval_ - told_.elapsed()));
    return;
  }
  Tell();
}

void SpokenLabel::SayNow(const QString& text) {
  setText(text);
  Tell();
  Announce();
}

void SpokenLabel::Tell() {
  pending_.stop();
  told_.start();
  if (accessibleName() != text()) setAccessibleName(text());
  // Tab reaches it when it has something to read again.
  setFocusPolicy(text().isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
}

void SpokenLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  just_shown_ = true;
  QTimer::singleShot(0, this, [this] { just_shown_ = false; });
}

void SpokenLabel::Announce() {
  if (!isVisible() || just_shown_) return;
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void ShowAsFrame(QWidget* window) {
  InstallFactory();
  window->setProperty(kFrameProperty, true);
}

}  // namespace qor::widgets
