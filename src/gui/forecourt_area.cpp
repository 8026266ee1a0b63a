#include "gui/forecourt_area.h"

#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>

namespace vantor::gui {

TForecourtArea::TForecourtArea(QWidget* parent) : QWidget(parent) {}

void TForecourtArea::AddPanel(int fp, QWidget* panel) {
  panels_.at(static_cast<std::size_t>(fp - 1)) = panel;
  panel->setGeometry(PanelRect(size(), grid_, fp));
}

void TForecourtArea::SetGrid(PanelGrid grid) {
  grid_ = grid;
  PlacePanels();
}

void TForecourtArea::PlacePanels() {
  // A point beyond the grid is not configured; its hidden panel gets no room.
  for (std::size_t i = 0; i < panels_.size(); ++i)
    if (panels_[i]) panels_[i]->setGeometry(PanelRect(size(), grid_, static_cast<int>(i) + 1));
}

void TForecourtArea::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlacePanels();
}

// Asphalt, with a faint lane marking in the room below the panels when there is some.
void TForecourtArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x38, 0x3d, 0x46));
  g.setColorAt(1, QColor(0x22, 0x25, 0x2b));
  p.fillRect(rect(), g);
  const int below = height() - 1 - PanelRect(size(), grid_, (grid_.rows - 1) * 5 + 1).bottom();
  if (below < 12) return;
  const qreal y = height() - below / 2.0;
  QPen lane(QColor(0xff, 0xc8, 0x20, 90), 3);
  lane.setDashPattern({8, 6});
  p.setPen(lane);
  p.drawLine(QPointF(8, y), QPointF(width() - 8, y));
}

}  // namespace vantor::gui
