#include "ui/tab_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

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
  const int index = bar_->addTab(caption);
  bar_->setTabData(index, object);
  return index;
}

void TabControl::removeTab(int index) { bar_->removeTab(index); }

int TabControl::count() const { return bar_->count(); }

int TabControl::currentIndex() const { return bar_->currentIndex(); }

void TabControl::setCurrentIndex(int index) { bar_->setCurrentIndex(index); }

QString TabControl::tabCaption(int index) const { return bar_->tabText(index); }

QVariant TabControl::tabObject(int index) const { return bar_->tabData(index); }

void TabControl::setTabObject(int index, const QVariant& object) { bar_->setTabData(index, object); }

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
}

void TabControl::RequestUserChange(int index) {
  bool allow = true;
  emit changing(allow);
  if (!allow) return;
  bar_->setCurrentIndex(index);
  emit change();
}

}  // namespace qor::ui
