#include "gui/config_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/limits.h"
#include "common/uncaught.h"
#include "config/config_model.h"

namespace vantor::gui {
namespace {

// Names are Latin-1 bytes in the model; FuelSaveExecute converts the other way.
QString Name(const config::TGrade& g) { return QString::fromLatin1(g.name.Str()); }

QString TwoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// A caption as shown in a list: line breaks without carriage returns, tabs as blanks,
// no empty line at the end.
QString Shown(QString caption) {
  // Must come before the trailing breaks are cut, or a carriage return would be left at the end.
  // The raw caption "L-03, \r\n\t1. T-02 Diesel \r\n" becomes two lines, the second indented by
  // four blanks.
  caption.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  caption.replace(QLatin1Char('\t'), QLatin1String("    "));
  while (caption.endsWith(QLatin1Char('\n'))) caption.chop(1);
  return caption;
}

// Entries that invite a new grade or point stand apart from the configured ones.
void ShowAsNew(QListWidgetItem* item, bool isNew) {
  QFont f = item->font();
  // The italic flag doubles as the memory of the current state, so an entry is restyled only when
  // it changes between new and configured, not at every timer tick.
  if (f.italic() == isNew) return;
  f.setItalic(isNew);
  item->setFont(f);
  item->setForeground(isNew ? QColor(0x3a, 0x5a, 0x9a) : QColor());
}

const char* const kListStyle =
    "QListWidget { background: #fbfcff; }"
    "QListWidget::item { padding: 4px 6px; border-bottom: 1px solid #e3e8f2; }"
    "QListWidget::item:selected { background: #2f6bd8; color: white; }"
    "QListWidget::item:hover:!selected { background: #e8f0ff; }";

// Keeps the raw caption of a line entry beside its number, which is stored under Qt::UserRole.
constexpr int kCaptionRole = Qt::UserRole + 1;

}  // namespace

TPriceEdit::TPriceEdit(QWidget* parent) : QSpinBox(parent) {
  setRange(limits::kPrice.Min(), limits::kPrice.Max());
  setButtonSymbols(QAbstractSpinBox::NoButtons);
  setSpecialValueText(QStringLiteral(" "));
  setAlignment(Qt::AlignRight);
}

QString TPriceEdit::textFromValue(int value) const {
  // Not reached with the range set in the constructor; with a wider range -75 would read "(0075)".
  if (value < 0) return QStringLiteral("(%1)").arg(-value, 4, 10, QLatin1Char('0'));
  return QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
}

template <class Fn>
void TdlgConfig::Handle(Fn&& fn) {
  // Both calls share one guard: if fn throws, UpdateActions is skipped for this event, and the
  // next timer tick brings the controls up to date.
  GuardEvent([&] {
    fn();
    UpdateActions();
  });
}

TdlgConfig::TdlgConfig(config::ConfigModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("dlgConfig"));
  setWindowTitle(QStringLiteral("Forecourt configuration"));
  QFont f(QStringLiteral("Verdana"));
  f.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  f.setPointSize(8);
  setFont(f);
  setFixedSize(632, 465);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("RzPageControl1"));
  pages->setTabPosition(QTabWidget::South);
  pages->addTab(BuildGradesPage(), QStringLiteral("Grades"));
  pages->addTab(BuildPointsPage(), QStringLiteral("Fuelling Points"));
  root->addWidget(pages, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  auto* decimals = new QGroupBox(QStringLiteral("Decimal places"), this);
  decimals->setObjectName(QStringLiteral("gbDecimals"));
  auto* dl = new QHBoxLayout(decimals);
  auto spinner = [&](const char* name, const char* caption) {
    auto* label = new QLabel(QLatin1String(caption), decimals);
    auto* s = new QSpinBox(decimals);
    s->setObjectName(QLatin1String(name));
    s->setRange(limits::kDecimals.Min(), limits::kDecimals.Max());
    label->setBuddy(s);
    dl->addWidget(label);
    dl->addWidget(s);
    dl->addSpacing(6);
    return s;
  };
  eddpLittres = spinner("eddpLittres", "volume");
  eddpPrice = spinner("eddpPrice", "unit price");
  eddpMoney = spinner("eddpMoney", "amount");
  bottom->addWidget(decimals);
  auto* buttons = new QVBoxLayout;
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("RzButton4"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  bottom->addLayout(buttons);
  root->addLayout(bottom);

  connect(btnOk, &QPushButton::clicked, this, [this] { RzButton4Click(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(eddpPrice, &QSpinBox::valueChanged, this, [this] { Handle([this] { eddpPriceChange(); }); });
  connect(eddpLittres, &QSpinBox::valueChanged, this, [this] { Handle([this] { eddpLittresChange(); }); });
  connect(eddpMoney, &QSpinBox::valueChanged, this, [this] { Handle([this] { eddpMoneyChange(); }); });

  // FormCreate.
  pages->setCurrentIndex(kGradesPage);
  connect(pages, &QTabWidget::currentChanged, this, [this] { Handle([this] { RzPageControl1Change(); }); });
  model_.LoadConfig();
  FormShow();
  UpdateActions();

  // The rules also follow changes made behind the dialog's back (a POS setting prices).
  updateTimer_ = new QTimer(this);
  updateTimer_->setInterval(250);
  connect(updateTimer_, &QTimer::timeout, this, [this] { GuardEvent([this] { UpdateActions(); }); });
  updateTimer_->start();
}

TdlgConfig::~TdlgConfig() {
  // The guard matters here because an exception leaving a destructor ends the program. After OK
  // this is a second save of the same model.
  GuardEvent([this] { model_.SaveConfig(); });
}

QWidget* TdlgConfig::BuildGradesPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tabGrades"));
  auto* v = new QVBoxLayout(page);

  auto* header = new QFrame(page);
  header->setObjectName(QStringLiteral("pnlGradesHeader"));
  header->setFrameShape(QFrame::StyledPanel);
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFF));
  header->setPalette(pal);
  auto* hv = new QVBoxLayout(header);
  auto* title = new QLabel(QStringLiteral("Grades - (fuels)"), header);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() + 1);
  title->setFont(bold);
  auto* text = new QLabel(
      QStringLiteral("You can setup up to 8 different grades, these grades can be associated with fuelling point "
                     "nozzles."),
      header);
  text->setWordWrap(true);
  hv->addWidget(title);
  hv->addWidget(text);
  v->addWidget(header);

  auto* h = new QHBoxLayout;
  auto* listBox = new QGroupBox(QStringLiteral("Grade list"), page);
  auto* lv = new QVBoxLayout(listBox);
  gradeList = new QListWidget(listBox);
  gradeList->setObjectName(QStringLiteral("GradeList"));
  gradeList->setStyleSheet(QLatin1String(kListStyle));
  for (int t = 1; t <= config::kGradeCount; ++t) {
    auto* item = new QListWidgetItem(gradeList);
    item->setData(Qt::UserRole, t);
  }
  lv->addWidget(gradeList);
  h->addWidget(listBox, 1);
  connect(gradeList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { Handle([&] { Fuel1Execute(item->data(Qt::UserRole).toInt()); }); });
  connect(gradeList, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { Handle([&] { Fuel1Execute(item->data(Qt::UserRole).toInt()); }); });

  gbGrade = new QGroupBox(page);
  gbGrade->setObjectName(QStringLiteral("gbGrade"));
  QSizePolicy keep = gbGrade->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  gbGrade->setSizePolicy(keep);
  auto* gv = new QVBoxLayout(gbGrade);
  auto* form = new QFormLayout;
  edGradeName = new QLineEdit(gbGrade);
  edGradeName->setObjectName(QStringLiteral("edGradeName"));
  edGradeName->setMaxLength(limits::kGradeName.Max());
  edGradePrice = new TPriceEdit(gbGrade);
  edGradePrice->setObjectName(QStringLiteral("edGradePrice"));
  form->addRow(QStringLiteral("Name:"), edGradeName);
  form->addRow(QStringLiteral("Unit price:"), edGradePrice);
  gv->addLayout(form);
  auto* gb = new QHBoxLayout;
  btnFuelSave = new QPushButton(QStringLiteral("Apply"), gbGrade);
  btnFuelSave->setObjectName(QStringLiteral("btnFuelSave"));
  btnFuelCancel = new QPushButton(QStringLiteral("Cancel"), gbGrade);
  btnFuelCancel->setObjectName(QStringLiteral("btnFuelCancel"));
  btnFuelDelete = new QPushButton(QStringLiteral("Delete"), gbGrade);
  btnFuelDelete->setObjectName(QStringLiteral("btnFuelDelete"));
  for (QPushButton* b : {btnFuelSave, btnFuelCancel, btnFuelDelete}) {
    b->setAutoDefault(false);
    gb->addWidget(b);
  }
  gv->addLayout(gb);
  gv->addStretch(1);
  gbGrade->hide();
  h->addWidget(gbGrade, 1);
  v->addLayout(h, 1);

  connect(edGradeName, &QLineEdit::textChanged, this, [this] { GuardEvent([this] { UpdateActions(); }); });
  connect(edGradePrice, &QSpinBox::valueChanged, this, [this] { GuardEvent([this] { UpdateActions(); }); });
  connect(btnFuelSave, &QPushButton::clicked, this, [this] { Handle([this] { FuelSaveExecute(); }); });
  connect(btnFuelCancel, &QPushButton::clicked, this, [this] { Handle([this] { FuelCancelExecute(); }); });
  connect(btnFuelDelete, &QPushButton::clicked, this, [this] { Handle([this] { FuelDeleteExecute(); }); });
  return page;
}

