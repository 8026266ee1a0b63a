#include "gui/main_window.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDrag>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "common/uncaught.h"
#include "gui/config_dialog.h"
#include "gui/log_viewer.h"
#include "gui/traffic_window.h"
#include "inspector/decode_command.h"
#include "emulator/traffic_feed.h"
#include "gui/faults_dialog.h"
#include "emulator/emulator.h"

// The artwork lives in a static library, so its resources are registered by hand.
static void InitArtwork() { Q_INIT_RESOURCE(vantor_gui); }

namespace vantor::gui {
namespace {

QColor Rgb(std::uint32_t rgb) { return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                                               static_cast<int>(rgb & 0xFF)); }

const QColor kLitSegment(0x00, 0x00, 0x80);    // navy
const QColor kUnlitSegment(0xFF, 0xFF, 0xFF);  // white
const QColor kCream(0xFF, 0xFB, 0xF0);

// Segments a..g of the digits and the minus sign, bit 0 = a.
int SegmentsOf(QChar c) {
  static constexpr int kDigits[] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  if (c.isDigit()) return kDigits[c.digitValue()];
  if (c == QLatin1Char('-')) return 0x40;
  return 0;
}

QFont UiFont(const QString& family, qreal points, int weight) {
  QFont f(family);
  f.setFamilies({family, QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  f.setPointSizeF(points);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// Light tag colours for the grade labels, by grade id.
QColor TagColour(int gradeId) {
  static const QColor kTags[] = {QColor(0xDD, 0xDD, 0xDD), QColor(0x9C, 0xE6, 0x8A), QColor(0xFF, 0x9E, 0x9E),
                                 QColor(0xD6, 0xF0, 0x6E), QColor(0xFF, 0xD8, 0x66), QColor(0x9F, 0xD4, 0xFF),
                                 QColor(0xD9, 0xB8, 0xFF), QColor(0xFF, 0xC8, 0x9A), QColor(0xB8, 0xEE, 0xE0)};
  return kTags[gradeId >= 1 && gradeId <= 8 ? gradeId : 0];
}

// The ground the panels stand on: asphalt with a faint lane marking along the bottom.
class TForecourtArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x38, 0x3d, 0x46));
    g.setColorAt(1, QColor(0x22, 0x25, 0x2b));
    p.fillRect(rect(), g);
    QPen lane(QColor(0xff, 0xc8, 0x20, 90), 3);
    lane.setDashPattern({8, 6});
    p.setPen(lane);
    p.drawLine(QPointF(8, height() - 8), QPointF(width() - 8, height() - 8));
  }
};

QPixmap Picture(const char* name) { return QPixmap(QStringLiteral(":/vantor/") + QLatin1String(name)); }

}  // namespace

// --- displays and labels ---------------------------------------------------------------

TLedDisplay::TLedDisplay(QWidget* parent) : QWidget(parent), background_(Rgb(simulator::StateColour(0))) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TLedDisplay::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void TLedDisplay::setBackground(const QColor& colour) {
  if (colour == background_) return;
  background_ = colour;
  update();
}

