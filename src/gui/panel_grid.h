#pragma once
// Where the panels of the fuelling points stand in the window and how large they are:
// pure geometry, so that every rule is tested without a window.
//
// Point k keeps its grid place, column (k - 1) mod 5 and row (k - 1) div 5, whether the
// points before it are configured or not; the grid has as many columns and rows as the
// highest configured point needs. The whole grid (panels, the gaps between them and a
// margin around them) grows and shrinks as one, so the panels keep their proportions.
#include <QRect>
#include <QSize>
#include <QSizeF>

namespace vantor::gui {

// A panel's own size at scale 1, in which every control of a panel has its place.
inline constexpr QSizeF kPanelDesign{240, 224};
inline constexpr qreal kPanelGap = 6;    // between two panels, at scale 1
inline constexpr qreal kGridMargin = 8;  // around the grid, at scale 1
// The smallest scale the panels take: the window's minimum size. Its displays are then as
// high as the first window's, with their labels beside the digits.
inline constexpr qreal kMinScale = 0.8;
// The largest scale the window opens at; the user may make it larger still.
inline constexpr qreal kMaxOpeningScale = 1.6;
// The share of the screen the window opens at, at most, in each direction.
inline constexpr qreal kScreenShare = 0.9;

struct PanelGrid {
  int columns = 1;
  int rows = 1;
  bool operator==(const PanelGrid&) const = default;
};

// The grid for the highest configured point: one row up to 5 points, then a row more for
// every further 5. No configured point gives the place of one panel.
PanelGrid GridFor(int nlines);
// The size the grid takes at a scale, margins included.
QSize AreaFor(PanelGrid grid, qreal scale);
// The largest scale at which the grid fits into an area.
qreal ScaleToFit(QSize area, PanelGrid grid);
// The panel of point fp (1..20) in an area: the grid at the scale that fits, centred
// across the area and at its top. A point beyond the grid gets an empty rectangle.
QRect PanelRect(QSize area, PanelGrid grid, int fp);
// The scale the window opens at, given the room a screen leaves for the grid (its
// available area less the window's frame and menu): as large as fits into kScreenShare
// of that room, from kMinScale to kMaxOpeningScale.
qreal OpeningScale(QSize room, PanelGrid grid);

}  // namespace vantor::gui