QWidget* TdlgConfig::BuildPointsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tabPoints"));
  auto* h = new QHBoxLayout(page);

  auto* listBox = new QGroupBox(QStringLiteral("Fuelling point list"), page);
  auto* lv = new QVBoxLayout(listBox);
  lineList = new QListWidget(listBox);
  lineList->setObjectName(QStringLiteral("LineList"));
  lineList->setStyleSheet(QLatin1String(kListStyle));
  lineList->setSelectionMode(QAbstractItemView::SingleSelection);
  lineList->setWordWrap(false);
  for (int t = 1; t <= config::kLineCount; ++t) {
    auto* item = new QListWidgetItem(lineList);
    item->setData(Qt::UserRole, t);
  }
  lv->addWidget(lineList);
  h->addWidget(listBox, 1);
  connect(lineList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { Handle([&] { Line1Execute(item->data(Qt::UserRole).toInt()); }); });
  connect(lineList, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { Handle([&] { Line1Execute(item->data(Qt::UserRole).toInt()); }); });

  gbLine = new QGroupBox(page);
  gbLine->setObjectName(QStringLiteral("gbLine"));
  QSizePolicy keep = gbLine->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  gbLine->setSizePolicy(keep);
  auto* gv = new QVBoxLayout(gbLine);
  auto* nozzles = new QGroupBox(QStringLiteral("Nozzles"), gbLine);
  auto* grid = new QGridLayout(nozzles);
  // Nozzle n goes to cbnozzle[n - 1]. The array has five places, so kNozzleCount must not exceed
  // that. The boxes stay empty until FillNozzleLists runs on the switch to this page.
  for (int n = 1; n <= config::kNozzleCount; ++n) {
    auto* cb = new QComboBox(nozzles);
    cb->setObjectName(QStringLiteral("cbnozzle%1").arg(n));
    auto* label = new QLabel(QStringLiteral("%1:").arg(n), nozzles);
    label->setBuddy(cb);
    grid->addWidget(label, n - 1, 0);
    grid->addWidget(cb, n - 1, 1);
    cbnozzle[static_cast<std::size_t>(n - 1)] = cb;
  }
  grid->setColumnStretch(1, 1);
  gv->addWidget(nozzles);
  auto* lb = new QHBoxLayout;
  btnLineDelete = new QPushButton(QStringLiteral("Delete"), gbLine);
  btnLineDelete->setObjectName(QStringLiteral("btnLineDelete"));
  btnLineCancel = new QPushButton(QStringLiteral("Cancel"), gbLine);
  btnLineCancel->setObjectName(QStringLiteral("btnLineCancel"));
  btnLineSave = new QPushButton(QStringLiteral("Apply"), gbLine);
  btnLineSave->setObjectName(QStringLiteral("btnLineSave"));
  for (QPushButton* b : {btnLineDelete, btnLineCancel, btnLineSave}) {
    b->setAutoDefault(false);
    lb->addWidget(b);
  }
  gv->addLayout(lb);
  gv->addStretch(1);
  gbLine->hide();
  h->addWidget(gbLine, 1);

  // The combo boxes have no handlers of their own: a choice reaches the model only through
  // LineSaveExecute.
  connect(btnLineSave, &QPushButton::clicked, this, [this] { Handle([this] { LineSaveExecute(); }); });
  connect(btnLineCancel, &QPushButton::clicked, this, [this] { Handle([this] { LineCancelExecute(); }); });
  connect(btnLineDelete, &QPushButton::clicked, this, [this] { Handle([this] { LineDeleteExecute(); }); });
  return page;
}

