// "Как на экране": the lines a recorder would draw from a line's bytes, where they go on the
// picture, and the window that shows them.
#include <QLabel>
#include <QTemporaryDir>

#include "platform/text.h"
#include "store/code_pages.h"
#include "tests/ui/ui_test_main.h"
#include "ui/inset_preview.h"

using namespace qor;
using namespace qor::ui;

// Each private slot is one test that Qt Test runs by itself. They go from the text alone, through
// its placing and drawing on a picture without a window, to TInsetPreview, so the first slot to
// fail points at the lowest layer that broke.
class InsetPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void theTextIsTheLinesARecorderDraws();
  void theTextSitsInThePortsCornerAndNowhereElse();
  void manyAndLongLinesKeepToThePicture();
  void theWindowSaysWhatThePortInsetsAndTakesAStill();
};

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Returned by reference because the cases below keep a pointer to the table.
const store::RecodeTable& Cp866() {
  for (const store::CodePage& page : store::CodePages()) {
    if (page.iconvName == "CP866") return page.table;
  }
  qFatal("no CP866 preset");
}

// The pixels where two pictures differ, as the smallest rectangle holding them.
QRect Changed(const QImage& a, const QImage& b) {
  // A default QRect is null and uniting with it gives the other rectangle, so the first differing
  // pixel starts the result and equal pictures leave it empty. The loops run over a's size, so b
  // must be at least as large.
  QRect changed;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    }
  }
  return changed;
}

QStringList List(const std::vector<QString>& lines) { return QStringList(lines.begin(), lines.end()); }

}  // namespace

void InsetPreviewTest::theTextIsTheLinesARecorderDraws() {
  const store::RecodeTable identity = store::IdentityTable();
  // The control character case gives its length, 6, since the zero byte inside would otherwise end
  // the string early. Its literal is split because "\x07b" would be read as one longer hex escape.
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    const store::RecodeTable* table;
    QStringList lines;
  } cases[] = {
      {"CR, LF and CR LF each end one line", {"A\r\nB\rC\nD"}, &identity, {"A", "B", "C", "D"}},
      {"a CR LF split between reads", {"A\r", "\nB"}, &identity, {"A", "B"}},
      {"empty lines count", {"\r\n\r\nA\r\n"}, &identity, {"", "", "A"}},
      {"control characters draw nothing", {std::string("a\x07" "b\x00" "c\x1B", 6)}, &identity, {"abc"}},
      {"through the table: CP866 reads as Russian", {"\x88\xE2\xAE\xA3\xAE 150\r\n"}, &Cp866(), {"Итого 150"}},
      {"Windows-1251 without a table", {"\xC8\xF2\xEE\xE3\xEE"}, &identity, {"Итого"}},
  };
  for (const auto& c : cases) {
    InsetText text;
    // One InsetText takes all chunks of a case, so a CR ending one chunk must be remembered for
    // the LF that opens the next; otherwise "A\r", "\nB" would give an empty line between A and B.
    for (const std::string& chunk : c.chunks) text.Add(Bytes(chunk), *c.table);
    QVERIFY2(List(text.Lines()) == c.lines, c.what);
  }

  InsetText many;  // the latest lines are kept, the line being received is kept whole up to its cap
  for (int i = 0; i < 100; ++i) many.Add(Bytes("line " + std::to_string(i) + "\n"), identity);
  many.Add(Bytes(std::string(5000, 'x')), identity);
  const std::vector<QString> lines = many.Lines();
  // The extra one is the unfinished line of x's, which counts beside the kMaxLines finished ones.
  QCOMPARE(lines.size(), InsetText::kMaxLines + 1);
  // The finished lines are numbered 0 to 99, so the oldest one kept is 100 - kMaxLines.
  QCOMPARE(lines.front(), QString("line %1").arg(100 - InsetText::kMaxLines));
  QCOMPARE(lines.back(), QString(InsetText::kMaxLineLength, 'x'));
}

void InsetPreviewTest::theTextSitsInThePortsCornerAndNowhereElse() {
  const QImage picture = TestPicture();
  QCOMPARE(picture.size(), QSize(720, 576));
  const std::vector<QString> lines = {"ЧЕК 0042", "Итого 150,00"};
  const QRect half_left(0, 0, 360, 576), half_top(0, 0, 720, 288);
  for (int corner = 1; corner <= 4; ++corner) {
    const InsetBlock block = PlaceInset(picture.size(), lines, corner);
    QVERIFY(picture.rect().contains(block.box));
    QCOMPARE(block.lines.size(), lines.size());
    const QRect changed = Changed(picture, RenderInset(picture, lines, corner));
    QVERIFY2(!changed.isEmpty(), "the text is drawn");
    QVERIFY2(block.box.contains(changed), qPrintable(QString("corner %1").arg(corner)));
    // Corners 1 and 2 are left, 1 and 3 top: 1 is left top, 2 left bottom, 3 right top, 4 right
    // bottom.
    const bool left = corner <= 2, top = corner == 1 || corner == 3;
    QCOMPARE(half_left.contains(changed), left);
    QCOMPARE(half_top.contains(changed), top);
  }
  for (const int none : {0, 5, -1}) {  // "нет", and codes no corner stands for
    QVERIFY(PlaceInset(picture.size(), lines, none).box.isEmpty());
    QVERIFY(Changed(picture, RenderInset(picture, lines, none)).isEmpty());
  }
}

