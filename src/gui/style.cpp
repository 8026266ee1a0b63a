/*
 * Unpacks colour numbers into QColor and builds fonts with fallback families.
 */
#include "gui/style.h"

namespace vantor::gui {

// 0x3366CC gives 51, 102 and 204; bits above the lowest 24 are dropped.
QColor Rgb(std::uint32_t rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

QFont UiFont(const QString& family, qreal points, int weight) {
  QFont f(family);
  f.setFamilies({family, QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  f.setPointSizeF(points);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

}  // namespace vantor::gui