void TLedDisplay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QColor(0x05, 0x0A, 0x30));
  p.setBrush(background_);
  p.drawRoundedRect(r, 3, 3);
  // A faint inner shade along the top edge, as under a glass cover.
  QLinearGradient glass(0, 0, 0, height());
  glass.setColorAt(0, QColor(0, 0, 0, 40));
  glass.setColorAt(0.25, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glass);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);

  // Cells: each digit with the point that follows it.
  struct Cell {
    int segments = 0;
    bool dot = false;
  };
  std::vector<Cell> cells;
  for (QChar c : text_) {
    if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
      if (cells.empty() || cells.back().dot) cells.push_back({});
      cells.back().dot = true;
    } else {
      cells.push_back({SegmentsOf(c), false});
    }
  }
  const int slots = std::max<int>(6, static_cast<int>(cells.size()));
  const qreal margin = 4;
  const qreal cw = (width() - 2 * margin) / slots;  // cell width
  const qreal w = cw * 0.62;                          // digit width
  const qreal top = 3, h = height() - 6;             // digit height
  const qreal t = std::clamp<qreal>(h * 0.17, 2.0, 3.2);  // segment thickness
  const qreal k = t / 2, g = 0.45;                    // half thickness, gap at the ends

  // Centre lines of the segments run inside the digit box.
  auto horizontal = [&](QPainterPath& path, qreal x0, qreal x1, qreal y) {
    QPolygonF poly;
    poly << QPointF(x0 + g, y) << QPointF(x0 + g + k, y - k) << QPointF(x1 - g - k, y - k) << QPointF(x1 - g, y)
         << QPointF(x1 - g - k, y + k) << QPointF(x0 + g + k, y + k);
    path.addPolygon(poly);
    path.closeSubpath();
  };
  auto vertical = [&](QPainterPath& path, qreal x, qreal y0, qreal y1) {
    QPolygonF poly;
    poly << QPointF(x, y0 + g) << QPointF(x + k, y0 + g + k) << QPointF(x + k, y1 - g - k) << QPointF(x, y1 - g)
         << QPointF(x - k, y1 - g - k) << QPointF(x - k, y0 + g + k);
    path.addPolygon(poly);
    path.closeSubpath();
  };

  QPainterPath lit, unlit;
  for (int s = 0; s < slots; ++s) {
    const int ci = static_cast<int>(cells.size()) - slots + s;  // right-aligned
    const Cell cell = ci >= 0 ? cells[static_cast<std::size_t>(ci)] : Cell{};
    const qreal x0 = margin + s * cw + cw * 0.08;
    const qreal xl = x0 + k, xr = x0 + w - k;
    const qreal yt = top + k, yb = top + h - k, ym = (yt + yb) / 2;
    auto seg = [&](int i) -> QPainterPath& { return (cell.segments >> i) & 1 ? lit : unlit; };
    horizontal(seg(0), xl, xr, yt);
    vertical(seg(1), xr, yt, ym);
    vertical(seg(2), xr, ym, yb);
    horizontal(seg(3), xl, xr, yb);
    vertical(seg(4), xl, ym, yb);
    vertical(seg(5), xl, yt, ym);
    horizontal(seg(6), xl, xr, ym);
    const qreal d = t * 1.05;
    (cell.dot ? lit : unlit).addEllipse(QPointF(x0 + w + (cw - w) * 0.42, top + h - d / 2), d / 2, d / 2);
  }
  // A slight forward slant, as on a real display.
  QTransform slant;
  slant.translate(0, height() / 2.0);
  slant.shear(-0.07, 0);
  slant.translate(0, -height() / 2.0);
  p.setTransform(slant);
  p.setPen(Qt::NoPen);
  p.setBrush(kUnlitSegment);
  p.drawPath(unlit);
  p.setBrush(kLitSegment);
  p.drawPath(lit);
}

TPointNumber::TPointNumber(int fp, QWidget* parent) : QWidget(parent), fp_(fp) {
  setFont(UiFont(QStringLiteral("Verdana"), 10, QFont::Bold));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPointNumber::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font());
  const QString text = QString::number(fp_);
  p.setPen(kCream);
  p.drawText(rect().translated(1, 1), Qt::AlignCenter, text);
  p.setPen(Qt::black);
  p.drawText(rect(), Qt::AlignCenter, text);
}

TGradeLabel::TGradeLabel(QWidget* parent) : QWidget(parent) {
  setFont(UiFont(QStringLiteral("Arial Black"), 7, QFont::Black));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TGradeLabel::setText(const QString& text, int gradeId) {
  if (text == text_ && gradeId == gradeId_) return;
  text_ = text;
  gradeId_ = gradeId;
  update();
}

void TGradeLabel::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF tag = QRectF(rect()).adjusted(1.5, 0.5, -1.5, -0.5);
  p.setPen(QPen(QColor(0, 0, 0, 120), 1));
  p.setBrush(TagColour(gradeId_));
  p.drawRoundedRect(tag, 3, 3);
  // Rotated 90 degrees: the text reads from bottom to top.
  QFont f = font();
  const qreal room = height() - 6;
  while (f.pointSizeF() > 4.5 && QFontMetricsF(f).horizontalAdvance(text_) > room) f.setPointSizeF(f.pointSizeF() - 0.5);
  p.setFont(f);
  p.setPen(Qt::black);
  p.translate(0, height());
  p.rotate(-90);
  const QString shown = QFontMetricsF(f).elidedText(text_, Qt::ElideRight, room);
  p.drawText(QRectF(0, 0, height(), width()), Qt::AlignCenter, shown);
}

