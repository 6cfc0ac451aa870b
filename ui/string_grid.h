// A string grid in the manner the table editor relies on: 17 x 17 cells, row 0 and column 0
// fixed (headers: not editable, button-face colour), the others editable in place. Whenever the
// in-place editor hands its text to a cell (as the user types, and again when the editor closes),
// the grid stores the text in the cell and then raises setEditText(ACol, ARow, Value). The
// arrow keys move between cells; Tab moves on to the next control. A cell whose one character has
// no useful glyph (a control character, a no-break space) shows its code, muted; its text stays
// the character. The grid tells its owner of edits only through setEditText.
#pragma once

#include <QTableWidget>

#include "ui/focus_says_current.h"

namespace qor::ui {

class StringGrid : public FocusSaysCurrent<QTableWidget> {
  Q_OBJECT

 public:
  static constexpr int kCells = 17;
  static constexpr int kColumnWidth = 46;
  static constexpr int kRowHeight = 24;

  explicit StringGrid(QWidget* parent = nullptr);

  // What a screen reader calls the byte an editable cell stands for: "байт 41".
  static QString ByteName(int col, int row);

  QString cell(int col, int row) const;
  void setCell(int col, int row, const QString& text);
  // The editor open on a cell, if any.
  QWidget* cellEditor(int col, int row) const;

 signals:
  void setEditText(int ACol, int ARow, const QString& Value);

 protected:
  // Coming in by the keyboard, the grid shows a current cell among the editable ones, before its
  // focus (and then that cell) is said.
  void focusInEvent(QFocusEvent* event) override;

 private:
  class EditDelegate;  // the in-place editor, and how a cell is drawn
  void EditorHandedText(int col, int row, const QString& text);
};

}  // namespace qor::ui
