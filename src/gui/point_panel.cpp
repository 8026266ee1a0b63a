#include "gui/point_panel.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include "gui/style.h"

namespace vantor::gui {
namespace {

const QColor kCream(0xFF, 0xFB, 0xF0);

// Light tag colours for the grade labels, by grade id.
QColor TagColour(int gradeId) {
  static const QColor kTags[] = {QColor(0xDD, 0xDD, 0xDD), QColor(0x9C, 0xE6, 0x8A), QColor(0xFF, 0x9E, 0x9E),
                                 QColor(0xD6, 0xF0, 0x6E), QColor(0xFF, 0xD8, 0x66), QColor(0x9F, 0xD4, 0xFF),
                                 QColor(0xD9, 0xB8, 0xFF), QColor(0xFF, 0xC8, 0x9A), QColor(0xB8, 0xEE, 0xE0)};
  return kTags[gradeId >= 1 && gradeId <= 8 ? gradeId : 0];
}

}  // namespace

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

}  // namespace vantor::gui
