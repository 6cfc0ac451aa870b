#include "ui/port_tree_model.h"

#include <QColor>
#include <iterator>

#include "store/labels.h"
#include "ui/legible_text.h"

namespace qor::ui {

store::TreeNode* PortTreeModel::Node(const QModelIndex& index) {
  return index.isValid() ? static_cast<store::TreeNode*>(index.internalPointer()) : nullptr;
}

store::TreeNode* PortTreeModel::NodeOrRoot(const QModelIndex& index) const {
  return index.isValid() ? Node(index) : &tree_.root();
}

// The root gives the invalid index, so a port's parent reads as top level and rows inserted under
// the root are announced correctly. The row is asked of the node at each call, not stored.
QModelIndex PortTreeModel::IndexOf(const store::TreeNode* node) const {
  if (!node || node == &tree_.root()) return {};
  return createIndex(static_cast<int>(node->row()), 0, const_cast<store::TreeNode*>(node));
}

void PortTreeModel::Reset() {
  beginResetModel();
  endResetModel();
}

void PortTreeModel::SetText(store::TreeNode* node, const std::string& text) {
  node->set_text(text);
  const QModelIndex index = IndexOf(node);
  emit dataChanged(index, index, {Qt::DisplayRole});
}

void PortTreeModel::AddSubtree(store::TreeNode* port, const store::PortRecord& record) {
  // Has to equal the number of children AddPortSubtree appends, because the rows are announced
  // before they exist. They are announced from row 0, hence the need for a port without children.
  constexpr int kGroups = 4;  // camera, table, parameters, inset
  beginInsertRows(IndexOf(port), 0, kGroups - 1);
  store::AddPortSubtree(*port, record);
  endInsertRows();
}

void PortTreeModel::DeleteChildren(store::TreeNode* node) {
  // With no children the last row would be -1, a range beginRemoveRows does not accept.
  if (!node->has_children()) return;
  beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->child_count()) - 1);
  node->DeleteChildren();
  endRemoveRows();
}

store::TreeNode* PortTreeModel::AddPort(const std::string& name) {
  // Taken before the port is added, so it is the new node's row: with 3 ports present, row 3.
  const int row = static_cast<int>(tree_.port_count());
  beginInsertRows({}, row, row);
  store::TreeNode* port = tree_.AddPort(name);
  endInsertRows();
  return port;
}

void PortTreeModel::SetPortStates(std::map<std::string, PortState> states) {
  // The whole map is replaced, so a port left out loses its tooltip and grey, and pointers got
  // earlier from StateOf dangle.
  states_ = std::move(states);
  if (tree_.port_count() == 0) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(tree_.port_count()) - 1, 0),
                   {Qt::ToolTipRole, Qt::ForegroundRole});
}

const PortTreeModel::PortState* PortTreeModel::StateOf(const std::string& port) const {
  const auto it = states_.find(port);
  return it == states_.end() ? nullptr : &it->second;
}

QModelIndex PortTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const store::TreeNode* p = NodeOrRoot(parent);
  if (column != 0 || row < 0 || static_cast<std::size_t>(row) >= p->child_count()) return {};
  return createIndex(row, 0, p->child(static_cast<std::size_t>(row)));
}

QModelIndex PortTreeModel::parent(const QModelIndex& child) const {
  const store::TreeNode* node = Node(child);
  if (!node) return {};
  return IndexOf(node->parent());
}

int PortTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children, as Qt expects of a tree model.
  if (parent.column() > 0) return 0;
  return static_cast<int>(NodeOrRoot(parent)->child_count());
}

int PortTreeModel::columnCount(const QModelIndex&) const { return 1; }

namespace {

// What a value node holds, for a screen reader: the node shows the value alone ("9600").
QString FieldOf(const store::TreeNode& value) {
  const std::string& group = value.parent()->text();
  if (group == store::kCameraGroup) return QStringLiteral("Камера");
  if (group == store::kTableGroup) return QStringLiteral("Таблица");
  if (group == store::kOverlayGroup) return QStringLiteral("Угол врезки");
  if (group == store::kParamsGroup) {
    static const char* const kParams[] = {"Скорость", "Биты данных", "Чётность", "Стоп-биты"};
    // The parameter is known by its row alone, so the names must follow the order of the nodes:
    // row 0 is "Скорость", and row 4 or beyond gets no field name.
    if (value.row() < std::size(kParams)) return QString::fromUtf8(kParams[value.row()]);
  }
  return {};
}

}  // namespace

QVariant PortTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole) return QString();
  return QAbstractItemModel::headerData(section, orientation, role);
}

QVariant PortTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const store::TreeNode* node = Node(index);
  if (role == Qt::DisplayRole) return QString::fromStdString(node->text());
  // Below a port, a screen reader hears each value with its field ("Скорость: 9600") and where it
  // is ("COM1, Параметры"): Qt exposes no tree level on the accessibility bus.
  if (node->parent() != &tree_.root() && (role == Qt::AccessibleTextRole || role == Qt::AccessibleDescriptionRole)) {
    const store::TreeNode* group = node->parent();
    // For "9600" in "COM1, Параметры" the parent is the group, whose own parent is COM1, so this
    // is true; for the group node itself the parent is COM1, directly under the root, so it is
    // false.
    const bool value = group->parent() != &tree_.root();
    const QString text = QString::fromStdString(node->text());
    if (role == Qt::AccessibleTextRole) {
      const QString field = value ? FieldOf(*node) : QString();
      return field.isEmpty() ? text : field + QStringLiteral(": ") + text;
    }
    return value ? QString::fromStdString(group->parent()->text() + ", " + group->text()) : QString::fromStdString(group->text());
  }
  if (node->parent() != &tree_.root() ||
      (role != Qt::ToolTipRole && role != Qt::ForegroundRole && role != Qt::AccessibleDescriptionRole)) {
    return {};
  }
  const PortState* state = StateOf(node->text());
  if (!state) return {};
  // The grey of a port without its device is also said in words, to a screen reader.
  if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole) return state->description;
  // An empty QVariant leaves the view its usual text colour.
  return state->absent ? QVariant(MutedText()) : QVariant();
}

}  // namespace qor::ui
