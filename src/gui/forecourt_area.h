#pragma once
// The ground the panels of the fuelling points stand on, which places them in their grid
// and scales them with the window.
#include <QWidget>
#include <array>

#include "gui/panel_grid.h"

namespace vantor::gui {

class TForecourtArea : public QWidget {
  Q_OBJECT

 public:
  explicit TForecourtArea(QWidget* parent);
  // The panel of point fp (1..20).
  void AddPanel(int fp, QWidget* panel);
  // The grid of the configured points; the panels move to their places in it.
  void SetGrid(PanelGrid grid);
  PanelGrid grid() const { return grid_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void PlacePanels();

  std::array<QWidget*, 20> panels_{};
  PanelGrid grid_;
};

}  // namespace vantor::gui
