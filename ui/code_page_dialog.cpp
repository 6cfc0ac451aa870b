#include "ui/code_page_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include "store/recode_table.h"
#include "ui/legible_text.h"
#include "ui/port_monitor.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

// Rows stand in ranked order, so a row number does not identify a preset; its index in
// store::CodePages() is kept under this role.
constexpr int kPageRole = Qt::UserRole;

// The bytes of "41 0d 0A" (pairs of hex digits, blanks between them optional); nothing, and the
// first token that is no byte, otherwise.
std::optional<std::vector<std::uint8_t>> ParseHex(const QString& text, QString& bad) {
  std::vector<std::uint8_t> bytes;
  // Blank text gives no tokens and so an empty vector, not a failure: clearing the field means "no
  // sample".
  const QStringList tokens = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const QString& token : tokens) {
    // Digits pair up within a token only: "410d" gives 41 and 0D, but "4 1" is refused at "4".
    if (token.size() % 2 != 0) {
      bad = token;
      return std::nullopt;
    }
    for (qsizetype i = 0; i < token.size(); i += 2) {
      bool ok = false;
      const uint b = token.mid(i, 2).toUInt(&ok, 16);
      if (!ok) {
        // The whole token is reported, so for "41zz" the note quotes 41zz and not just the pair
        // zz.
        bad = token;
        return std::nullopt;
      }
      bytes.push_back(static_cast<std::uint8_t>(b));
    }
  }
  return bytes;
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The table starts without rows; the caller sets the row count and fills the cells. `parent` owns
// it.
QTableWidget* MakeChoiceList(QWidget* parent, const char* name, const QStringList& headers) {
  auto* list = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  list->setObjectName(name);
  list->setHorizontalHeaderLabels(headers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(true);
  list->setWordWrap(false);
  list->setTabKeyNavigation(false);  // Tab goes on to the next control; the arrows move in the list
  return list;
}

TCodePageDlg::TCodePageDlg(QWidget* owner) : QDialog(owner) {
  setObjectName("CodePageDlg");
  setWindowTitle(QStringLiteral("Заполнить из кодовой страницы"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(640, 420);
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  SampleLabel = new QLabel(QStringLiteral("Образец (байты в шестнадцатеричном виде):"), this);
  SampleLabel->setObjectName("SampleLabel");
  SampleLabel->setGeometry(8, 8, 300, 16);
  SampleEdit = new QLineEdit(this);
  SampleEdit->setObjectName("SampleEdit");
  SampleEdit->setGeometry(8, 26, 460, 22);
  SampleLabel->setBuddy(SampleEdit);
  SampleFileBtn = new QPushButton(QStringLiteral("Подобрать по образцу..."), this);
  SampleFileBtn->setObjectName("SampleFileBtn");
  SampleFileBtn->setGeometry(476, 25, 156, 25);
  SampleNote = new widgets::SpokenLabel(this);
  SampleNote->setObjectName("SampleNote");
  SampleNote->setGeometry(8, 52, 624, 16);
  SampleNote->setStyleSheet(QStringLiteral("color: #a00000"));

  CandidatesList = MakeChoiceList(this, "CandidatesList",
                                  {QStringLiteral("Кодовая страница"), QStringLiteral("Как будет показано")});
  CandidatesList->setAccessibleName(QStringLiteral("Кодовые страницы"));
  CandidatesList->setGeometry(8, 72, 624, 306);
  CandidatesList->setColumnWidth(0, 200);

  OKBtn = new QPushButton(QStringLiteral("Заполнить"), this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setGeometry(476, 388, 75, 25);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setGeometry(557, 388, 75, 25);

  connect(SampleEdit, &QLineEdit::textEdited, this, &TCodePageDlg::SampleEdited);
  connect(SampleEdit, &QLineEdit::editingFinished, this, [this] { JudgeSample(SampleEdit->text()); });
  connect(SampleFileBtn, &QPushButton::clicked, this, &TCodePageDlg::SampleFileBtnClick);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(CandidatesList, &QTableWidget::cellDoubleClicked, this, &QDialog::accept);
  ShowCandidates();
}

const store::CodePage* TCodePageDlg::ChooseCodePage() {
  // Each showing starts at the top row, which is the most plausible reading when there is a
  // sample.
  CandidatesList->selectRow(0);
  CandidatesList->setFocus();
  if (exec() != QDialog::Accepted) return nullptr;
  const QTableWidgetItem* chosen = CandidatesList->item(CandidatesList->currentRow(), 0);
  // Without a current row there is no item, and the result is the same as for a cancel.
  if (!chosen) return nullptr;
  return &store::CodePages()[chosen->data(kPageRole).toUInt()];
}

void TCodePageDlg::SetSample(std::vector<std::uint8_t> sample) {
  TakeSample(std::move(sample));
  // Written from sample_, after the cut, so the field shows what is really ranked: of 5000 bytes
  // given, 4096.
  SampleEdit->setText(HexText(sample_));
  // setText leaves the cursor at the end, which would scroll a long sample to its tail.
  SampleEdit->setCursorPosition(0);
  ShowSampleNote(QString());
}

// Why the sample was not taken: shown in red under the field, said to a screen reader when it
// first says so, and the field's description while it stands.
void TCodePageDlg::ShowSampleNote(const QString& note) {
  SampleEdit->setAccessibleDescription(note);
  if (note.isEmpty()) {
    SampleNote->Say(note);
  } else {
    SampleNote->SayIfNew(note);
  }
}

void TCodePageDlg::SampleEdited(const QString& text) {
  // While a byte is being typed at the end, its first digit is no mistake yet: it is judged once
  // its second comes, or when the field is left.
  QString whole = text;
  const bool at_end = SampleEdit->cursorPosition() == text.size();
  if (at_end && !text.isEmpty() && std::isxdigit(static_cast<unsigned char>(text.back().toLatin1()))) {
    const qsizetype start = text.lastIndexOf(QRegularExpression(QStringLiteral("\\s"))) + 1;
    const QString last = text.mid(start);
    const bool hex = std::all_of(last.begin(), last.end(), [](QChar c) { return std::isxdigit(static_cast<unsigned char>(c.toLatin1())); });
    if (hex && last.size() % 2 != 0) whole.chop(1);
  }
  JudgeSample(whole);
}

void TCodePageDlg::JudgeSample(const QString& text) {
  QString bad;
  const auto bytes = ParseHex(text, bad);
  if (!bytes) {
    // The list stays as it was until the text is bytes again.
    ShowSampleNote(QStringLiteral("\"%1\" - не байт в шестнадцатеричном виде").arg(bad));
    return;
  }
  ShowSampleNote(QString());
  TakeSample(*bytes);
}

// Leaves SampleEdit alone, because rewriting the text while the user types would move the cursor.
void TCodePageDlg::TakeSample(std::vector<std::uint8_t> sample) {
  if (sample.size() > kMaxSample) sample.resize(kMaxSample);
  sample_ = std::move(sample);
  ShowCandidates();
}

void TCodePageDlg::SampleFileBtnClick() {
  if (!SampleDialog) SampleDialog = MakeRecordDialog(this, "SampleDialog", QStringLiteral("Образец текста"), false);
  if (SampleDialog->exec() != QDialog::Accepted || SampleDialog->selectedFiles().isEmpty()) return;
  const QString path = QDir::toNativeSeparators(SampleDialog->selectedFiles().front());
  // Sized to the limit, so that only the start of a longer file is read.
  std::vector<std::uint8_t> bytes(kMaxSample);
  std::size_t length = 0;
  std::string why;
  if (!store::ReadFileHead(std::filesystem::path(path.toStdU16String()), bytes, length, why)) {
    // sample_, the field and the list keep the earlier sample.
    ShowSampleNote(QStringLiteral("Образец не прочитан из файла %1: %2").arg(path, QString::fromStdString(why)));
    return;
  }
  // Without this cut, the zeros after the end of a short file would be ranked as part of the
  // sample.
  bytes.resize(length);
  SetSample(std::move(bytes));
}

void TCodePageDlg::ShowCandidates() {
  // Without a sample, each page shows its upper half, where the code pages differ.
  std::array<std::uint8_t, 128> upper{};
  for (std::size_t i = 0; i < upper.size(); ++i) upper[i] = static_cast<std::uint8_t>(0x80 + i);
  // Only a view: `upper` and sample_ both outlive its use in this function.
  const std::span<const std::uint8_t> shown =
      sample_.empty() ? std::span<const std::uint8_t>(upper) : std::span<const std::uint8_t>(sample_);
  const std::vector<store::Candidate> ranked = store::RankCodePages(sample_);
  const auto pages = store::CodePages();
  CandidatesList->setRowCount(static_cast<int>(ranked.size()));
  std::vector<std::uint8_t> read(shown.size());
  for (std::size_t row = 0; row < ranked.size(); ++row) {
    const store::CodePage& page = *ranked[row].page;
    for (std::size_t i = 0; i < shown.size(); ++i) read[i] = page.table[shown[i]];
    auto* name = new QTableWidgetItem(Q(page.title));
    // Every candidate points into the CodePages() array, so the difference is its index: 2 for the
    // third preset, wherever it ranks.
    name->setData(kPageRole, static_cast<uint>(&page - pages.data()));
    const int r = static_cast<int>(row);
    // The table owns its items and deletes the one it replaces, so refilling existing rows leaks
    // nothing.
    CandidatesList->setItem(r, 0, name);
    // A long sample shows its start; the cell's tooltip has no room for more either.
    CandidatesList->setItem(r, 1, new QTableWidgetItem(LegibleText(std::span(read).first(std::min<std::size_t>(read.size(), 400)))));
  }
  // Every page's name shows whole, in this system's font, and the reading keeps the rest.
  CandidatesList->resizeColumnToContents(0);
  // Never narrower than the 200 pixels the constructor set.
  CandidatesList->setColumnWidth(0, std::max(200, CandidatesList->columnWidth(0)));
  // A rebuild moves the selection back to the best reading; an earlier pick by the user is not
  // kept.
  CandidatesList->selectRow(0);
}

}  // namespace qor::ui