// --- pictures --------------------------------------------------------------------------

TPicture::TPicture(int fp, int nozzle, QWidget* parent) : QLabel(parent), fp_(fp), nozzle_(nozzle) {
  setAlignment(Qt::AlignCenter);
}

void TPicture::mousePressEvent(QMouseEvent* e) {
  e->accept();
  Q_EMIT pressed(this, e->button());
}

void TPicture::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (!rect().contains(e->position().toPoint())) return;
  Q_EMIT released(this);
  Q_EMIT clicked(this);
}

void TPicture::mouseMoveEvent(QMouseEvent* e) {
  QLabel::mouseMoveEvent(e);
  Q_EMIT hovered(this, e->modifiers());
}

void TPicture::enterEvent(QEnterEvent* e) {
  QLabel::enterEvent(e);
  Q_EMIT hovered(this, e->modifiers());
}

TDropTarget::TDropTarget(int fp, QWidget* parent) : TPicture(fp, 0, parent) { setAcceptDrops(true); }

bool TDropTarget::Accepts(const QMimeData* mime, int* nozzleFp, int* nozzle) {
  if (!mime || !mime->hasFormat(QLatin1String(kNozzleMime))) return false;
  const QList<QByteArray> parts = mime->data(QLatin1String(kNozzleMime)).split(',');
  if (parts.size() != 2) return false;
  bool ok1 = false, ok2 = false;
  *nozzleFp = parts[0].toInt(&ok1);
  *nozzle = parts[1].toInt(&ok2);
  if (!ok1 || !ok2 || *nozzle < 1 || *nozzle > 5) return false;
  bool accept = false;
  Q_EMIT dragOver(this, *nozzleFp, accept);
  return accept;
}

void TDropTarget::dragEnterEvent(QDragEnterEvent* e) {
  int nfp = 0, n = 0;
  if (Accepts(e->mimeData(), &nfp, &n))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TDropTarget::dragMoveEvent(QDragMoveEvent* e) {
  int nfp = 0, n = 0;
  if (Accepts(e->mimeData(), &nfp, &n))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TDropTarget::dropEvent(QDropEvent* e) {
  int nfp = 0, n = 0;
  if (!Accepts(e->mimeData(), &nfp, &n)) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  Q_EMIT dropped(this, nfp, n);
}

TFpPanel::TFpPanel(int fp, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fp%1").arg(fp));
  setAttribute(Qt::WA_StyledBackground, false);
}

void TFpPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x24, 0x5E, 0xE8));  // blue
  g.setColorAt(1, QColor(0x06, 0x10, 0x58));  // navy
  p.setPen(QPen(QColor(0x03, 0x08, 0x2E), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 6, 6);
  // A thin highlight along the top edge.
  p.setPen(QPen(QColor(255, 255, 255, 70), 1));
  p.drawLine(QPointF(6, 1.5), QPointF(width() - 6, 1.5));
  // The nozzle bay.
  QLinearGradient bay(0, 72, 0, height());
  bay.setColorAt(0, QColor(0, 0, 0, 70));
  bay.setColorAt(1, QColor(0, 0, 0, 25));
  p.setPen(Qt::NoPen);
  p.setBrush(bay);
  p.drawRoundedRect(QRectF(1.5, 72, width() - 3, height() - 73.5), 4, 4);
}

// --- window ----------------------------------------------------------------------------

QSize OuterSizeFor(int nlines) {
  const int n = nlines < 1 ? 1 : nlines > 20 ? 20 : nlines;
  const int rows = (n + 4) / 5;
  const int width = n <= 5 ? kPanelWidth * n + 20 : 5 * kPanelWidth + 20;
  const int height = rows * kPanelHeight + 66 + 4 * rows;
  return {width, height};
}