void TdlgConfig::FormShow() {
  // Loading the boxes must not count as an edit: with signals on, each setValue that changes a box
  // would call its change handler, which writes to the model and runs all the rules.
  const QSignalBlocker b1(eddpPrice), b2(eddpLittres), b3(eddpMoney);
  eddpPrice->setValue(model_.dpPrice);
  eddpLittres->setValue(model_.dpLittres);
  eddpMoney->setValue(model_.dpMoney);
}

void TdlgConfig::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Each showing reads the decimal places afresh, so changes made in the model while the dialog
  // was hidden appear.
  GuardEvent([this] { FormShow(); });
}

void TdlgConfig::FillNozzleLists() {
  for (QComboBox* cb : cbnozzle) {
    cb->clear();
    // The position in the box is the grade number: 0 is this "no grade" entry and i is grade i.
    // LineSaveExecute and LineCancelExecute rely on it without looking at the text.
    cb->addItem(QStringLiteral("***"));
    for (int i = 1; i <= config::kGradeCount; ++i) {
      const config::TGrade& g = model_.Grades[static_cast<std::size_t>(i)];
      // Stops at the first unnamed grade instead of skipping it, because a skipped grade would
      // shift later positions away from their numbers. With grades 1 and 2 named, the box holds
      // ***, 1 and 2.
      if (g.name.Empty()) break;
      cb->addItem(QStringLiteral("%1 %2").arg(i).arg(Name(g)));
    }
  }
}

