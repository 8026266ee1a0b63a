/*
 * Turns the facts about a point into two lines of text and paints them. PanelInfoLines works from
 * its argument alone; setLines stores the result with the warning flag and requests a repaint.
 * paintEvent then draws from that stored state, fitting the text to the widget's current size.
 */
#include "gui/panel_info.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "gui/style.h"

namespace vantor::gui {

// A volume of "20.00" with grade 2 and one connection gives "Preset vol 20.00 grade 2 · 1 POS" as
// the first line.
PanelLines PanelInfoLines(const PanelFacts& f) {
  QString preset = QStringLiteral("No preset");
  if (!f.presetVolume.empty() || !f.presetAmount.empty()) {
    preset = QStringLiteral("Preset ");
    if (!f.presetVolume.empty()) preset += QStringLiteral("vol ") + QString::fromStdString(f.presetVolume);
    if (!f.presetVolume.empty() && !f.presetAmount.empty()) preset += QStringLiteral(", ");
    if (!f.presetAmount.empty()) preset += QStringLiteral("amt ") + QString::fromStdString(f.presetAmount);
    // A grade without a volume or amount is not shown: the line stays "No preset".
    if (f.presetGrade) preset += QStringLiteral(" grade %1").arg(f.presetGrade);
  }
  const QString pos = f.connections == 1 ? QStringLiteral("1 POS") : QStringLiteral("%1 POS").arg(f.connections);
  QString sale = QStringLiteral("No sale waiting");
  // The lock counts only while a sale is buffered.
  if (f.trans)
    sale = f.lockId ? QStringLiteral("Sale %1 locked by POS %2").arg(f.trans).arg(f.lockId)
                    : QStringLiteral("Sale %1 buffered").arg(f.trans);
  const QString found = f.findings == 0   ? QString()
                        : f.findings == 1 ? QStringLiteral(" · 1 finding")
                                          : QStringLiteral(" · %1 findings").arg(f.findings);
  return {preset + QStringLiteral(" · ") + pos, sale + found};
}

TPanelInfo::TPanelInfo(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TPanelInfo::setLines(const PanelLines& lines, bool warn) {
  // Unchanged input returns early, so repeated calls cause no repaint.
  if (lines == lines_ && warn == warn_) return;
  lines_ = lines;
  warn_ = warn;
  // Carries the full text, which painting may elide.
  setAccessibleName(lines.first + QStringLiteral("; ") + lines.second);
  setToolTip(lines.first + QStringLiteral("\n") + lines.second);
  update();
}

void TPanelInfo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = UiFont(QStringLiteral("Verdana"), 8, QFont::Normal);
  // The font follows the widget's height: 30 pixels give 12.6, rounded to 13.
  f.setPixelSize(std::max(6, static_cast<int>(std::lround(height() * 0.42))));
  p.setFont(f);
  const QFontMetricsF m(f);
  const qreal h = height() / 2.0;
  const QRectF first(0, 0, width(), h), second(0, h, width(), h);
  // Light on the panel's blue, as its number is; a finding in the findings' amber.
  p.setPen(QColor(0xDF, 0xE6, 0xFF));
  p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter, m.elidedText(lines_.first, Qt::ElideRight, width()));
  p.setPen(warn_ ? QColor(0xFF, 0xCF, 0x66) : QColor(0xDF, 0xE6, 0xFF));
  p.drawText(second, Qt::AlignLeft | Qt::AlignVCenter, m.elidedText(lines_.second, Qt::ElideRight, width()));
}

}  // namespace vantor::gui
