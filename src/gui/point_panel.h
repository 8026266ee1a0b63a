#pragma once
// The panel of one fuelling point: the panel itself, which places its controls in its own
// coordinates and scales them with its size, the point's number, the name of its state,
// the grade labels of its nozzles, and the set of controls the window keeps for each point.
#include <QColor>
#include <QRectF>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <array>
#include <utility>
#include <vector>

#include "gui/led_display.h"
#include "gui/panel_info.h"
#include "gui/pictures.h"

namespace vantor::gui {

// Where the controls of a panel stand, in the panel's own coordinates (a panel of 240 x
// 224 at scale 1, kPanelDesign): the number and the state along the top, the amount,
// volume and price displays below them with the drop target or stop control and the flow
// slider beside them, two lines of what the POS made of the point (its preset, its sale
// and the lock on it, the POS connected, the findings about it), and the bay of five
// hoses with their nozzles and grade labels.
namespace places {
inline constexpr QRectF kNumber{8, 3, 92, 24};
inline constexpr QRectF kState{100, 6, 134, 19};
inline constexpr QRectF kMoney{6, 31, 142, 24};
inline constexpr QRectF kLitres{6, 57, 142, 24};
inline constexpr QRectF kPrice{6, 83, 142, 24};
inline constexpr QRectF kDrop{152, 31, 84, 43};
inline constexpr QRectF kStop{152, 31, 84, 43};
// The slider where it is shown, and above the panel, out of view, where it waits.
inline constexpr QRectF kSliderShown{150, 82, 88, 24};
inline constexpr QRectF kSliderHidden{150, -60, 88, 24};
inline constexpr QRectF kInfo{8, 109, 226, 23};
inline constexpr qreal kBayTop = 133;
QRectF Hose(int n);  // n = 1..5
QRectF Nozzle(int n);
QRectF Label(int n);
}  // namespace places

// The fuelling-point number, "FP 7": bold and light on the panel, with a dark shadow; its
// size follows the panel's.
class TPointNumber : public QWidget {
  Q_OBJECT

 public:
  TPointNumber(int fp, QWidget* parent);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int fp_;
};

// The name of the point's main state, on a tag in the state's colour, so that the state is
// read and not only told by colour.
class TStateLabel : public QWidget {
  Q_OBJECT

 public:
  explicit TStateLabel(QWidget* parent = nullptr);
  void setState(const QString& name, const QColor& colour);
  const QString& text() const { return text_; }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor colour_;
};

// A grade name written bottom to top on a small coloured tag.
class TGradeLabel : public QWidget {
  Q_OBJECT

 public:
  explicit TGradeLabel(QWidget* parent = nullptr);
  void setText(const QString& text, int gradeId);
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  int gradeId_ = 0;
};

// The panel of one fuelling point, blue fading to navy. It keeps the place of each of its
// controls in its own coordinates and scales them all with its width.
class TFpPanel : public QWidget {
  Q_OBJECT

 public:
  TFpPanel(int fp, QWidget* parent);
  // Puts a control at a place of places (or moves it there), scaled to the panel's size.
  void Place(QWidget* control, const QRectF& place);
  // The panel's width over its width at scale 1.
  qreal scale() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QRect Scaled(const QRectF& place) const;

  std::vector<std::pair<QWidget*, QRectF>> places_;
};

// The controls of one fuelling point.
struct TFpControls {
  TFpPanel* panel = nullptr;
  TLedDisplay* money = nullptr;   // fkM
  TLedDisplay* litres = nullptr;  // fkL
  TLedDisplay* price = nullptr;   // fkP
  TPointNumber* number = nullptr;
  TStateLabel* state = nullptr;
  TDropTarget* drop = nullptr;
  TPicture* stop = nullptr;
  QSlider* speed = nullptr;
  TPanelInfo* info = nullptr;
  std::array<TPicture*, 5> hose{};
  std::array<TGradeLabel*, 5> label{};
  std::array<TPicture*, 5> nozzle{};
};

}  // namespace vantor::gui
