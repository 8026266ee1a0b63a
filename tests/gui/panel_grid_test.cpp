// Where the panels stand and how large the window opens: the grid of the highest configured
// point, panels that keep their proportions and their places, and a window that uses the
// screen it opens on.
#include <gtest/gtest.h>

#include <QRect>
#include <QSize>
#include <vector>

#include "gui/panel_grid.h"
#include "gui_support.h"

namespace vantor::test {
namespace {

using namespace vantor::gui;

TEST(PanelGrid, TheHighestConfiguredPointGivesColumnsAndRows) {
  struct Case {
    int nlines;
    PanelGrid grid;
  };
  for (const Case& c : {Case{0, {1, 1}}, Case{1, {1, 1}}, Case{4, {4, 1}}, Case{5, {5, 1}}, Case{6, {5, 2}},
                        Case{12, {5, 3}}, Case{20, {5, 4}}, Case{25, {5, 4}}}) {
    EXPECT_EQ(GridFor(c.nlines), c.grid) << c.nlines << " lines";
  }
}

TEST(PanelGrid, PanelsKeepTheirPlacesAndProportionsInAnyArea) {
  const double aspect = kPanelDesign.width() / kPanelDesign.height();
  for (const QSize area : {QSize(1240, 228), QSize(1900, 300), QSize(700, 900), QSize(333, 4000)}) {
    for (int nlines : {3, 7, 20}) {
      SCOPED_TRACE(testing::Message() << area.width() << "x" << area.height() << ", " << nlines << " lines");
      const PanelGrid grid = GridFor(nlines);
      std::vector<QRect> rects;
      for (int fp = 1; fp <= grid.columns * grid.rows; ++fp) {
        const QRect r = PanelRect(area, grid, fp);
        ASSERT_FALSE(r.isEmpty()) << fp;
        EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(r)) << fp;
        EXPECT_NEAR(r.width() / aspect, r.height(), 2.0) << fp;
        for (const QRect& other : rects) EXPECT_FALSE(r.intersects(other)) << fp;
        rects.push_back(r);
      }
      // Point k stands in column (k - 1) mod 5 and row (k - 1) div 5.
      if (grid.rows > 1) {
        EXPECT_EQ(PanelRect(area, grid, 7).left(), PanelRect(area, grid, 2).left());
        EXPECT_EQ(PanelRect(area, grid, 7).top(), PanelRect(area, grid, 6).top());
        EXPECT_GT(PanelRect(area, grid, 7).top(), PanelRect(area, grid, 2).bottom());
      }
      // The grid stands in the middle across, at the top; a point beyond it has no place.
      const QRect first = PanelRect(area, grid, 1);
      const QRect last = PanelRect(area, grid, grid.columns);
      EXPECT_NEAR(first.left(), area.width() - 1 - last.right(), 1);
      EXPECT_LE(first.top(), first.left() + 1);
      EXPECT_TRUE(PanelRect(area, grid, grid.rows * 5 + 1).isEmpty());
    }
  }
}

TEST(PanelGrid, AreaAndScaleAreTheInverseOfEachOther) {
  for (int nlines : {1, 5, 9, 20}) {
    const PanelGrid grid = GridFor(nlines);
    for (qreal scale : {0.8, 1.0, 1.37, 2.5}) {
      EXPECT_NEAR(ScaleToFit(AreaFor(grid, scale), grid), scale, 0.01) << nlines << " at " << scale;
    }
  }
}

// The room a screen leaves for the grid, and what the window then opens at.
TEST(PanelGrid, TheWindowOpensAtASizeThatUsesTheScreen) {
  struct Case {
    const char* name;
    QSize room;
    int nlines;
    qreal minScale, maxScale;
  };
  const Case cases[] = {
      // Five points across most of a laptop screen, panels well above their smallest.
      {"five points, 1600x1000", {1600, 960}, 5, 1.1, 1.2},
      {"twenty points, 1920x1080", {1920, 1040}, 20, 1.0, 1.2},
      // A single point is not blown up to fill the screen.
      {"one point, 2560x1440", {2560, 1400}, 1, kMaxOpeningScale, kMaxOpeningScale},
      // A screen too small for the grid at its smallest gets the smallest: readable still.
      {"twenty points, 800x600", {800, 560}, 20, kMinScale, kMinScale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PanelGrid grid = GridFor(c.nlines);
    const qreal scale = OpeningScale(c.room, grid);
    EXPECT_GE(scale, c.minScale);
    EXPECT_LE(scale, c.maxScale);
    const QSize area = AreaFor(grid, scale);
    if (scale > kMinScale) {
      EXPECT_LE(area.width(), c.room.width() * kScreenShare + 1);
      EXPECT_LE(area.height(), c.room.height() * kScreenShare + 1);
    }
    if (scale > kMinScale && scale < kMaxOpeningScale) {
      // The grid takes all of the share in one direction.
      EXPECT_TRUE(area.width() >= c.room.width() * kScreenShare - 2 ||
                  area.height() >= c.room.height() * kScreenShare - 2);
    }
  }
}

}  // namespace
}  // namespace vantor::test
