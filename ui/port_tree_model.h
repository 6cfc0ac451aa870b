// The port tree of the store shown in a Qt item view. The tree stays the store's: this model
// only presents its nodes and passes the window's edits through, announcing each to the view.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <map>
#include <string>

#include "store/port_tree.h"

namespace qor::ui {

class PortTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit PortTreeModel(store::PortTree& tree, QObject* parent = nullptr) : QAbstractItemModel(parent), tree_(tree) {}

  // The view's nodes are the tree's nodes.
  static store::TreeNode* Node(const QModelIndex& index);
  QModelIndex IndexOf(const store::TreeNode* node) const;

  // The tree was rebuilt from outside (the start-up load).
  void Reset();
  void SetText(store::TreeNode* node, const std::string& text);
  // Appends the subtree of `record` below a port node without children.
  void AddSubtree(store::TreeNode* port, const store::PortRecord& record);
  void DeleteChildren(store::TreeNode* node);
  // Appends a port node (a port plugged in while the window is open).
  store::TreeNode* AddPort(const std::string& name);

  // Where a port leads, shown as the port node's tooltip; an absent port (its device missing or
  // pulled out) is greyed. Ports not named keep neither.
  struct PortState {
    QString description;
    bool absent = false;
  };
  void SetPortStates(std::map<std::string, PortState> states);
  const PortState* StateOf(const std::string& port) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The tree's one column has no header to show, and none to say: a screen reader meets the
  // hidden header too, and would read its number.
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  store::TreeNode* NodeOrRoot(const QModelIndex& index) const;
  store::PortTree& tree_;
  std::map<std::string, PortState> states_;
};

}  // namespace qor::ui
