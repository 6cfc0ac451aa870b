// "Как на экране": a camera picture with the port's last lines drawn in the port's corner, as the
// recorder will inset them, updated as the line brings text. The picture is a neutral test
// picture, or a still the installer opens (a snapshot from the recorder, say).
//
// What is assumed of the recorder's drawing, since it is not ours to read:
// - the bytes go through the port's table, and what comes out is Windows-1251 text;
// - CR, LF and CR LF end a line; other control characters draw nothing;
// - the text is a box of lines in a fixed-width font, a line's height 1/24 of the picture's,
//   anchored in the corner with a margin of 1/40 of the picture's width and height;
// - a line too long for the picture shows its start, cut at the picture's edge; more lines than
//   fit show the latest, the newest at the bottom.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "store/recode_table.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QTimer;

namespace qor::ui {

// The lines a recorder would draw from the bytes of a line, read through a table.
class InsetText {
 public:
  static constexpr std::size_t kMaxLines = 64;
  static constexpr qsizetype kMaxLineLength = 512;

  void Add(std::span<const std::uint8_t> bytes, const store::RecodeTable& table);
  void Clear();
  // The completed lines, oldest first, then the line being received when it holds anything.
  std::vector<QString> Lines() const;

 private:
  std::deque<QString> done_;
  QString current_;
  bool after_cr_ = false;
};

// Where the text box goes on a picture of `size`, and which lines it holds.
struct InsetBlock {
  std::vector<QString> lines;  // the latest that fit, oldest first
  QRect box;                   // inside the picture; empty when nothing is drawn
  int lineHeight = 0;
};
// `corner` is the overlay code: 1 left-top, 2 left-bottom, 3 right-top, 4 right-bottom; 0 or any
// other draws nothing.
InsetBlock PlaceInset(QSize size, const std::vector<QString>& lines, int corner);

// The picture with the text drawn as PlaceInset places it.
QImage RenderInset(const QImage& picture, const std::vector<QString>& lines, int corner);
// The same with the block already placed on a picture of that size.
QImage RenderInset(const QImage& picture, const InsetBlock& block);

// A neutral picture of the size of a PAL frame: grey steps and a grid, nothing that could pass for
// text.
QImage TestPicture();

class TInsetPreview : public QWidget {
  Q_OBJECT

 public:
  explicit TInsetPreview(QWidget* parent = nullptr);

  // The port, its corner and its table; `recent` (the last bytes received) is read through the
  // table again.
  void SetPort(const QString& port, int corner, const store::RecodeTable& table, std::span<const std::uint8_t> recent);
  void Add(std::span<const std::uint8_t> bytes);
  void Clear();
  // Opens a still as the picture; false, with the reason in NoteLabel, when it cannot be read.
  bool OpenPicture(const QString& path);

  const InsetText& text() const { return text_; }
  const QImage& picture() const { return picture_; }
  // The picture with the text, as last drawn.
  const QImage& shown() const { return shown_; }

  QLabel* NoteLabel;          // the port's corner, or that it insets nothing, or why a still failed
  QPushButton* OpenPictureBtn;  // "Открыть кадр..."
  QPushButton* TestPictureBtn;  // "Тестовая картинка"
  QLabel* PictureView;
  QFileDialog* PictureDialog = nullptr;  // made at first use

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;  // fitted to its screen

 private:
  // The picture, and what went wrong opening another (empty when nothing did).
  void SetPicture(QImage picture, QString note);
  // The port's corner, or that it insets nothing, and the picture's note.
  void ShowNote();
  void Redraw();
  void ShowScaled();
  void OpenPictureBtnClick();

  QString port_;
  int corner_ = 0;
  store::RecodeTable table_ = store::IdentityTable();
  InsetText text_;
  QImage picture_;  // in the format drawn on
  QImage shown_;
  QString picture_note_;
  QTimer* redraw_ = nullptr;
};

}  // namespace qor::ui
