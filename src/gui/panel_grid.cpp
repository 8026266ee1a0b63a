/*
 * Turns the highest configured point into a grid, and a grid into window sizes, scales and panel
 * rectangles. All functions measure against the same unscaled design area, so AreaFor and
 * ScaleToFit are inverses apart from rounding up to whole pixels.
 */
#include "gui/panel_grid.h"

#include <algorithm>
#include <cmath>

namespace vantor::gui {
namespace {

constexpr int kColumns = 5;
constexpr int kPoints = 20;

// The grid at scale 1.
QSizeF DesignArea(PanelGrid grid) {
  return {grid.columns * kPanelDesign.width() + (grid.columns - 1) * kPanelGap + 2 * kGridMargin,
          grid.rows * kPanelDesign.height() + (grid.rows - 1) * kPanelGap + 2 * kGridMargin};
}

}  // namespace

PanelGrid GridFor(int nlines) {
  // Seven points give 5 columns and (7 + 4) / 5 = 2 rows; zero is raised to one panel.
  const int n = std::clamp(nlines, 1, kPoints);
  return {std::min(n, kColumns), (n + kColumns - 1) / kColumns};
}

QSize AreaFor(PanelGrid grid, qreal scale) {
  const QSizeF design = DesignArea(grid);
  return {static_cast<int>(std::ceil(design.width() * scale)), static_cast<int>(std::ceil(design.height() * scale))};
}

qreal ScaleToFit(QSize area, PanelGrid grid) {
  const QSizeF design = DesignArea(grid);
  // The tighter direction decides; a negative area yields scale 0 instead of mirrored panels.
  return std::max<qreal>(0, std::min(area.width() / design.width(), area.height() / design.height()));
}

QRect PanelRect(QSize area, PanelGrid grid, int fp) {
  const int column = (fp - 1) % kColumns;
  const int row = (fp - 1) / kColumns;
  // In a grid of 3 columns, point 4 falls in column 3 and gets no rectangle.
  if (fp < 1 || fp > kPoints || column >= grid.columns || row >= grid.rows) return {};
  const qreal s = ScaleToFit(area, grid);
  const qreal left = (area.width() - DesignArea(grid).width() * s) / 2;
  const qreal x = left + (kGridMargin + column * (kPanelDesign.width() + kPanelGap)) * s;
  const qreal y = (kGridMargin + row * (kPanelDesign.height() + kPanelGap)) * s;
  // Edges rounded, not sizes: neighbours keep an even gap.
  const int x0 = static_cast<int>(std::lround(x));
  const int y0 = static_cast<int>(std::lround(y));
  const int x1 = static_cast<int>(std::lround(x + kPanelDesign.width() * s));
  const int y1 = static_cast<int>(std::lround(y + kPanelDesign.height() * s));
  return {x0, y0, x1 - x0, y1 - y0};
}

qreal OpeningScale(QSize room, PanelGrid grid) {
  const QSize share(static_cast<int>(room.width() * kScreenShare), static_cast<int>(room.height() * kScreenShare));
  // The lower bound wins over the screen share: five columns need 1240 at scale 1, so 900 pixels
  // give 0.73, raised to 0.8.
  return std::clamp(ScaleToFit(share, grid), kMinScale, kMaxOpeningScale);
}

}  // namespace vantor::gui
