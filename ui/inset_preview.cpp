#include "ui/inset_preview.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "platform/text.h"
#include "store/labels.h"
#include "ui/file_dialog_columns.h"
#include "ui/legible_text.h"
#include "ui/screen.h"
#include "widgets/fit_on_screen.h"
#include "widgets/press_on_enter.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

constexpr int kLinesPerPicture = 24;
// The margin is this fraction of each side: a 720 by 576 picture gets 18 pixels left and right, 14
// above and below.
constexpr int kMarginPart = 40;
constexpr int kRedrawMs = 100;

QFont InsetFont(int lineHeight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Letters take four fifths of the line, leaving a gap between rows: a line of 24 pixels gets a
  // 19-pixel font.
  font.setPixelSize(std::max(6, lineHeight * 4 / 5));
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The text

void InsetText::Add(std::span<const std::uint8_t> bytes, const store::RecodeTable& table) {
  for (const std::uint8_t raw : bytes) {
    const std::uint8_t b = table[raw];
    // The bytes are tested after recoding, so the table decides what ends a line. after_cr_
    // outlives the call: a CR closing one portion and an LF opening the next still end one line,
    // not two.
    const bool lf_after_cr = after_cr_ && b == '\n';
    after_cr_ = b == '\r';
    if (lf_after_cr) continue;  // CR LF ends one line
    if (b == '\r' || b == '\n') {
      done_.push_back(current_);
      current_.clear();
      // The oldest line goes first, so memory stays bounded however long the port is listened to.
      if (done_.size() > kMaxLines) done_.pop_front();
      continue;
    }
    const char32_t ch = text::Cp1251ToUnicode(b);
    if (IsInvisible(ch) && ch != 0xA0) continue;  // control characters draw nothing; a no-break space is a space
    // Characters past kMaxLineLength are dropped until the next line end; the line is not wrapped.
    // Every Windows-1251 character fits in one UTF-16 unit, so the narrowing loses nothing.
    if (current_.size() < kMaxLineLength) current_ += QChar(static_cast<char16_t>(ch == 0xA0 ? U' ' : ch));
  }
}

void InsetText::Clear() {
  done_.clear();
  current_.clear();
  after_cr_ = false;
}

std::vector<QString> InsetText::Lines() const {
  std::vector<QString> lines(done_.begin(), done_.end());
  // The unfinished line is shown as it grows. An empty one is left out, so a text that has just
  // ended a line gets no blank row at the bottom.
  if (!current_.isEmpty()) lines.push_back(current_);
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Drawing

InsetBlock PlaceInset(QSize size, const std::vector<QString>& lines, int corner) {
  InsetBlock block;
  // A block without lines means there is nothing to draw; RenderInset relies on that.
  if (corner < 1 || corner > 4 || lines.empty() || size.isEmpty()) return block;
  block.lineHeight = std::max(8, size.height() / kLinesPerPicture);
  const int mx = size.width() / kMarginPart, my = size.height() / kMarginPart;
  const int room_w = size.width() - 2 * mx, room_h = size.height() - 2 * my;
  // At 720 by 576 a line is 24 pixels high and 548 remain between the margins, so 22 whole lines
  // fit. Of 30 lines the first 8 are then skipped and the newest 22 kept.
  const auto fit = static_cast<std::size_t>(std::max(0, room_h / block.lineHeight));
  if (fit == 0 || room_w <= 0) return block;
  const std::size_t first = lines.size() > fit ? lines.size() - fit : 0;
  block.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  const QFontMetrics metrics(InsetFont(block.lineHeight));
  int widest = 0;
  for (const QString& line : block.lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  // The extra half line is the padding: RenderInset starts the text a quarter of a line in, and
  // the other quarter stays on the right.
  const int w = std::min(room_w, widest + block.lineHeight / 2);
  const int h = static_cast<int>(block.lines.size()) * block.lineHeight;
  // Corners run 1 top left, 2 bottom left, 3 top right, 4 bottom right.
  const bool left = corner == 1 || corner == 2, top = corner == 1 || corner == 3;
  block.box = QRect(left ? mx : size.width() - mx - w, top ? my : size.height() - my - h, w, h);
  return block;
}

QImage RenderInset(const QImage& picture, const std::vector<QString>& lines, int corner) {
  return RenderInset(picture, PlaceInset(picture.size(), lines, corner));
}

QImage RenderInset(const QImage& picture, const InsetBlock& block) {
  QImage out = picture.convertToFormat(QImage::Format_RGB32);
  if (block.lines.empty()) return out;
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(block.box);  // a long line is cut at the picture's edge
  const QFont font = InsetFont(block.lineHeight);
  const QFontMetrics metrics(font);
  const int pad = block.lineHeight / 4;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    // White letters with a dark edge read on any picture.
    QPainterPath path;
    const int baseline = block.box.top() + static_cast<int>(i) * block.lineHeight +
                         (block.lineHeight + metrics.ascent() - metrics.descent()) / 2;
    path.addText(block.box.left() + pad, baseline, font, block.lines[i]);
    painter.strokePath(path, QPen(QColor(0, 0, 0), std::max(2, block.lineHeight / 10)));
    painter.fillPath(path, QColor(255, 255, 255));
  }
  return out;
}

// Eight steps of 90 pixels span the width of 720, with grey values from 16 to 254.
QImage TestPicture() {
  QImage picture(720, 576, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 576);
  sky.setColorAt(0, QColor(70, 78, 88));
  sky.setColorAt(1, QColor(150, 150, 140));
  painter.fillRect(picture.rect(), sky);
  // Eight grey steps across the middle, and a grid, so that the text's contrast shows on light and
  // dark alike.
  for (int k = 0; k < 8; ++k) painter.fillRect(k * 90, 216, 90, 144, QColor::fromHsv(0, 0, 16 + k * 34));
  painter.setPen(QPen(QColor(200, 200, 200, 90), 1));
  for (int x = 0; x <= 720; x += 72) painter.drawLine(x, 0, x, 576);
  for (int y = 0; y <= 576; y += 72) painter.drawLine(0, y, 720, y);
  painter.setPen(QPen(QColor(230, 230, 230), 2));
  painter.drawEllipse(QPoint(360, 288), 200, 200);
  return picture;
}

// ---------------------------------------------------------------------------------------------
// The window

TInsetPreview::TInsetPreview(QWidget* parent) : QWidget(parent) {
  widgets::ShowAsFrame(this);
  setObjectName("InsetPreview");
  setWindowFlags(Qt::Window);
  new CloseOnEscape(this);
  resize(560, 520);
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  OpenPictureBtn = new QPushButton(QStringLiteral("Открыть кадр..."), this);
  OpenPictureBtn->setObjectName("OpenPictureBtn");
  OpenPictureBtn->setGeometry(8, 8, 120, 25);
  TestPictureBtn = new QPushButton(QStringLiteral("Тестовая картинка"), this);
  TestPictureBtn->setObjectName("TestPictureBtn");
  TestPictureBtn->setGeometry(134, 8, 130, 25);
  NoteLabel = new QLabel(this);
  NoteLabel->setObjectName("NoteLabel");
  NoteLabel->setGeometry(8, 38, 544, 32);
  NoteLabel->setWordWrap(true);
  PictureView = new QLabel(this);
  PictureView->setObjectName("PictureView");
  PictureView->setAlignment(Qt::AlignCenter);
  PictureView->setGeometry(8, 74, 544, 438);
  PictureView->setMinimumSize(80, 60);
  // A screen reader hears the picture as the lines drawn on it; Tab reaches it to hear them.
  PictureView->setAccessibleName(QStringLiteral("Кадр с врезкой"));
  PictureView->setFocusPolicy(Qt::StrongFocus);

  redraw_ = new QTimer(this);
  redraw_->setSingleShot(true);
  redraw_->setInterval(kRedrawMs);
  connect(redraw_, &QTimer::timeout, this, &TInsetPreview::Redraw);
  connect(OpenPictureBtn, &QPushButton::clicked, this, &TInsetPreview::OpenPictureBtnClick);
  connect(TestPictureBtn, &QPushButton::clicked, this, [this] { SetPicture(TestPicture(), QString()); });
  SetPicture(TestPicture(), QString());
  widgets::PressOnEnter(this);
}

void TInsetPreview::SetPort(const QString& port, int corner, const store::RecodeTable& table,
                            std::span<const std::uint8_t> recent) {
  port_ = port;
  corner_ = corner;
  table_ = table;
  setWindowTitle(QStringLiteral("Как на экране: %1").arg(port));
  // Text is kept already decoded, so a new table cannot be applied to old lines. The text is
  // emptied and rebuilt from `recent`, after table_ is set. The picture and its note stay.
  text_.Clear();
  text_.Add(recent, table_);
  ShowNote();
  Redraw();
}

void TInsetPreview::Add(std::span<const std::uint8_t> bytes) {
  text_.Add(bytes, table_);
  // A running timer is left alone: restarting it at each portion would put the redraw off for as
  // long as bytes kept coming.
  if (!redraw_->isActive()) redraw_->start();  // a fast line redraws a few times a second
}

void TInsetPreview::Clear() {
  text_.Clear();
  Redraw();
}

bool TInsetPreview::OpenPicture(const QString& path) {
  QImageReader reader(path);  // its allocation limit refuses a picture too big to hold
  QImage picture = reader.read();
  if (picture.isNull()) {
    // The current picture is handed back with the error as its note, so a failed opening leaves
    // the preview as it was.
    SetPicture(picture_, QStringLiteral("Кадр не открыт: %1: %2").arg(QDir::toNativeSeparators(path), reader.errorString()));
    return false;
  }
  SetPicture(std::move(picture), QString());
  return true;
}

void TInsetPreview::SetPicture(QImage picture, QString note) {
  picture_ = picture.convertToFormat(QImage::Format_RGB32);  // once, not at each redraw
  picture_note_ = std::move(note);
  ShowNote();
  Redraw();
}

void TInsetPreview::OpenPictureBtnClick() {
  // The dialog is made at the first click and kept, so later openings start from the folder it was
  // left in.
  if (!PictureDialog) {
    PictureDialog = MakeFileDialog(this, "PictureDialog", QStringLiteral("Кадр с камеры"), false,
                                   {QStringLiteral("Изображения  (*.png *.jpg *.jpeg *.bmp)"), QStringLiteral("Все файлы  (*)")});
  }
  if (PictureDialog->exec() != QDialog::Accepted || PictureDialog->selectedFiles().isEmpty()) return;
  OpenPicture(PictureDialog->selectedFiles().front());
}

void TInsetPreview::ShowNote() {
  QString note;
  const auto corner = store::OverlayText(corner_);
  // A corner that OverlayText does not know is shown by its number; a known 0 is shown as "нет".
  if (corner_ == 0 || !corner) {
    note = QStringLiteral("Порт %1 не врезает текст в изображение (\"'Врезка' в изображение\": %2).")
               .arg(port_, corner ? QStringLiteral("нет") : QString::number(corner_));
  } else {
    note = QStringLiteral("Порт %1: текст в углу \"%2\"; показаны последние строки, как их врежет регистратор.")
               .arg(port_, QString::fromUtf8(corner->data(), static_cast<qsizetype>(corner->size())));
  }
  if (!picture_note_.isEmpty()) note += QLatin1Char('\n') + picture_note_;
  NoteLabel->setText(note);
  NoteLabel->setStyleSheet(picture_note_.isEmpty() ? QString() : QStringLiteral("color: #a00000"));
}

void TInsetPreview::Redraw() {
  redraw_->stop();
  const InsetBlock block = PlaceInset(picture_.size(), text_.Lines(), corner_);
  shown_ = RenderInset(picture_, block);
  ShowScaled();
  // What the picture shows, in words: the lines in its corner as the recorder would draw them.
  const QString described = block.lines.empty() ? QStringLiteral("текста в кадре нет")
                                                : QStringLiteral("в кадре: ") +
                                                      QStringList(block.lines.begin(), block.lines.end()).join(QStringLiteral("; "));
  if (PictureView->accessibleDescription() != described) PictureView->setAccessibleDescription(described);
}

void TInsetPreview::ShowScaled() {
  // Scaled afresh from the full-size result, so repeated resizing does not blur it and needs no
  // new rendering.
  PictureView->setPixmap(QPixmap::fromImage(
      shown_.scaled(PictureView->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TInsetPreview::showEvent(QShowEvent* event) {
  widgets::FitOnScreen(this);
  QWidget::showEvent(event);
}

void TInsetPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  NoteLabel->setFixedWidth(std::max(100, width() - 16));
  // The 82 is the top at 74 plus a margin of 8 below; the 16 is 8 on each side. The lower limits
  // keep the view usable in a tiny window.
  PictureView->setGeometry(8, 74, std::max(80, width() - 16), std::max(60, height() - 82));
  if (!shown_.isNull()) ShowScaled();
}

}  // namespace qor::ui
