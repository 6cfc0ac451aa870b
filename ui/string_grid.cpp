#include "ui/string_grid.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <limits>

#include "ui/legible_text.h"

namespace qor::ui {

namespace {

// A cell as a screen reader hears it. Its description names the byte it stands for ("байт 41").
// A character with no useful glyph (a control character, a no-break space, a soft hyphen) is
// shown as its code in hexadecimal and read so too ("11, шестнадцатеричный код"), and a space,
// which shows as nothing, is read as "пробел".
class CellItem : public QTableWidgetItem {
 public:
  QTableWidgetItem* clone() const override { return new CellItem(*this); }
  QVariant data(int role) const override {
    if (role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole) return QTableWidgetItem::data(role);
    const QString shown = QTableWidgetItem::data(Qt::DisplayRole).toString();
    const bool header = row() == 0 || column() == 0;
    const QString code = header ? QString() : CellCode(shown);
    if (role == Qt::AccessibleTextRole) {
      if (!code.isEmpty()) return code + QStringLiteral(", шестнадцатеричный код");
      if (!header && shown == u" ") return QStringLiteral("пробел");
      return header ? shown.trimmed() : shown;
    }
    if (header) return {};
    const QString byte = StringGrid::ByteName(column(), row());
    return code.isEmpty() ? byte : byte + QStringLiteral(", знак без изображения, показан своим кодом");
  }
};

}  // namespace

class StringGrid::EditDelegate : public QStyledItemDelegate {
 public:
  explicit EditDelegate(StringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 protected:
  // A control character (or an invisible one: no-break space, soft hyphen) has no useful glyph: its
  // cell shows the code in hexadecimal, in a muted colour. The cell's text stays the one character.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.row() == 0 || index.column() == 0) return;
    // The stored text, not the display text, in which Qt has already turned LF into U+2028.
    const QString code = CellCode(index.data(Qt::DisplayRole).toString());
    if (code.isEmpty()) return;
    option->text = code;
    option->palette.setColor(QPalette::Text, MutedText());  // chosen, it reads as the palette has it
  }

 private:
  StringGrid* grid_;
};

QString StringGrid::ByteName(int col, int row) {
  return QStringLiteral("байт ") + HexByte(static_cast<std::uint8_t>((row - 1) * 16 + (col - 1)));
}

StringGrid::StringGrid(QWidget* parent) : FocusSaysCurrent<QTableWidget>(kCells, kCells, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setItemDelegate(new EditDelegate(this));
  setTabKeyNavigation(false);  // Tab leaves the grid; the arrows move within it
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The corner has no header; the others get theirs from the header cells (setCell).
  setHorizontalHeaderItem(0, new QTableWidgetItem(QString()));
  setVerticalHeaderItem(0, new QTableWidgetItem(QString()));
  for (int row = 0; row < kCells; ++row) {
    for (int col = 0; col < kCells; ++col) {
      auto* item = new CellItem;
      if (row == 0 || col == 0) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(palette().button());
      }
      setItem(row, col, item);
    }
  }
}

void StringGrid::focusInEvent(QFocusEvent* event) {
  // The headers are not cells to edit: the first cell is current before the focus is said.
  if (currentRow() < 1 || currentColumn() < 1) {
    const QSignalBlocker quiet(selectionModel());
    setCurrentCell(1, 1);
  }
  FocusSaysCurrent<QTableWidget>::focusInEvent(event);
}

QString StringGrid::cell(int col, int row) const { return item(row, col)->text(); }

void StringGrid::setCell(int col, int row, const QString& text) {
  item(row, col)->setText(text);
  // The hidden headers a screen reader's table interface reads are the ones the grid shows.
  if (row == 0 && col > 0) setHorizontalHeaderItem(col, new QTableWidgetItem(text.trimmed()));
  if (col == 0 && row > 0) setVerticalHeaderItem(row, new QTableWidgetItem(text.trimmed()));
}

QWidget* StringGrid::cellEditor(int col, int row) const { return indexWidget(model()->index(row, col)); }

void StringGrid::EditorHandedText(int col, int row, const QString& text) {
  setCell(col, row, text);
  emit setEditText(col, row, text);
}

QWidget* StringGrid::EditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  editor->setAccessibleName(StringGrid::ByteName(index.column(), index.row()));  // the byte it gives a character
  editor->setAccessibleDescription(QStringLiteral("знак, которым показывается этот байт"));
  editor->setMaxLength(std::numeric_limits<int>::max());  // a cell has no length limit (Qt's is 32767)
  const int col = index.column(), row = index.row();
  connect(editor, &QLineEdit::textEdited, grid_, [grid = grid_, col, row](const QString& text) {
    grid->EditorHandedText(col, row, text);
  });
  return editor;
}

void StringGrid::EditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // The cell takes the editor's text as it is typed; writing it back would move the cursor.
  auto* line = static_cast<QLineEdit*>(editor);
  const QString text = index.data(Qt::EditRole).toString();
  if (line->text() != text) line->setText(text);
}

void StringGrid::EditDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
  grid_->EditorHandedText(index.column(), index.row(), static_cast<QLineEdit*>(editor)->text());
}

}  // namespace qor::ui