TfrmSimulator::TfrmSimulator(emulator::Emulator& emulator, QWidget* parent) : QMainWindow(parent), emulator_(emulator) {
  InitArtwork();
  setObjectName(QStringLiteral("frmSimulator"));
  setWindowTitle(QStringLiteral("Forecourt Controller Emulator (TCP/IP protocol)"));
  setFont(UiFont(QStringLiteral("Verdana"), 8, QFont::Normal));

  execDrag = [](QDrag* drag) { return drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction); };
  confirm = [this](const QString& question) {
    return QMessageBox::question(this, QApplication::applicationDisplayName(), question,
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
  };
  execConfig = [](gui::TdlgConfig& dlg) { return dlg.exec(); };
  openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  infoBeep = [] { QApplication::beep(); };

  // Cursor 1 over a nozzle, cursor 2 while one is dragged.
  cursor1_ = QCursor(Picture("cursor1.png"));
  cursor2_ = QCursor(Picture("cursor2.png"));
  nozzlePicture_ = Picture("nozzle.png");

  client_ = new TForecourtArea(this);
  client_->setObjectName(QStringLiteral("client"));
  setCentralWidget(client_);
  for (int fp = 1; fp <= simulator::kPoints; ++fp) BuildPoint(fp, client_);
  BuildMenu();
  statusBar()->setSizeGripEnabled(false);
  statusBar()->hide();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());

  connect(&emulator_.sim(), &simulator::SimulatorModel::pointChanged, this, [this](int fp) {
    if (fp < 1 || fp > simulator::kPoints) return;
    ShowFpState(fp);
    ShowFuelling(fp);
  });
  connect(&emulator_, &emulator::Emulator::serverChanged, this, [this] { ApplyLayout(); });
  connect(&emulator_, &emulator::Emulator::statusChanged, this, [this](const QString& text) { ShowStatus(text); });
  connect(&emulator_, &emulator::Emulator::beep, this, [](int, int) { QApplication::beep(); });
  connect(&emulator_, &emulator::Emulator::configError, this, [this](const QString& text) { ShowConfigError(text); });

  emulator_.Start();
  for (int fp = 1; fp <= simulator::kPoints; ++fp) {
    ShowFpState(fp);
    ShowFuelling(fp);
  }
  ShowStatus(emulator_.serverStatus());
  ApplyLayout();
  ViewLogUpdate();
}

TfrmSimulator::~TfrmSimulator() {
  // The model outlives the window: no more view updates into destroyed widgets.
  disconnect(&emulator_.sim(), nullptr, this, nullptr);
  disconnect(&emulator_, nullptr, this, nullptr);
}

