#include "gui/led_display.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/style.h"
#include "simulator/simulator_model.h"

namespace vantor::gui {
namespace {

const QColor kLitSegment(0x00, 0x00, 0x80);  // navy
// How far the unlit segments are lightened from the background: enough to see the shape
// of the digits, too little to be read as one of them (a figure stays easy to read).
constexpr double kUnlitLightening = 0.2;

// Segments a..g of the digits and the minus sign, bit 0 = a.
int SegmentsOf(QChar c) {
  static constexpr int kDigits[] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  if (c.isDigit()) return kDigits[c.digitValue()];
  if (c == QLatin1Char('-')) return 0x40;
  return 0;
}

}  // namespace

QColor UnlitSegmentColour(const QColor& background) {
  const auto mix = [](int c) { return static_cast<int>(std::lround(c + (255 - c) * kUnlitLightening)); };
  return QColor(mix(background.red()), mix(background.green()), mix(background.blue()));
}

QColor LitSegmentColour() { return kLitSegment; }

TLedDisplay::TLedDisplay(QWidget* parent) : QWidget(parent), background_(Rgb(simulator::StateColour(0))) {}

void TLedDisplay::setCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  setAccessibleName(caption);
  update();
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

  // The caption in small capitals at the left, the digits in the room to its right.
  const qreal margin = 4;
  qreal left = margin;
  if (!caption_.isEmpty()) {
    QFont f = UiFont(QStringLiteral("Verdana"), 8, QFont::DemiBold);
    f.setPixelSize(std::max(6, static_cast<int>(std::lround(height() * 0.3))));
    f.setCapitalization(QFont::AllUppercase);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    p.setFont(f);
    p.setPen(QColor(0x05, 0x0A, 0x30, 200));
    const QRectF captionRect(margin + 1, 0, width() / 3.0, height() - 2);
    p.drawText(captionRect, Qt::AlignLeft | Qt::AlignBottom, caption_);
    left =
        std::min(width() / 2.0, margin + 2 + QFontMetricsF(f).horizontalAdvance(caption_.toUpper()) + height() * 0.3);
  }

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
  // Cells no wider than 0.8 of the digit height: a wide display keeps its digits upright.
  const qreal top = std::max<qreal>(3, height() * 0.12), h = height() - 2 * top;  // digit height
  const qreal cw = std::min((width() - margin - left) / slots, h * 0.8);          // cell width
  const qreal start = width() - margin - cw * slots;
  const qreal w = cw * 0.62;                       // digit width
  const qreal t = std::max<qreal>(2.0, h * 0.14);  // segment thickness
  const qreal k = t / 2, g = 0.45;                 // half thickness, gap at the ends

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
    const qreal x0 = start + s * cw + cw * 0.08;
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
  p.setBrush(UnlitSegmentColour(background_));
  p.drawPath(unlit);
  p.setBrush(kLitSegment);
  p.drawPath(lit);
}

}  // namespace vantor::gui