void InsetPreviewTest::manyAndLongLinesKeepToThePicture() {
  const QImage picture = TestPicture();
  std::vector<QString> lines;
  for (int i = 0; i < 100; ++i) lines.push_back(QString("строка %1").arg(i));
  lines.push_back(QString(400, QChar(0x416)));  // "ЖЖЖ...": far wider than the picture
  for (int corner = 1; corner <= 4; ++corner) {
    const InsetBlock block = PlaceInset(picture.size(), lines, corner);
    // The margin is a fortieth of each side in whole pixels: 18 left and right, 14 above and
    // below.
    const QRect inside = picture.rect().adjusted(720 / 40, 576 / 40, -720 / 40, -576 / 40);
    QVERIFY(inside.contains(block.box));
    // A line takes 576 / 24 = 24 pixels and 576 - 28 = 548 are free, so 22 lines fit. Of the 101
    // given, the first one placed is then lines[79].
    QCOMPARE(block.lines.size(), std::size_t((576 - 2 * (576 / 40)) / (576 / 24)));  // as many as fit
    QCOMPARE(block.lines.back(), lines.back());                                      // the newest last
    QCOMPARE(block.lines.front(), lines[lines.size() - block.lines.size()]);
    // The box alone does not show that the 400-character line is cut off; the pixels actually
    // drawn do.
    QVERIFY(inside.contains(Changed(picture, RenderInset(picture, lines, corner))));
  }
  // A picture too small for a line draws nothing rather than something outside it.
  const QImage tiny = picture.scaled(40, 6);
  QVERIFY(Changed(tiny, RenderInset(tiny, lines, 1)).isEmpty());
}

void InsetPreviewTest::theWindowSaysWhatThePortInsetsAndTakesAStill() {
  TInsetPreview preview;
  preview.show();
  const auto receipt = Bytes("\xC8\xF2\xEE\xE3\xEE 150\r\n");  // "Итого 150" in Windows-1251
  // Corner 0 insets nothing, so the picture shown must equal the bare one although bytes were
  // given.
  preview.SetPort("COM1", 0, store::IdentityTable(), receipt);
  QVERIFY2(preview.NoteLabel->text().contains("COM1 не врезает текст"), qPrintable(preview.NoteLabel->text()));
  QVERIFY(Changed(preview.picture(), preview.shown()).isEmpty());

  preview.SetPort("COM1", 4, store::IdentityTable(), receipt);
  QVERIFY2(preview.NoteLabel->text().contains("правый-нижний"), qPrintable(preview.NoteLabel->text()));
  // The same receipt was given for corner 0 too; a single line here shows that SetPort starts the
  // text anew instead of adding to it.
  QCOMPARE(List(preview.text().Lines()), QStringList{"Итого 150"});
  const QRect changed = Changed(preview.picture(), preview.shown());
  QVERIFY(changed.left() >= 360 && changed.top() >= 288);
  // Add takes no table: the bytes are read through the one last given to SetPort. Without a line
  // end, they must still show as a line.
  preview.Add(Bytes("\xD1\xEF\xE0\xF1\xE8\xE1\xEE"));  // "Спасибо", while the line goes on
  QCOMPARE(List(preview.text().Lines()), (QStringList{"Итого 150", "Спасибо"}));

  QTemporaryDir dir;
  QVERIFY(!preview.OpenPicture(dir.filePath("missing.png")));
  QVERIFY2(preview.NoteLabel->text().contains("Кадр не открыт"), qPrintable(preview.NoteLabel->text()));
  QCOMPARE(preview.picture().size(), QSize(720, 576));  // the picture before stays
  QFile junk(dir.filePath("junk.png"));
  QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a picture") > 0);
  // Closed first so that the bytes are flushed to disk before OpenPicture reads the file.
  junk.close();
  QVERIFY(!preview.OpenPicture(junk.fileName()));

  // A size other than the test picture's 720 by 576, so the size alone tells that the still
  // replaced it.
  QImage still(352, 288, QImage::Format_RGB32);
  still.fill(QColor(20, 90, 40));
  QVERIFY(still.save(dir.filePath("still.png")));
  QVERIFY(preview.OpenPicture(dir.filePath("still.png")));
  QCOMPARE(preview.picture().size(), QSize(352, 288));
  QVERIFY(!preview.NoteLabel->text().contains("Кадр не открыт"));
  // The text received earlier is drawn on the new still without another SetPort. Both sides are
  // compared in RGB32, so a difference comes from the inset and not from the pixel format of the
  // loaded file.
  QVERIFY(!Changed(preview.picture().convertToFormat(QImage::Format_RGB32), preview.shown()).isEmpty());
}

// The .moc file has to be included after this because the Q_OBJECT class is declared in a .cpp;
// without it the class's meta-object code is not built in and linking fails.
QOR_QTEST_MAIN(InsetPreviewTest)
#include "inset_preview_test.moc"