void TfrmSimulator::BuildPoint(int fp, QWidget* parent) {
  TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
  const int k = fp - 1;
  c.panel = new TFpPanel(fp, parent);
  c.panel->setGeometry(2 + 202 * (k % 5), 2 + 142 * (k / 5), kPanelWidth, kPanelHeight);

  auto display = [&](const char* kind, int y) {
    auto* d = new TLedDisplay(c.panel);
    d->setObjectName(QStringLiteral("f%1%2").arg(fp).arg(QLatin1String(kind)));
    d->setGeometry(4, y, 95, 22);
    return d;
  };
  c.money = display("M", 2);
  c.litres = display("L", 26);
  c.price = display("P", 50);

  c.number = new TPointNumber(fp, c.panel);
  c.number->setObjectName(QStringLiteral("lblFp%1").arg(fp));
  c.number->setGeometry(100, 52, 18, 16);

  for (int n = 1; n <= 5; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    auto* hose = new TPicture(fp, n, c.panel);
    hose->setObjectName(QStringLiteral("Hose%1%2").arg(fp).arg(n));
    hose->setGeometry(2 + 40 * (n - 1), 75, 24, 65);
    hose->setPixmap(Picture("hose.png"));
    connect(hose, &TPicture::released, this, [this](TPicture* h) { hoseMouse(h->fp()); });
    c.hose[i] = hose;

    auto* label = new TGradeLabel(c.panel);
    label->setObjectName(QStringLiteral("g%1%2").arg(fp).arg(n));
    label->setGeometry(2 + 40 * (n - 1) + 24, 76, 16, 62);
    c.label[i] = label;

    auto* nozzle = new TPicture(fp, n, c.panel);
    nozzle->setObjectName(QStringLiteral("Img%1%2").arg(n).arg(fp));
    nozzle->setGeometry(4 + 40 * (n - 1), 80, 20, 60);
    nozzle->setPixmap(nozzlePicture_);
    nozzle->setMouseTracking(true);
    nozzle->setCursor(cursor1_);
    nozzle->setFocusPolicy(Qt::NoFocus);
    // Only the left button lifts a nozzle.
    connect(nozzle, &TPicture::pressed, this, [this](TPicture* z, Qt::MouseButton button) {
      if (button == Qt::LeftButton) nzlmouse(z->fp(), z->nozzle());
    });
    connect(nozzle, &TPicture::hovered, this,
            [this](TPicture* z, Qt::KeyboardModifiers m) { nzlMove(z->fp(), z->nozzle(), m); });
    c.nozzle[i] = nozzle;
  }

  c.drop = new TDropTarget(fp, c.panel);
  c.drop->setObjectName(QStringLiteral("dropimg%1").arg(fp));
  c.drop->setGeometry(104, 2, 96, 49);
  c.drop->setPixmap(Picture("drop.png"));
  c.drop->setToolTip(QString::fromLatin1(kDropTargetHint));
  connect(c.drop, &TDropTarget::dragOver, this,
          [this](TDropTarget* t, int nozzleFp, bool& accept) { accept = dropimg1DragOver(t->fp(), nozzleFp); });
  connect(c.drop, &TDropTarget::dropped, this,
          [this](TDropTarget* t, int nozzleFp, int n) { dropimg1DragDrop(t->fp(), nozzleFp, n); });

  c.stop = new TPicture(fp, 0, c.panel);
  c.stop->setObjectName(QStringLiteral("stopimg%1").arg(fp));
  c.stop->setGeometry(103, 2, 96, 49);
  c.stop->setPixmap(Picture("stop.png"));
  c.stop->setCursor(Qt::CrossCursor);
  c.stop->setToolTip(QStringLiteral("Click to stop fuelling and replace the nozzle"));
  c.stop->hide();
  connect(c.stop, &TPicture::clicked, this, [this](TPicture* s) { stopimg1Click(s->fp()); });

  c.speed = new QSlider(Qt::Horizontal, c.panel);
  c.speed->setObjectName(QStringLiteral("speed%1").arg(fp));
  c.speed->setRange(0, simulator::kMaxFlowRate);
  c.speed->setPageStep(1);
  c.speed->setSingleStep(1);
  c.speed->setValue(0);
  c.speed->setGeometry(120, kSliderHiddenY, 85, 18);
  c.speed->setToolTip(QStringLiteral("Increase or decrease fuel flow rate"));
  c.speed->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 6px; margin: 0 9px 0 2px; border-radius: 3px;"
      "  border: 1px solid #04082a;"
      "  background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0b1f5e, stop:1 #ffcf3a); }"
      "QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px;"
      "  border: 1px solid #5a3c00;"
      "  background: qradialgradient(cx:0.4, cy:0.35, radius:0.8, fx:0.4, fy:0.35,"
      "  stop:0 #fff6c8, stop:1 #f0a000); }"));
  c.speed->hide();
  connect(c.speed, &QSlider::valueChanged, this, [this, fp](int v) { speedChange(fp, v); });
}

void TfrmSimulator::BuildMenu() {
  QMenu* menu = menuBar()->addMenu(QStringLiteral("Emulator"));
  menu->setObjectName(QStringLiteral("mnuEmulator"));
  aConfig_ = menu->addAction(QStringLiteral("Configure Forecourt ..."));
  aConfig_->setObjectName(QStringLiteral("aConfig"));
  aConfig_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  menu->addSeparator();
  aResetDefault_ = menu->addAction(QStringLiteral("Reset to default configuraton"));
  aResetDefault_->setObjectName(QStringLiteral("ResetDefault"));
  aViewLog_ = menu->addAction(QStringLiteral("ViewLog"));
  aViewLog_->setObjectName(QStringLiteral("ViewLog"));
  aTraffic_ = menu->addAction(QStringLiteral("Traffic"));
  aTraffic_->setObjectName(QStringLiteral("aTraffic"));
  aTraffic_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  connect(aConfig_, &QAction::triggered, this, [this] { aConfigExecute(); });
  connect(aResetDefault_, &QAction::triggered, this, [this] { ResetDefaultExecute(); });
  aFaults_ = menu->addAction(QStringLiteral("Faults ..."));
  aFaults_->setObjectName(QStringLiteral("aFaults"));
  connect(aViewLog_, &QAction::triggered, this, [this] { ViewLogExecute(); });
  connect(aTraffic_, &QAction::triggered, this, [this] { TrafficExecute(); });
  connect(aFaults_, &QAction::triggered, this, [this] { FaultsExecute(); });
  connect(menu, &QMenu::aboutToShow, this, [this] { ViewLogUpdate(); });

  // The marker of injected faults, so that nobody takes the forecourt for healthy.
  faultMarker_ = new QLabel(menuBar());
  faultMarker_->setObjectName(QStringLiteral("lblFaults"));
  faultMarker_->setStyleSheet(QStringLiteral("QLabel { color: white; background: #c00000; padding: 0 6px; }"));
  menuBar()->setCornerWidget(faultMarker_, Qt::TopRightCorner);
  auto update = [this] {
    const auto n = emulator_.faults().faults().size();
    faultMarker_->setText(QString("FAULTS ACTIVE: %1").arg(n));
    faultMarker_->setVisible(n > 0);
  };
  connect(&emulator_.faults(), &faults::FaultRegistry::changed, this, update);
  update();
}

