#include "gui/point_panel.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "gui/panel_grid.h"
#include "gui/style.h"

namespace vantor::gui {
namespace {

// Light tag colours for the grade labels, by grade id.
QColor TagColour(int gradeId) {
  static const QColor kTags[] = {QColor(0xDD, 0xDD, 0xDD), QColor(0x9C, 0xE6, 0x8A), QColor(0xFF, 0x9E, 0x9E),
                                 QColor(0xD6, 0xF0, 0x6E), QColor(0xFF, 0xD8, 0x66), QColor(0x9F, 0xD4, 0xFF),
                                 QColor(0xD9, 0xB8, 0xFF), QColor(0xFF, 0xC8, 0x9A), QColor(0xB8, 0xEE, 0xE0)};
  return kTags[gradeId >= 1 && gradeId <= 8 ? gradeId : 0];
}

// A font of the given family and weight, as many pixels high as asked (at least 6).
QFont PixelFont(const QString& family, qreal pixels, int weight) {
  QFont f = UiFont(family, 8, weight);
  f.setPixelSize(std::max(6, static_cast<int>(std::lround(pixels))));
  return f;
}

// The hoses stand 47 apart in the bay, each with its nozzle in the boot and its grade
// label to its right; the pictures keep their proportions (hose 24 x 65, nozzle 20 x 60).
constexpr qreal kHosePitch = 47;
constexpr qreal kHoseLeft = 3;

}  // namespace

namespace places {

QRectF Hose(int n) { return {kHoseLeft + kHosePitch * (n - 1), kBayTop + 6, 28.8, 78}; }
QRectF Nozzle(int n) { return {kHoseLeft + kHosePitch * (n - 1) + 2.4, kBayTop + 12, 24, 72}; }
QRectF Label(int n) { return {kHoseLeft + kHosePitch * (n - 1) + 28.8, kBayTop + 7, 18, 74}; }

}  // namespace places

// --- point number ----------------------------------------------------------------------

TPointNumber::TPointNumber(int fp, QWidget* parent) : QWidget(parent), fp_(fp) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString TPointNumber::text() const { return QStringLiteral("FP %1").arg(fp_); }

void TPointNumber::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(PixelFont(QStringLiteral("Verdana"), height() * 0.78, QFont::Bold));
  const QRectF r = QRectF(rect()).adjusted(0, 0, -1, -1);
  p.setPen(QColor(0x02, 0x06, 0x24));
  p.drawText(r.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, text());
  p.setPen(QColor(0xFF, 0xFB, 0xF0));  // cream
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- state -----------------------------------------------------------------------------

TStateLabel::TStateLabel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TStateLabel::setState(const QString& name, const QColor& colour) {
  if (name == text_ && colour == colour_) return;
  text_ = name;
  colour_ = colour;
  setAccessibleName(QStringLiteral("State: ") + name);
  update();
}

void TStateLabel::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFont f = PixelFont(QStringLiteral("Verdana"), height() * 0.6, QFont::Bold);
  const QFontMetricsF m(f);
  // A tag as wide as the name, at the right edge; a name too long for the room is elided.
  const qreal pad = height() * 0.45;
  const qreal room = width() - 2 * pad - 1;
  const QString shown = m.elidedText(text_, Qt::ElideRight, room);
  const qreal w = std::min<qreal>(width() - 1, m.horizontalAdvance(shown) + 2 * pad);
  const QRectF tag(width() - w - 0.5, 0.5, w, height() - 1);
  p.setPen(QPen(QColor(0x03, 0x08, 0x2E), 1));
  p.setBrush(colour_);
  p.drawRoundedRect(tag, tag.height() / 2, tag.height() / 2);
  p.setFont(f);
  p.setPen(QColor(0x05, 0x0A, 0x30));
  p.drawText(tag, Qt::AlignCenter, shown);
}

// --- grade label -----------------------------------------------------------------------

TGradeLabel::TGradeLabel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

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
  // Rotated 90 degrees: the text reads from bottom to top, as large as the tag's width
  // allows and smaller where the name is long.
  QFont f = PixelFont(QStringLiteral("Arial Black"), width() * 0.58, QFont::Black);
  const qreal room = height() - 6;
  while (f.pixelSize() > 6 && QFontMetricsF(f).horizontalAdvance(text_) > room) f.setPixelSize(f.pixelSize() - 1);
  p.setFont(f);
  p.setPen(Qt::black);
  p.translate(0, height());
  p.rotate(-90);
  const QString shown = QFontMetricsF(f).elidedText(text_, Qt::ElideRight, room);
  p.drawText(QRectF(0, 0, height(), width()), Qt::AlignCenter, shown);
}

// --- panel -----------------------------------------------------------------------------

TFpPanel::TFpPanel(int fp, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fp%1").arg(fp));
  setAttribute(Qt::WA_StyledBackground, false);
}

qreal TFpPanel::scale() const { return width() / kPanelDesign.width(); }

QRect TFpPanel::Scaled(const QRectF& place) const {
  const qreal s = scale();
  // Edges rounded, not sizes, so that controls side by side keep their gaps.
  const int x0 = static_cast<int>(std::lround(place.left() * s));
  const int y0 = static_cast<int>(std::lround(place.top() * s));
  const int x1 = static_cast<int>(std::lround(place.right() * s));
  const int y1 = static_cast<int>(std::lround(place.bottom() * s));
  return {x0, y0, x1 - x0, y1 - y0};
}

void TFpPanel::Place(QWidget* control, const QRectF& place) {
  const auto it = std::find_if(places_.begin(), places_.end(), [&](const auto& e) { return e.first == control; });
  if (it == places_.end())
    places_.emplace_back(control, place);
  else
    it->second = place;
  control->setGeometry(Scaled(place));
}

void TFpPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  for (const auto& [control, place] : places_) control->setGeometry(Scaled(place));
}

void TFpPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = scale();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x24, 0x5E, 0xE8));  // blue
  g.setColorAt(1, QColor(0x06, 0x10, 0x58));  // navy
  p.setPen(QPen(QColor(0x03, 0x08, 0x2E), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 7 * s, 7 * s);
  // A thin highlight along the top edge.
  p.setPen(QPen(QColor(255, 255, 255, 70), 1));
  p.drawLine(QPointF(7 * s, 1.5), QPointF(width() - 7 * s, 1.5));
  // The nozzle bay.
  const qreal top = places::kBayTop * s;
  QLinearGradient bay(0, top, 0, height());
  bay.setColorAt(0, QColor(0, 0, 0, 70));
  bay.setColorAt(1, QColor(0, 0, 0, 25));
  p.setPen(Qt::NoPen);
  p.setBrush(bay);
  p.drawRoundedRect(QRectF(1.5, top, width() - 3, height() - top - 1.5), 5 * s, 5 * s);
}

}  // namespace vantor::gui
