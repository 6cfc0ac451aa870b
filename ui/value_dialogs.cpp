#include "ui/value_dialogs.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <climits>

#include "store/labels.h"
#include "ui/screen.h"

namespace qor::ui {
namespace {

// A corner button to a screen reader: a radio button, checked when it is the corner chosen; its
// press chooses it, or releases it when it was chosen, as a click does.
class CornerButtonAccessible : public QAccessibleWidget {
 public:
  explicit CornerButtonAccessible(CornerButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    return state;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) {
      button()->click();
    } else {
      QAccessibleWidget::doAction(name);
    }
  }

 private:
  CornerButton* button() const { return static_cast<CornerButton*>(widget()); }
};

QAccessibleInterface* MakeCornerButtonAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(CornerButton::staticMetaObject.className()) && object)
    return new CornerButtonAccessible(static_cast<CornerButton*>(object));
  return nullptr;
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The frame and OK button that the three list dialogs share.
QPushButton* SetUpListDialog(QDialog* dialog, const char* name, const QString& caption, int width, int height,
                             QPoint ok_at) {
  dialog->setObjectName(name);
  dialog->setWindowTitle(caption);
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  dialog->setFixedSize(width, height);
  // The designed places are for an 8-point font.
  QFont font = dialog->font();
  font.setPointSize(8);
  dialog->setFont(font);
  auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
  ok->setObjectName("OKBtn");
  ok->setGeometry(ok_at.x(), ok_at.y(), 75, 25);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
  return ok;
}

QFrame* MakeBevel(QWidget* parent, const char* name, QRect place) {
  auto* bevel = new QFrame(parent);
  bevel->setObjectName(name);
  bevel->setFrameShape(QFrame::Box);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(place);
  return bevel;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint at) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->move(at);
  new FitWhenShown(label, [label] { label->adjustSize(); });
  return label;
}

// A list that a screen reader names by its label: the label's text is the list's name, and the
// label points at it (Alt with the label's letter, and the label relation).
QComboBox* MakeList(QWidget* parent, const char* name, QPoint at, int width, QLabel* label, const QStringList& items = {}) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  label->setBuddy(box);
  box->setAccessibleName(label->text().trimmed());
  box->setEditable(false);
  box->addItems(items);
  box->setGeometry(at.x(), at.y(), width, box->height());
  // The designed width, or more where this system's font needs it to show the longest item.
  new FitWhenShown(box, [box] { box->resize(std::max(box->width(), box->sizeHint().width()), box->sizeHint().height()); });
  return box;
}

void SelectOr(QComboBox* box, const std::string& text, int fallback) {
  const int found = FindItemIgnoringCase(box, QString::fromStdString(text));
  box->setCurrentIndex(found >= 0 ? found : fallback);
}

void ShowCentred(QDialog* dialog) {
  CentreOnScreen(dialog);
  dialog->exec();
}

// Offers first..last in `box`, preselects `text` (else the first), shows the dialog and hands back
// the selection.
void PickNumber(QDialog* dialog, QComboBox* box, std::string& text, std::int64_t first, std::int64_t last) {
  box->clear();
  for (std::int64_t n = first; n <= last; ++n) box->addItem(QString::number(n));  // widened when shown
  SelectOr(box, text, 0);
  box->setFocus();  // the dialog opens on its list; Enter still presses OK
  ShowCentred(dialog);
  text = box->currentText().toStdString();
}

}  // namespace

