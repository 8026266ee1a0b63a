#pragma once
// The pictures of a fuelling point's panel that take mouse gestures: hoses, nozzles and the
// stop control, and the drop target that takes a dragged nozzle.
#include <QLabel>
#include <QWidget>

class QMimeData;

namespace vantor::gui {

// A picture that carries the fuelling point (and nozzle) it belongs to and reports
// the mouse gestures made on it.
class TPicture : public QLabel {
  Q_OBJECT

 public:
  TPicture(int fp, int nozzle, QWidget* parent);
  int fp() const { return fp_; }
  int nozzle() const { return nozzle_; }

 Q_SIGNALS:
  void pressed(TPicture* self, Qt::MouseButton button);
  void released(TPicture* self);                                  // released over the picture after a press on it
  void clicked(TPicture* self);                                   // same as released, for click-style controls
  void hovered(TPicture* self, Qt::KeyboardModifiers modifiers);  // the mouse entered or moved over it

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;

 private:
  int fp_;
  int nozzle_;
};

// The drop target of a point: accepts only a nozzle of its own point.
class TDropTarget : public TPicture {
  Q_OBJECT

 public:
  TDropTarget(int fp, QWidget* parent);

 Q_SIGNALS:
  // Asks whether a nozzle of nozzleFp may land here.
  void dragOver(TDropTarget* self, int nozzleFp, bool& accept);
  void dropped(TDropTarget* self, int nozzleFp, int nozzle);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  bool Accepts(const QMimeData* mime, int* nozzleFp, int* nozzle);
};

// The hint of a drop target: what lifts a nozzle in this window.
inline constexpr const char* kDropTargetHint =
    "Press a nozzle with the left button to lift it and prepare for fuelling";

// Mime type of a dragged nozzle: the text "fp,n".
inline constexpr const char* kNozzleMime = "application/x-vantor-nozzle";

}  // namespace vantor::gui