void TfrmSimulator::FaultsExecute() {
  if (!faultsDialog_) {
    faultsDialog_ = new TdlgFaults(emulator_, this);
    faultsDialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  faultsDialog_->show();
  faultsDialog_->raise();
}

// --- gestures ----------------------------------------------------------------------------

void TfrmSimulator::nzlmouse(int fp, int n) {
  GuardEvent([&] {
    TPicture* source = Controls(fp).nozzle.at(static_cast<std::size_t>(n - 1));
    if (!emulator_.Lift(fp, n).ok()) return;
    // The lift hid the nozzle; it now travels with the mouse.
    auto* drag = new QDrag(source);
    auto* mime = new QMimeData;
    mime->setData(QLatin1String(kNozzleMime), QByteArray::number(fp) + ',' + QByteArray::number(n));
    drag->setMimeData(mime);
    drag->setPixmap(nozzlePicture_);
    drag->setHotSpot(QPoint(nozzlePicture_.width() / 2, nozzlePicture_.height() / 2));
    const QPixmap grip = cursor2_.pixmap();
    for (Qt::DropAction action : {Qt::MoveAction, Qt::CopyAction, Qt::LinkAction, Qt::IgnoreAction})
      drag->setDragCursor(grip, action);
    execDrag(drag);
  });
}

void TfrmSimulator::nzlMove(int fp, int n, Qt::KeyboardModifiers modifiers) {
  GuardEvent([&] {
    TPicture* nozzle = Controls(fp).nozzle.at(static_cast<std::size_t>(n - 1));
    nozzle->setCursor(modifiers.testFlag(Qt::ControlModifier) ? QCursor(Qt::BusyCursor) : cursor1_);
  });
}

bool TfrmSimulator::dropimg1DragOver(int fp, int nozzleFp) const { return simulator::SimulatorModel::CanDrop(fp, nozzleFp); }

void TfrmSimulator::dropimg1DragDrop(int fp, int nozzleFp, int n) {
  GuardEvent([&] {
    emulator_.Drop(fp, nozzleFp, n);
  });
}

void TfrmSimulator::stopimg1Click(int fp) {
  GuardEvent([&] { emulator_.HangUp(fp); });
}

void TfrmSimulator::hoseMouse(int fp) {
  GuardEvent([&] {
    if (!emulator_.ReleaseOnHose(fp).ok()) infoBeep();
  });
}

void TfrmSimulator::speedChange(int fp, int position) {
  GuardEvent([&] {
    if (emulator_.sim().View(fp).flowRate == position) return;
    // A rate the point does not take now (paused, say) leaves the slider where it was.
    if (!emulator_.Flow(fp, position).ok()) ShowFpState(fp);
  });
}

// --- menu --------------------------------------------------------------------------------

void TfrmSimulator::aConfigExecute() {
  GuardEvent([&] {
    gui::TdlgConfig dlg(emulator_.config(), this);
    if (execConfig(dlg) == QDialog::Accepted) emulator_.RecreateServer();
  });
}

void TfrmSimulator::ResetDefaultExecute() {
  GuardEvent([&] {
    if (confirm(QString::fromLatin1(kResetQuestion))) emulator_.ResetDefaults();
  });
}

void TfrmSimulator::ViewLogExecute() {
  GuardEvent([&] {
    const QString path = QString::fromStdString(emulator_.LogFilePath());
    if (QFileInfo::exists(path) && !openFile(path)) ShowLogViewer(path);
  });
}

void TfrmSimulator::ViewLogUpdate() {
  aViewLog_->setEnabled(QFileInfo::exists(QString::fromStdString(emulator_.LogFilePath())));
}

// --- view --------------------------------------------------------------------------------

void TfrmSimulator::ShowFpState(int fp) {
  const simulator::PointView& v = emulator_.sim().View(fp);
  TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
  c.panel->setVisible(v.panelVisible);
  const QColor colour = Rgb(simulator::StateColour(v.shownState));
  for (TLedDisplay* d : {c.money, c.litres, c.price}) d->setBackground(colour);
  const auto& line = emulator_.config().MuxLines[static_cast<std::size_t>(fp)];
  for (std::size_t i = 0; i < 5; ++i) {
    c.label[i]->setText(QString::fromLatin1(v.gradeLabels[i]), line.nozzle[i + 1]);
    c.hose[i]->setVisible(v.hoseVisible[i]);
    c.nozzle[i]->setVisible(v.hoseVisible[i] && v.nozzleInHolster[i]);
  }
  c.drop->setVisible(v.dropTargetVisible);
  c.stop->setVisible(v.stopVisible);
  if (c.speed->value() != v.flowRate) {
    const QSignalBlocker block(c.speed);
    c.speed->setValue(v.flowRate);
  }
  c.speed->move(120, v.flowRateVisible ? kSliderShownY : kSliderHiddenY);
  c.speed->setVisible(v.flowRateVisible);
}

void TfrmSimulator::ShowFuelling(int fp) {
  const simulator::PointView& v = emulator_.sim().View(fp);
  TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
  c.money->setText(QString::fromStdString(v.amountText));
  c.litres->setText(QString::fromStdString(v.volumeText));
  c.price->setText(QString::fromStdString(v.priceText));
}

void TfrmSimulator::ApplyLayout() {
  for (int fp = 1; fp <= simulator::kPoints; ++fp) {
    ShowFpState(fp);
    ShowFuelling(fp);
  }
  ApplyWindowSize();
}

void TfrmSimulator::ApplyWindowSize() {
  QSize outer = OuterSizeFor(emulator_.config().NLines);
  // While the status bar reports a problem the window grows by its height.
  if (!statusBar()->isHidden()) outer.rheight() += statusBar()->sizeHint().height();
  // The table gives the outer size; the window manager's frame (if any) is part of it.
  const QSize frame = frameGeometry().size() - geometry().size();
  resize(outer - frame);
}

void TfrmSimulator::ShowStatus(const QString& text) {
  const bool wasHidden = statusBar()->isHidden();
  if (text.isEmpty()) {
    statusBar()->clearMessage();
    statusBar()->hide();
  } else {
    statusBar()->showMessage(text);
    statusBar()->show();
  }
  if (wasHidden != statusBar()->isHidden()) ApplyWindowSize();
}

void TfrmSimulator::ShowConfigError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("configErrorBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TfrmSimulator::ShowLogViewer(const QString& path) {
  // One viewer at a time: a second "ViewLog" brings the open one to the front.
  if (auto* open = findChild<TLogViewer*>(QString(), Qt::FindDirectChildrenOnly)) {
    open->raise();
    open->activateWindow();
    return;
  }
  auto* viewer = new TLogViewer(path, this);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->show();
}

void TfrmSimulator::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The frame is known once the window manager has decorated the window.
  QTimer::singleShot(0, this, [this] { ApplyWindowSize(); });
}

void TfrmSimulator::TrafficExecute() {
  if (!traffic_) {
    traffic_ = new TrafficWindow(emulator::TrafficFeedOf(emulator_.events()),
                                 [this] { return inspector::DecimalPlacesOf(emulator_.config()); }, this);
  }
  traffic_->show();
  traffic_->raise();
  traffic_->activateWindow();
}

void TfrmSimulator::FormCloseQuery() {
  if (closed_) return;
  closed_ = true;
  if (traffic_) traffic_->close();
  // The flow timer stops first, so no flow step runs against a closed server.
  emulator_.sim().StopTimer();
  emulator_.Close();
}

void TfrmSimulator::closeEvent(QCloseEvent* e) {
  GuardEvent([&] { FormCloseQuery(); });
  e->accept();
}

}  // namespace vantor::gui
