#pragma once
// What the window's widgets share of their look: colours given as 0xRRGGBB numbers and
// fonts that fall back to DejaVu Sans where the named family is missing.
#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

namespace vantor::gui {

QColor Rgb(std::uint32_t rgb);
QFont UiFont(const QString& family, qreal points, int weight);

}  // namespace vantor::gui