void TdlgConfig::RzPageControl1Change() {
  // Filled on every switch, since grades may have been renamed, added or deleted on the other page
  // meanwhile.
  if (pages->currentIndex() == kPointsPage) FillNozzleLists();
  // With no entry open, the actions of the hidden editors have nothing to work on and their
  // buttons are disabled by the rules.
  gradeTag_ = 0;
  lineTag_ = 0;
  gbGrade->hide();
  gbLine->hide();
}

// --- grades ------------------------------------------------------------------------------

bool TdlgConfig::GradeEntryVisible(int t) const {
  // Shows the named grades and one more to invite a new one: with 1 and 2 named, entry 3 is
  // visible and 4 is not. Testing t == 1 first avoids looking at element 0.
  return t == 1 || !model_.Grades[static_cast<std::size_t>(t - 1)].name.Empty();
}

QString TdlgConfig::GradeCaption(int t) const {
  const config::TGrade& g = model_.Grades[static_cast<std::size_t>(t)];
  if (g.name.Empty()) return QStringLiteral("Configure new grade");
  // The three texts go into one arg call, so a grade name containing something like %3 is not
  // taken for a placeholder.
  return QStringLiteral("G-%1, %2 (%3)")
      .arg(TwoDigits(t), Name(g), QString::fromStdString(config::FormatWith(model_.PriceFormat, model_.PriceCur(t))));
}

void TdlgConfig::Fuel1Update(int t) {
  QListWidgetItem* item = gradeList->item(t - 1);
  item->setHidden(!GradeEntryVisible(t));
  const QString caption = GradeCaption(t);
  // This runs several times a second, so a caption that has not changed is left alone.
  if (item->text() != caption) item->setText(caption);
  ShowAsNew(item, model_.Grades[static_cast<std::size_t>(t)].name.Empty());
}

void TdlgConfig::Fuel1Execute(int t) {
  // Guards the array access below, as the number comes from item data.
  if (t < 1 || t > config::kGradeCount) return;
  gbGrade->setTitle(QStringLiteral("Gorivo %1").arg(t));
  // Set before the fields are filled: setText and setValue raise change signals that run
  // UpdateActions at once, and its rules must already compare with this grade. The run after the
  // action in Handle settles the buttons.
  gradeTag_ = t;
  const config::TGrade& g = model_.Grades[static_cast<std::size_t>(t)];
  edGradeName->setText(Name(g));
  edGradePrice->setValue(g.price);
  gbGrade->show();
}

