#pragma once
// What the POS made of a fuelling point, on its panel in two short lines: the preset in
// force, the buffered sale and the POS that holds its lock, how many POS are connected,
// and how many findings concern the point. The text is a pure function of those facts;
// the widget only paints it.
#include <QString>
#include <QWidget>
#include <string>

namespace vantor::gui {

struct PanelFacts {
  std::string presetVolume;  // the preset's figures as the displays write them; empty: none
  std::string presetAmount;
  int presetGrade = 0;  // a prepay's grade (protocol id); 0: any
  int trans = 0;        // the buffered sale; 0: none
  int lockId = 0;       // the POS holding its lock; 0: none
  int connections = 0;  // POS connections on every channel
  int findings = 0;     // findings about the point
};

struct PanelLines {
  QString first;   // the preset and the POS connected
  QString second;  // the sale and the findings
  bool operator==(const PanelLines&) const = default;
};

PanelLines PanelInfoLines(const PanelFacts& f);

class TPanelInfo : public QWidget {
  Q_OBJECT

 public:
  explicit TPanelInfo(QWidget* parent = nullptr);
  void setLines(const PanelLines& lines, bool warn);
  const PanelLines& lines() const { return lines_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PanelLines lines_;
  bool warn_ = false;  // a finding: the second line stands out
};

}  // namespace vantor::gui