int FindItemIgnoringCase(const QComboBox* box, const QString& text) {
  for (int i = 0; i < box->count(); ++i) {
    if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

TCamDlg::TCamDlg(QWidget* owner) : QDialog(owner) {
  OKBtn = SetUpListDialog(this, "CamDlg", QStringLiteral("Выбор камеры"), 380, 74, {300, 8});
  Bevel = MakeBevel(this, "Bevel", {8, 8, 281, 65});
  Label = MakeLabel(this, "Label", QStringLiteral("Камера №"), {64, 32});
  CamBox = MakeList(this, "CamBox", {144, 24}, 81, Label);
  EmptyNote = new QLabel(QStringLiteral("Каналы регистратора не настроены, поэтому камеру выбрать нельзя.\n"
                                        "Порт с такой камерой сохраняется как не подключённый."),
                         this);
  EmptyNote->setObjectName("EmptyNote");
  EmptyNote->setWordWrap(true);
  EmptyNote->setGeometry(8, 78, 364, 40);
  EmptyNote->hide();
}

void TCamDlg::SelectCamera(std::string& text, std::int32_t first, std::int64_t last) {
  const std::int64_t lowest = std::max<std::int64_t>(first, std::int64_t{INT32_MIN} + 1);
  const std::int64_t highest = std::min<std::int64_t>(last, INT32_MAX);
  const bool empty = highest < lowest;
  EmptyNote->setVisible(empty);
  setFixedSize(380, empty ? 124 : 74);
  PickNumber(this, CamBox, text, lowest, highest);
}

TTableDlg::TTableDlg(QWidget* owner) : QDialog(owner) {
  OKBtn = SetUpListDialog(this, "TableDlg", QStringLiteral("Выбор таблицы"), 384, 84, {300, 8});
  Bevel1 = MakeBevel(this, "Bevel1", {8, 8, 281, 57});
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Таблица "), {48, 32});
  TableBox = MakeList(this, "TableBox", {136, 24}, 81, Label1);
}

void TTableDlg::SelectTable(std::string& text, std::int32_t count) {
  PickNumber(this, TableBox, text, 1, count);
}

TParamDlg::TParamDlg(QWidget* owner) : QDialog(owner) {
  OKBtn = SetUpListDialog(this, "ParamDlg", QStringLiteral("Выбор параметров"), 305, 151, {220, 8});
  Bevel1 = MakeBevel(this, "Bevel1", {8, 8, 201, 137});
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Частота"), {40, 24});
  Label2 = MakeLabel(this, "Label2", QStringLiteral("Бит"), {40, 56});
  Label3 = MakeLabel(this, "Label3", QStringLiteral("Четность"), {40, 88});
  Label4 = MakeLabel(this, "Label4", QStringLiteral("Стоп-бит"), {40, 120});
  QStringList bauds;
  for (std::int32_t baud : store::kBaudRates) bauds << QString::number(baud);
  BaudBox = MakeList(this, "BaudBox", {128, 16}, 57, Label1, bauds);
  BitsCountBox = MakeList(this, "BitsCountBox", {128, 48}, 57, Label2, {"7", "8"});
  ParityBox = MakeList(this, "ParityBox", {128, 80}, 57, Label3,
                       {Q(store::kParityNone), Q(store::kParityOdd), Q(store::kParityEven)});
  QStringList stops;
  for (auto s : store::kStopBitsTexts) stops << Q(s);
  StopBitsBox = MakeList(this, "StopBitsBox", {128, 112}, 57, Label4, stops);
}

void TParamDlg::SelectParams(std::string& baud, std::string& dataBits, std::string& parity, std::string& stopBits) {
  SelectOr(BaudBox, baud, 3);
  SelectOr(BitsCountBox, dataBits, 1);
  SelectOr(ParityBox, parity, 0);
  SelectOr(StopBitsBox, stopBits, 0);
  BaudBox->setFocus();
  ShowCentred(this);
  baud = BaudBox->currentText().toStdString();
  dataBits = BitsCountBox->currentText().toStdString();
  parity = ParityBox->currentText().toStdString();
  stopBits = StopBitsBox->currentText().toStdString();
}

CornerButton::CornerButton(QWidget* parent) : QToolButton(parent) {
  static const bool said_as_radio_buttons = [] {
    QAccessible::installFactory(MakeCornerButtonAccessible);
    return true;
  }();
  (void)said_as_radio_buttons;
}

TWriteVideoDlg::TWriteVideoDlg(QWidget* owner) : QDialog(owner) {
  setObjectName("WriteVideoDlg");
  setWindowTitle(Q(store::kOverlayGroup));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  resize(316, 217);
  move(0, 0);
  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);
  // The system's hot-track colour, the colour of links, as background.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Link));
  setPalette(palette);
  setAutoFillBackground(true);

  // The four corners are one group, named as the window is, which a screen reader says before
  // the corner; it draws nothing of its own.
  auto* corners = new QGroupBox(this);
  corners->setObjectName("CornerGroup");
  corners->setAccessibleName(Q(store::kOverlayGroup));
  corners->setFlat(true);
  corners->setStyleSheet(QStringLiteral("QGroupBox { border: none; margin: 0; padding: 0; }"));
  corners->setGeometry(0, 0, 316, 217);
  const auto make = [this, corners](const char* name, QPoint at, std::string_view corner) {
    auto* button = new CornerButton(corners);
    button->setObjectName(name);
    // Named after its corner; whether it is the one chosen, its checked state says.
    button->setAccessibleName(QStringLiteral("угол ") + Q(corner));
    button->setCheckable(true);
    button->setGeometry(at.x(), at.y(), 100, 100);
    // The corner chosen stands out from the others whatever the style: a button down takes the
    // selection colour.
    button->setStyleSheet(QStringLiteral(
        "QToolButton { background: palette(button); border: 1px solid palette(dark); }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border: 3px solid palette(shadow); }"
        "QToolButton:focus { border: 2px dashed palette(text); }"
        "QToolButton:checked:focus { border: 3px dashed palette(highlighted-text); }"));
    connect(button, &QToolButton::clicked, this, [this, button] { ButtonClicked(button); });
    // Chosen, it also carries a mark, so that the choice does not rest on its fill's colour.
    QFont mark = button->font();
    mark.setPointSize(28);
    mark.setBold(true);
    button->setFont(mark);
    connect(button, &QToolButton::toggled, button, [button](bool on) { button->setText(on ? QStringLiteral("✓") : QString()); });
    return button;
  };
  SpeedButton1 = make("SpeedButton1", {8, 8}, store::kOverlayTexts[1]);
  SpeedButton2 = make("SpeedButton2", {8, 110}, store::kOverlayTexts[2]);
  SpeedButton3 = make("SpeedButton3", {211, 8}, store::kOverlayTexts[3]);
  SpeedButton4 = make("SpeedButton4", {211, 110}, store::kOverlayTexts[4]);
}

void TWriteVideoDlg::ButtonClicked(QToolButton* button) {
  // The click has already flipped `button`; a button pressed down releases the others.
  if (!button->isChecked()) return;
  for (QToolButton* other : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4}) {
    if (other != button) other->setChecked(false);
  }
}

void TWriteVideoDlg::SelectCorner(std::string& text) {
  QToolButton* buttons[] = {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4};
  for (QToolButton* b : buttons) b->setChecked(false);
  QToolButton* focus = SpeedButton1;  // with no corner chosen, the first of them
  for (int i = 0; i < 4; ++i) {
    if (text == store::kOverlayTexts[i + 1]) {
      buttons[i]->setChecked(true);
      focus = buttons[i];
      break;
    }
  }
  focus->setFocus();
  exec();
  text = std::string(store::kOverlayTexts[0]);
  for (int i = 0; i < 4; ++i) {
    if (buttons[i]->isChecked()) {
      text = std::string(store::kOverlayTexts[i + 1]);
      break;
    }
  }
}

}  // namespace qor::ui
