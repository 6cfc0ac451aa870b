#include "ui/tab_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <utility>

namespace qor::ui {

UserTabBar::UserTabBar(TabControl* control) : QTabBar(control), control_(control) {
  setObjectName("TabBar");
  setShape(QTabBar::RoundedSouth);
  setFocusPolicy(Qt::StrongFocus);
  setMovable(false);
  setExpanding(false);
}

void UserTabBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int index = tabAt(event->position().toPoint());
    setFocus(Qt::MouseFocusReason);
    if (index >= 0 && index != currentIndex()) control_->RequestUserChange(index);
  }
  event->accept();
}

void UserTabBar::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void UserTabBar::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void UserTabBar::keyPressEvent(QKeyEvent* event) {
  int target = -1;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: target = currentIndex() - 1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: target = currentIndex() + 1; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count() - 1; break;
    default: QTabBar::keyPressEvent(event); return;
  }
  if (target >= 0 && target < count() && target != currentIndex()) control_->RequestUserChange(target);
  event->accept();
}

void UserTabBar::wheelEvent(QWheelEvent* event) { event->ignore(); }

TabControl::TabControl(QWidget* parent) : QWidget(parent), bar_(new UserTabBar(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
  layout->addWidget(bar_);
}

int TabControl::addTab(const QString& caption, const QVariant& object) {
  if (!isVisible()) {
    // A tab bar lays out every tab again for each tab added, which made 255 tabs cost a start-up
    // most of its time; tabs added while the control is hidden wait until it shows.
    pending_.push_back({caption, object});
    return count() - 1;
  }
  Flush();
  const int index = bar_->addTab(caption);
  bar_->setTabData(index, object);
  return index;
}

void TabControl::Flush() const {
  if (pending_.empty()) return;
  const std::vector<PendingTab> tabs = std::exchange(pending_, {});
  for (const auto& tab : tabs) bar_->setTabData(bar_->addTab(tab.caption), tab.object);
}

void TabControl::showEvent(QShowEvent* event) {
  Flush();
  QWidget::showEvent(event);
}

void TabControl::removeTab(int index) {
  if (index >= bar_->count() && index < count()) {
    // A tab still waiting leaves without the bar laying out the others.
    pending_.erase(pending_.begin() + (index - bar_->count()));
    return;
  }
  Flush();
  bar_->removeTab(index);
}

int TabControl::count() const { return bar_->count() + static_cast<int>(pending_.size()); }

int TabControl::currentIndex() const {
  // The first tab added becomes the current one, waiting or not.
  return bar_->count() == 0 && !pending_.empty() ? 0 : bar_->currentIndex();
}

void TabControl::setCurrentIndex(int index) {
  Flush();
  bar_->setCurrentIndex(index);
}

QString TabControl::tabCaption(int index) const {
  if (index >= bar_->count() && index < count()) return pending_[static_cast<std::size_t>(index - bar_->count())].caption;
  return bar_->tabText(index);
}

QVariant TabControl::tabObject(int index) const {
  Flush();
  return bar_->tabData(index);
}

void TabControl::setTabObject(int index, const QVariant& object) {
  Flush();
  bar_->setTabData(index, object);
}

QTabBar* TabControl::tabBar() const {
  Flush();
  return bar_;
}

void TabControl::setPage(QWidget* page) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  if (page_) {
    layout->removeWidget(page_);
    delete page_;
  } else {
    delete layout->takeAt(0);  // the stretch that stood in for the page
  }
  page_ = page;
  page->setParent(this);
  layout->insertWidget(0, page, 1);
  setTabOrder(page, bar_);  // the tabs are drawn below the page, and Tab reaches them after it
}

void TabControl::RequestUserChange(int index) {
  Flush();
  bool allow = true;
  emit changing(allow);
  if (!allow) return;
  bar_->setCurrentIndex(index);
  emit change();
}

}  // namespace qor::ui
