/*
 * Shows live traffic frames in a table, with filters and a detail pane. While the window is
 * visible, the feed calls back with each frame and the model takes it in; the table, the counts
 * and the scrolling follow the model's signals. The filter controls all lead to ApplyFilter, which
 * hands the model one complete filter, and saving writes out the rows the model shows. The
 * subscription must end before the model is destroyed, as the callback appends to it directly.
 */
#include "gui/traffic_window.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <fstream>

namespace vantor::gui {
namespace {

struct ChannelChoice {
  const char* text;
  int channel;
};
// The number travels as the item's data and is what ApplyFilter reads, so the texts can be
// reworded freely, while 0 stands for no restriction.
constexpr ChannelChoice kChannelChoices[] = {{"All channels", 0}, {"APC1", 1}, {"APC2", 2}, {"APC5", 5}};

constexpr int kHighestFp = 32;

// Initial widths of the narrow columns, in characters.
struct ColumnWidth {
  int column;
  int chars;
};
// The constructor turns these into pixels: with digits 7 pixels wide, the 13 characters of Time
// give 13 * 7 + 12 = 103.
constexpr ColumnWidth kColumnWidths[] = {{inspector::TrafficModel::Time, 13},
                                         {inspector::TrafficModel::Channel, 7},
                                         {inspector::TrafficModel::Client, 21},
                                         {inspector::TrafficModel::Dir, 9},
                                         {inspector::TrafficModel::Name, 26}};

// Shows the whole text of a cell as its tooltip when the column is too narrow for it; the
// cell itself ends in "…". Cells that show all of their text get no tooltip.
class ElidedTextTips : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Returning true marks the event as handled, so the base class shows no tooltip of its own;
  // other help events go to it unchanged.
  bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (e->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(e, view, option, index);
    QStyleOptionViewItem o = option;
    // Fills in the text and font of this very cell; the option passed in does not carry the text
    // yet.
    initStyleOption(&o, index);
    const QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &o, o.widget);
    // The style's own text margins, so that the test matches what the cell draws.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, o.widget) + 1;
    // With a style margin of 2, margin is 3 and a text area 200 pixels wide holds 194: a text of
    // 195 gets the tooltip, one of 194 does not.
    const bool elided = o.fontMetrics.horizontalAdvance(o.text) > textRect.width() - 2 * margin;
    if (!elided || o.text.isEmpty()) {
      // A tooltip still open from another cell would otherwise stay up over this one.
      QToolTip::hideText();
      e->ignore();
      return true;
    }
    // With the cell's rectangle given, the tooltip closes when the mouse leaves the cell.
    QToolTip::showText(e->globalPos(), o.text, view->viewport(), option.rect);
    return true;
  }
};

}  // namespace

// The widgets get their starting values before the signals are connected, so building the window
// does not run ApplyFilter. Qt::Window makes it a window of its own even with a parent.
TrafficWindow::TrafficWindow(inspector::TrafficFeed feed, std::function<wire::DecimalPlaces()> decimals,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), feed_(std::move(feed)), model_(inspector::TrafficModel::kDefaultCapacity, this) {
  setObjectName(QStringLiteral("frmTraffic"));
  setWindowTitle(QStringLiteral("Traffic"));
  resize(980, 620);
  model_.setDecimalPlaces(std::move(decimals));

  channel_ = new QComboBox(this);
  for (const ChannelChoice& c : kChannelChoices) channel_->addItem(QString::fromLatin1(c.text), c.channel);
  fp_ = new QSpinBox(this);
  // The special text appears at the minimum of the range, so kAnyFp has to be that minimum and
  // stay below the point numbers that can be chosen.
  fp_->setRange(inspector::TrafficFilter::kAnyFp, kHighestFp);
  fp_->setValue(inspector::TrafficFilter::kAnyFp);
  fp_->setSpecialValueText(QStringLiteral("Any point"));
  fp_->setPrefix(QStringLiteral("FP "));
  fp_->setToolTip(QStringLiteral("Frames about one fuelling point (0: those about all points)"));
  client_ = new QLineEdit(this);
  client_->setPlaceholderText(QStringLiteral("Client address:port"));
  client_->setClearButtonEnabled(true);
  client_->setToolTip(
      QStringLiteral("Frames from and to the clients whose address contains this; "
                     "broadcasts have no client"));
  text_ = new QLineEdit(this);
  text_->setPlaceholderText(QStringLiteral("Find in names and fields"));
  text_->setClearButtonEnabled(true);

  auto* bar = new QToolBar(this);
  pause_ = bar->addAction(QStringLiteral("Pause"));
  pause_->setCheckable(true);
  pause_->setToolTip(QStringLiteral("Hold the table still; frames that arrive meanwhile are shown on resuming"));
  clear_ = bar->addAction(QStringLiteral("Clear"));
  save_ = bar->addAction(QStringLiteral("Save ..."));
  save_->setShortcut(QKeySequence::Save);
  save_->setToolTip(QStringLiteral("Save the frames shown to a text file"));

  auto* filters = new QHBoxLayout;
  filters->addWidget(channel_);
  filters->addWidget(fp_);
  filters->addWidget(client_, 1);
  filters->addWidget(text_, 2);
  filters->addWidget(bar);

  table_ = new QTableView(this);
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  // Fixed row heights and no row header: inserting and dropping thousands of rows a
  // second then costs the view next to nothing.
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setTextElideMode(Qt::ElideRight);
  // The view does not take ownership of a delegate; the table as its parent deletes it.
  table_->setItemDelegateForColumn(inspector::TrafficModel::Summary, new ElidedTextTips(table_));
  const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  for (const ColumnWidth& w : kColumnWidths) table_->setColumnWidth(w.column, w.chars * charWidth + 12);

  details_ = new QPlainTextEdit(this);
  details_->setReadOnly(true);
  details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  details_->setPlaceholderText(QStringLiteral("Select a frame to see its fields and bytes"));

  // The detail pane takes a quarter of the height at first; its handle gives it more.
  split_ = new QSplitter(Qt::Vertical, this);
  split_->setObjectName(QStringLiteral("splitTraffic"));
  split_->addWidget(table_);
  split_->addWidget(details_);
  split_->setStretchFactor(0, 3);
  split_->setStretchFactor(1, 1);
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(7);

  status_ = new QLabel(this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(split_, 1);
  layout->addWidget(status_);

  askSavePath = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save traffic"), QStringLiteral("traffic.txt"),
                                        QStringLiteral("Text files (*.txt);;All files (*)"));
  };

  connect(channel_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  connect(fp_, &QSpinBox::valueChanged, this, [this] { ApplyFilter(); });
  connect(client_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(text_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(pause_, &QAction::toggled, this, [this](bool on) { model_.setPaused(on); });
  connect(clear_, &QAction::triggered, this, [this] {
    model_.Clear();
    details_->clear();
  });
  connect(save_, &QAction::triggered, this, [this] { SaveExecute(); });
  // setModel creates the selection model, so this has to come after it; setting another model
  // later would need the connection made again.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowDetails(); });
  connect(&model_, &inspector::TrafficModel::countsChanged, this, [this] { ShowCounts(); });
  // New rows keep the end of the table in view, unless the user scrolled away from it.
  connect(&model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
    const QScrollBar* v = table_->verticalScrollBar();
    followEnd_ = v->value() == v->maximum();
  });
  connect(&model_, &QAbstractItemModel::rowsInserted, this, [this] {
    if (followEnd_) table_->scrollToBottom();
  });
  // No count has changed yet, so the first status text is written by hand.
  ShowCounts();
}

// The callback holds this, and a hide during the base class's destruction no longer reaches
// hideEvent here, so the feed is left now.
TrafficWindow::~TrafficWindow() { Unsubscribe(); }

void TrafficWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Subscribe();
}

