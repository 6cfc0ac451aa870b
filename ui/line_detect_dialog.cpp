#include "ui/line_detect_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "store/labels.h"
#include "ui/code_page_dialog.h"
#include "ui/legible_text.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

constexpr std::size_t kShown = 12;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TLineDetectDlg::TLineDetectDlg(QWidget* owner) : QDialog(owner) {
  setObjectName("LineDetectDlg");
  setWindowTitle(QStringLiteral("Определить параметры линии"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(760, 400);
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  SummaryLabel = new QLabel(this);
  SummaryLabel->setObjectName("SummaryLabel");
  SummaryLabel->setGeometry(8, 8, 744, 16);
  CandidatesList = MakeChoiceList(this, "CandidatesList",
                                  {QStringLiteral("Скорость"), QStringLiteral("Биты"), QStringLiteral("Чётность"),
                                   QStringLiteral("Кодовая страница"), QStringLiteral("Уверенность"),
                                   QStringLiteral("Как читается")});
  CandidatesList->setAccessibleName(QStringLiteral("Варианты параметров линии"));
  CandidatesList->setGeometry(8, 28, 744, 300);
  NoteLabel = new widgets::SpokenLabel(this);
  NoteLabel->setObjectName("NoteLabel");
  NoteLabel->setGeometry(8, 332, 744, 32);
  NoteLabel->setWordWrap(true);
  NoteLabel->setStyleSheet(QStringLiteral("color: #a00000"));

  ApplyBtn = new QPushButton(QStringLiteral("Применить"), this);
  ApplyBtn->setObjectName("ApplyBtn");
  ApplyBtn->setGeometry(596, 368, 75, 25);
  ApplyBtn->setDefault(true);
  CloseBtn = new QPushButton(QStringLiteral("Закрыть"), this);
  CloseBtn->setObjectName("CloseBtn");
  CloseBtn->setGeometry(677, 368, 75, 25);

  connect(CandidatesList, &QTableWidget::currentCellChanged, this, [this] { RowChanged(); });
  CandidatesList->installEventFilter(this);  // Enter that applies nothing says why
  connect(ApplyBtn, &QPushButton::clicked, this, &TLineDetectDlg::ApplyBtnClick);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TLineDetectDlg::SetCandidates(const QString& port, const store::Detection& found, bool connected,
                                   const QString& readOnly) {
  connected_ = connected;
  read_only_ = readOnly;
  candidates_.assign(found.ranked.begin(), found.ranked.begin() + static_cast<std::ptrdiff_t>(std::min(kShown, found.ranked.size())));
  QString summary = QStringLiteral("%1: прослушано %2 с, принято байт: %3, пачек данных: %4")
                        .arg(port)
                        .arg(std::round(found.secondsListened * 10) / 10)
                        .arg(found.bytesHeard)
                        .arg(found.bursts);
  if (!found.certain) {
    summary += QStringLiteral(". Уверенность низкая: первый вариант не намного лучше других, "
                              "распечатайте ещё один чек и определите снова.");
  }
  SummaryLabel->setText(summary);
  CandidatesList->setRowCount(static_cast<int>(candidates_.size()));
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    const store::LineCandidate& c = candidates_[i];
    const int row = static_cast<int>(i);
    const auto cell = [&](int column, const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
      auto* item = new QTableWidgetItem(text);
      item->setTextAlignment(align);
      CandidatesList->setItem(row, column, item);
    };
    cell(0, QString::number(c.line.baud), Qt::AlignRight | Qt::AlignVCenter);
    cell(1, QString::number(c.line.dataBits), Qt::AlignCenter);
    // With 8 data bits, a port that marks no bad byte lets a parity bit pass unseen.
    cell(2, c.parityTold ? Q(store::ParityText(c.line.parity)) : QStringLiteral("не определяется"), Qt::AlignCenter);
    // A 7-bit line, or text without a byte above 0x7F, reads alike in every page.
    // Pages that read every byte heard alike are all named: the bytes did not choose among them.
    QString page = c.pageTold ? Q(c.page->title) : QStringLiteral("не определяется (%1)").arg(Q(c.page->title));
    for (const store::CodePage* alike : c.pagesAlike) page += QStringLiteral(" или ") + Q(alike->title);
    cell(3, page);
    cell(4, QStringLiteral("%1 %").arg(std::lround(c.score * 100)), Qt::AlignRight | Qt::AlignVCenter);
    cell(5, QString::fromStdString(store::OneLineReading(c.sample, 200)));
  }
  CandidatesList->resizeColumnsToContents();
  CandidatesList->setColumnWidth(3, std::min(CandidatesList->columnWidth(3), 220));
  CandidatesList->setCurrentCell(candidates_.empty() ? -1 : 0, 0);
  RowChanged();
  NoteLabel->AnnounceWhenShown();  // said with the dialog, before anything is pressed
}

// The pointer leads into candidates_, so it holds only until the next SetCandidates. With no
// current row the index is -1, which is ruled out before the cast to an unsigned type.
const store::LineCandidate* TLineDetectDlg::Chosen() const {
  const int row = CandidatesList->currentRow();
  return row >= 0 && static_cast<std::size_t>(row) < candidates_.size() ? &candidates_[static_cast<std::size_t>(row)]
                                                                          : nullptr;
}

void TLineDetectDlg::RowChanged() {
  const store::LineCandidate* chosen = Chosen();
  QString note;
  if (chosen && !read_only_.isEmpty()) {
    // Said before anything is pressed, and the list stays: what was found can still be read here.
    note = QStringLiteral("Настройки открыты только для чтения (почему — сказано в главном окне): «Применить» "
                          "недоступно. Найденные параметры остаются в списке.");
  } else if (chosen && !connected_) {
    note = QStringLiteral("Порт не подключён: подключите его, чтобы записать параметры линии.");
  } else if (chosen && !store::IsOfferedBaud(chosen->line.baud)) {
    // The settings offer 1200 to 19200 baud: the recorder takes no faster line.
    note = QStringLiteral("Скорость %1 бод в параметрах порта не предлагается (%2–%3 бод): "
                          "переведите устройство на одну из них.")
               .arg(chosen->line.baud)
               .arg(std::begin(store::kBaudRates)[0])
               .arg(std::end(store::kBaudRates)[-1]);
  }
  const bool applicable = chosen && note.isEmpty();
  if (applicable && !chosen->parityTold) {
    note = QStringLiteral("Чётность на этом порту по потоку не определить (он не сообщает об ошибках приёма): "
                          "«Применить» оставит чётность, заданную в параметрах порта.");
  } else if (applicable && !chosen->pagesAlike.empty()) {
    note = QStringLiteral("Принятые байты одинаково читаются и в %1: «Применить» выберет %2; проверьте таблицу "
                          "по чеку с другими буквами (например, строчными).")
               .arg(QString::fromStdString(store::PagesAlikeTitles(*chosen)), Q(chosen->page->title));
  }
  NoteLabel->setToolTip(chosen ? read_only_ : QString());
  NoteLabel->Say(note);
  ApplyBtn->setEnabled(applicable);
}

bool TLineDetectDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == CandidatesList && event->type() == QEvent::KeyPress && !ApplyBtn->isEnabled()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !NoteLabel->text().isEmpty()) {
      NoteLabel->SayNow(NoteLabel->text());  // the reason «Применить» is off, said again
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TLineDetectDlg::ApplyBtnClick() {
  const store::LineCandidate* chosen = Chosen();
  if (!chosen || !ApplyBtn->isEnabled()) return;
  // Copied because chosen points into candidates_, which a slot run by accept() or by the signal
  // may refill. The signal goes out after accept(), so its receivers run with the dialog already
  // closed.
  const store::LineCandidate copy = *chosen;
  accept();
  emit apply(copy);
}

}  // namespace qor::ui
