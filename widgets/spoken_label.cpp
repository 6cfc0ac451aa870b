#include "widgets/spoken_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWindow>
#include <utility>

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
constexpr char kPlaceProperty[] = "qorPlace";

// A frame is active while its window has the focus and the application counts it the active
// window: the bridge tells a window's activation and deactivation by this state, read once as the
// focus changes windows and once as the application follows; by either alone it would say the
// frame activated as a dialog comes up, or twice when it goes.
class FrameAccessible : public QAccessibleWidget {
 public:
  explicit FrameAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const QWindow* focus = QGuiApplication::focusWindow();
    state.active = focus && focus == widget()->windowHandle() && QApplication::activeWindow() == widget();
    return state;
  }
};

class SpokenLabelAccessible : public QAccessibleWidget {
 public:
  explicit SpokenLabelAccessible(SpokenLabel* label) : QAccessibleWidget(label, kRole) {}

  QString text(QAccessible::Text t) const override {
    // Said by what it was last told to say (QLabel keeps that as its accessible name, and then
    // sends no name change of its own for each new text); the description is the tooltip, less
    // the text it begins with, which the name has said.
    if (t == QAccessible::Name) return widget()->accessibleName();
    if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
      const QString tip = widget()->toolTip(), name = widget()->accessibleName();
      if (!name.isEmpty() && tip.startsWith(name)) return tip.mid(name.size()).trimmed();
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (!object) return nullptr;
  if (className == QLatin1String(SpokenLabel::staticMetaObject.className()))
    return new SpokenLabelAccessible(static_cast<SpokenLabel*>(object));
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->property(kFrameProperty).toBool()) return new FrameAccessible(widget);
  if (widget && widget->property(kPlaceProperty).toBool()) return new QAccessibleWidget(widget, QAccessible::Grouping);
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
  EndProgress();
  setText(text);
  if (!HeldBack()) Tell();
}

void SpokenLabel::SayNow(const QString& text) {
  EndProgress();
  setText(text);
  SayTold(TellAs(text));
}

void SpokenLabel::SayInsteadNow(const QString& words) {
  EndProgress();
  SayTold(TellAs(words));
}

void SpokenLabel::SayProgress(const QString& text) {
  setText(text);
  // A progress's first text is said at once; the next ones once the time has passed.
  if (in_progress_ && HeldBack()) {
    progress_due_ = true;
    return;
  }
  in_progress_ = true;
  progress_due_ = false;
  SayTold(TellAs(text));
}

void SpokenLabel::EndProgress() {
  in_progress_ = false;
  progress_due_ = false;
}

bool SpokenLabel::HeldBack() {
  if (interval_ <= 0 || !told_.isValid() || told_.elapsed() >= interval_) return false;
  if (!pending_.isActive()) pending_.start(static_cast<int>(interval_ - told_.elapsed()));
  return true;
}

void SpokenLabel::Tell() {
  const bool changed = TellAs(text());
  if (std::exchange(progress_due_, false)) SayTold(changed);  // a progress's text, come due
}

bool SpokenLabel::TellAs(const QString& name) {
  pending_.stop();
  told_.start();
  const bool changed = accessibleName() != name;
  if (changed) setAccessibleName(name);
  // Tab reaches it when it has something to read again.
  setFocusPolicy(name.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
  return changed;
}

void SpokenLabel::SayTold(bool changed) {
  if (accessibleName().isEmpty()) return;  // nothing to say
  if (hasFocus() && changed) return;      // the name change is said
  Announce();
}

void SpokenLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  just_shown_ = true;
  QTimer::singleShot(0, this, [this] { just_shown_ = false; });
  if (announce_when_shown_) {
    announce_when_shown_ = false;
    Announce();  // after the first words' delay
  }
}

void SpokenLabel::AnnounceWhenShown() {
  if (!isVisible()) {
    announce_when_shown_ = true;
    return;
  }
  Announce();
}

void SpokenLabel::Announce() {
  if (!isVisible()) return;
  if (just_shown_) {  // once the window is there to be heard from, with the text it has by then
    if (!deferred_) {
      deferred_ = true;
      QTimer::singleShot(kFirstWordDelay, this, [this] {
        deferred_ = false;
        Announce();
      });
    }
    return;
  }
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void ShowAsFrame(QWidget* window) {
  InstallFactory();
  window->setProperty(kFrameProperty, true);
}

void ShowAsPlace(QWidget* place, const QString& name) {
  InstallFactory();
  place->setProperty(kPlaceProperty, true);
  place->setAccessibleName(name);
}

}  // namespace qor::widgets