void TrafficWindow::hideEvent(QHideEvent* e) {
  Unsubscribe();
  QWidget::hideEvent(e);
}

// Does nothing when already subscribed, so a repeated show event does not bring each frame in
// twice, or when the window was given no feed.
void TrafficWindow::Subscribe() {
  if (unsubscribe_ || !feed_) return;
  // The model feeds a view, and Qt allows that only in the GUI thread, so the feed has to call
  // this there.
  unsubscribe_ = feed_([this](inspector::TrafficFrame frame) { model_.Append(std::move(frame)); });
}

// The member is emptied before stop runs, so a call that comes back here meanwhile finds nothing
// to do and the subscription is ended once.
void TrafficWindow::Unsubscribe() {
  if (!unsubscribe_) return;
  auto stop = std::move(unsubscribe_);
  unsubscribe_ = nullptr;
  stop();
}

// Reads all four controls whichever one changed, so the filter cannot lag behind any of them.
// Spaces around the texts are dropped, and the details go because their frame may no longer be
// shown.
void TrafficWindow::ApplyFilter() {
  inspector::TrafficFilter f;
  f.channel = channel_->currentData().toInt();
  f.fp = fp_->value();
  f.client = client_->text().trimmed().toStdString();
  f.text = text_->text().trimmed().toStdString();
  model_.setFilter(f);
  details_->clear();
}

void TrafficWindow::ShowDetails() {
  // Without a current row the index is invalid and row() gives -1, which DetailsText has to
  // accept.
  const int row = table_->selectionModel()->currentIndex().row();
  details_->setPlainText(QString::fromStdString(model_.DetailsText(row)));
}

// Paused after a save it can read "120 of 5000 frames shown · paused, 30 waiting · saved 120
// frames to traffic.txt".
void TrafficWindow::ShowCounts() {
  QString text = QStringLiteral("%1 of %2 frames shown").arg(model_.shown()).arg(model_.stored());
  if (model_.paused()) text += QStringLiteral(" · paused, %1 waiting").arg(model_.waiting());
  if (!saveNote_.isEmpty()) text += QStringLiteral(" · ") + saveNote_;
  status_->setText(text);
}

bool TrafficWindow::SaveShown(const QString& path) {
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  if (out) model_.WriteShown(out);
  // Closing flushes what is still buffered, so a disk that fills up at the very end is noticed by
  // the test below. A file that never opened fails it too.
  out.close();
  const bool ok = static_cast<bool>(out);
  saveNote_ = ok ? QStringLiteral("saved %1 frames to %2").arg(model_.shown()).arg(path)
                 : QStringLiteral("could not write %1").arg(path);
  ShowCounts();
  return ok;
}

void TrafficWindow::SaveExecute() {
  // An unset askSavePath counts as a cancelled dialog.
  const QString path = askSavePath ? askSavePath() : QString();
  if (!path.isEmpty()) SaveShown(path);
}

}  // namespace vantor::gui

#include "traffic_window.moc"