void TdlgConfig::FuelSaveUpdate() {
  bool enabled = false;
  if (gradeTag_ > 0) {
    const config::TGrade& g = model_.Grades[static_cast<std::size_t>(gradeTag_)];
    // Needs a name, a price above 0 and a difference from the model. A grade just opened as
    // "Diesel" at 1200 leaves both buttons off; changing the price to 1250 turns them on.
    enabled = !edGradeName->text().isEmpty() && edGradePrice->value() > 0 &&
              (edGradeName->text() != Name(g) || edGradePrice->value() != g.price);
  }
  btnFuelSave->setEnabled(enabled);
  btnFuelCancel->setEnabled(enabled);
}

void TdlgConfig::FuelSaveExecute() {
  if (gradeTag_ < 1) return;
  config::TGrade& g = model_.Grades[static_cast<std::size_t>(gradeTag_)];
  g.name.Assign(edGradeName->text().left(config::kNameLength).toLatin1().toStdString());
  // The field stops at 9999, so the price fits 16 bits. Once both values are stored, editor and
  // model agree and the rules switch Apply off again.
  g.price = static_cast<std::uint16_t>(edGradePrice->value());
}

void TdlgConfig::FuelCancelExecute() {
  if (gradeTag_ < 1) return;
  const config::TGrade& g = model_.Grades[static_cast<std::size_t>(gradeTag_)];
  edGradeName->setText(Name(g));
  edGradePrice->setValue(g.price);
}

void TdlgConfig::FuelDeleteUpdate() {
  const int t = gradeTag_;
  bool enabled = false;
  // Only the last grade of the run can go, because the nozzle lists stop at the first unnamed one:
  // with 1 to 3 named, only 3 can be deleted. For the last possible grade the next element is not
  // read.
  if (t >= 1 && t <= config::kGradeCount && !model_.Grades[static_cast<std::size_t>(t)].name.Empty())
    enabled = t == config::kGradeCount || model_.Grades[static_cast<std::size_t>(t + 1)].name.Empty();
  btnFuelDelete->setEnabled(enabled);
}

void TdlgConfig::FuelDeleteExecute() {
  if (gradeTag_ < 1) return;
  // An empty name is what marks a grade as unused. The editor keeps its text, which then differs
  // from the model, so Apply can put the name back.
  model_.Grades[static_cast<std::size_t>(gradeTag_)].name.Clear();  // the price stays
}

// --- fuelling points ---------------------------------------------------------------------

bool TdlgConfig::LineEntryVisible(int t) const {
  if (t == 1 || model_.MuxLines[static_cast<std::size_t>(t)].GetActive()) return true;
  return model_.MuxLines[static_cast<std::size_t>(t - 1)].GetActive();
}

QString TdlgConfig::LineCaption(int t) const {
  const config::TMuxLine& line = model_.MuxLines[static_cast<std::size_t>(t)];
  if (!line.GetActive()) return QStringLiteral("Configure new fuelling point ...");
  QString text = QStringLiteral("\r\n");
  for (int n = 1; n <= config::kNozzleCount; ++n) {
    const int g = line.nozzle[static_cast<std::size_t>(n)];
    if (g < 1 || g > config::kGradeCount) continue;
    text +=
        QStringLiteral("\t%1. T-%2 %3 \r\n").arg(n).arg(TwoDigits(g), Name(model_.Grades[static_cast<std::size_t>(g)]));
  }
  return QStringLiteral("L-%1, %2").arg(TwoDigits(t), text);
}

void TdlgConfig::Line1Update(int t) {
  QListWidgetItem* item = lineList->item(t - 1);
  item->setHidden(!LineEntryVisible(t));
  const QString caption = LineCaption(t);
  // The comparison uses the raw caption, because the item's text has been through Shown and would
  // never match an active line's caption.
  if (item->data(kCaptionRole).toString() != caption) {
    item->setData(kCaptionRole, caption);
    item->setText(Shown(caption));
  }
  ShowAsNew(item, !model_.MuxLines[static_cast<std::size_t>(t)].GetActive());
}

