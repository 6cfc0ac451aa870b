// A tab control in the manner the table editor relies on: each tab carries a caption and an
// object; a user's change of tab (mouse or keyboard) raises changing() while the old tab is still
// current, with a flag that may refuse it, and then change(); changes made by the program (setting
// the current index, adding or removing tabs) raise neither. The first tab added to an empty list
// becomes current. The page widget sits above the tabs, which run along the bottom edge.
#pragma once

#include <QTabBar>
#include <QVariant>
#include <vector>
#include <QWidget>

namespace qor::ui {

class TabControl;

// The tab bar that turns a user's request into changing() / change() of its control.
class UserTabBar : public QTabBar {
  Q_OBJECT

 public:
  explicit UserTabBar(TabControl* control);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TabControl* control_;
};

class TabControl : public QWidget {
  Q_OBJECT

 public:
  explicit TabControl(QWidget* parent = nullptr);

  int addTab(const QString& caption, const QVariant& object = {});
  void removeTab(int index);
  int count() const;
  // -1 when no tab is current.
  int currentIndex() const;
  void setCurrentIndex(int index);
  QString tabCaption(int index) const;
  QVariant tabObject(int index) const;
  void setTabObject(int index, const QVariant& object);
  QTabBar* tabBar() const;
  // The widget shown above the tabs; the control takes ownership.
  void setPage(QWidget* page);

  // Asks for a change to `index` as the user would: changing(), then the move, then change().
  void RequestUserChange(int index);

 signals:
  void changing(bool& allowChange);
  void change();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct PendingTab {
    QString caption;
    QVariant object;
  };
  // Moves the tabs added while hidden into the bar.
  void Flush() const;

  UserTabBar* bar_;
  QWidget* page_ = nullptr;
  mutable std::vector<PendingTab> pending_;  // added while hidden, after the bar's own tabs
};

}  // namespace qor::ui