void TdlgConfig::Line1Execute(int t) {
  if (t < 1 || t > config::kLineCount) return;
  gbLine->setTitle(QStringLiteral("Mux Linija %1").arg(t));
  lineTag_ = t;
  // Moves the selection to the opened line even when the call did not come from a click on it.
  lineList->setCurrentRow(t - 1);
  // Used here to load the boxes from the model. It works on lineTag_, which therefore has to be
  // set first.
  LineCancelExecute();
  gbLine->show();
}

void TdlgConfig::LineSaveExecute() {
  if (lineTag_ < 1) return;
  config::TMuxLine& line = model_.MuxLines[static_cast<std::size_t>(lineTag_)];
  for (int n = 1; n <= config::kNozzleCount; ++n) {
    // The position is the grade number, as FillNozzleLists lays it out. A box with no selection
    // reports -1 and is stored as 0, no grade.
    const int pos = cbnozzle[static_cast<std::size_t>(n - 1)]->currentIndex();
    line.nozzle[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(pos < 0 ? 0 : pos);
  }
}

void TdlgConfig::LineCancelUpdate() {
  // Unlike the grade buttons, these depend only on a line being open, not on whether a choice
  // differs from the model.
  btnLineCancel->setEnabled(lineTag_ > 0);
  btnLineSave->setEnabled(lineTag_ > 0);
}

// Copies the stored grade numbers into the boxes, where 0 selects "***". Line1Execute and
// LineDeleteExecute also call it to refresh the editor.
void TdlgConfig::LineCancelExecute() {
  if (lineTag_ < 1) return;
  const config::TMuxLine& line = model_.MuxLines[static_cast<std::size_t>(lineTag_)];
  for (int n = 1; n <= config::kNozzleCount; ++n)
    cbnozzle[static_cast<std::size_t>(n - 1)]->setCurrentIndex(line.nozzle[static_cast<std::size_t>(n)]);
}

void TdlgConfig::LineDeleteUpdate() {
  const int t = lineTag_;
  bool enabled = false;
  // A line can be deleted only when the next one is inactive: with 1 to 3 active, that is 3. The
  // last line has no successor, so element t + 1 is not read for it.
  if (t >= 1 && t <= config::kLineCount && model_.MuxLines[static_cast<std::size_t>(t)].GetActive())
    enabled = t == config::kLineCount || !model_.MuxLines[static_cast<std::size_t>(t + 1)].GetActive();
  btnLineDelete->setEnabled(enabled);
}

void TdlgConfig::LineDeleteExecute() {
  if (lineTag_ < 1) return;
  // Clears all nozzles of the line at once, leaving none with a grade.
  model_.MuxLines[static_cast<std::size_t>(lineTag_)].nozzle = {};
  // The editor shows the deleted line as it now is.
  LineCancelExecute();
}

// --- decimal places and closing ------------------------------------------------------------

void TdlgConfig::eddpPriceChange() {
  model_.dpPrice = static_cast<std::uint8_t>(eddpPrice->value());
  // The format is renewed after the new number of decimals is stored. GradeCaption formats with
  // PriceFormat, so the UpdateActions that Handle runs next shows the prices in the new form.
  model_.SetPriceFormat();
}

// No caption in this dialog shows a volume or an amount, so storing the number is enough here and
// in eddpMoneyChange.
void TdlgConfig::eddpLittresChange() { model_.dpLittres = static_cast<std::uint8_t>(eddpLittres->value()); }

void TdlgConfig::eddpMoneyChange() { model_.dpMoney = static_cast<std::uint8_t>(eddpMoney->value()); }

void TdlgConfig::RzButton4Click() {
  // Becomes true only after SaveConfig has returned. If saving throws, the dialog stays open with
  // the edits still in the model.
  bool saved = false;
  GuardEvent([&] {
    model_.SaveConfig();
    saved = true;
  });
  if (saved) accept();
}

// Reads the model and the editors and writes only to list entries and buttons, so it can run at
// any time. It must not set edGradeName or edGradePrice, whose change signals call it again.
void TdlgConfig::UpdateActions() {
  for (int t = 1; t <= config::kGradeCount; ++t) Fuel1Update(t);
  FuelSaveUpdate();
  FuelDeleteUpdate();
  for (int t = 1; t <= config::kLineCount; ++t) Line1Update(t);
  LineCancelUpdate();
  LineDeleteUpdate();
}

}  // namespace vantor::gui
