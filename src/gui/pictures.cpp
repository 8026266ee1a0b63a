/*
 * Picture labels that report mouse events as signals, and a drop target that takes dragged
 * nozzles. Enter, move and drop all go through Accepts, which decodes the payload and lets the
 * receiver of dragOver decide.
 */
#include "gui/pictures.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace vantor::gui {

TPicture::TPicture(int fp, int nozzle, QWidget* parent) : QLabel(parent), fp_(fp), nozzle_(nozzle) {
  setAlignment(Qt::AlignCenter);
  // The artwork is drawn larger than it is shown; it is scaled (smoothly) to the place the
  // panel gives the picture.
  setScaledContents(true);
}

void TPicture::mousePressEvent(QMouseEvent* e) {
  e->accept();
  Q_EMIT pressed(this, e->button());
}

void TPicture::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // Qt sends the release to the label that was pressed, even outside it; letting go there emits
  // neither released nor clicked.
  if (!rect().contains(e->position().toPoint())) return;
  Q_EMIT released(this);
  Q_EMIT clicked(this);
}

void TPicture::mouseMoveEvent(QMouseEvent* e) {
  QLabel::mouseMoveEvent(e);
  Q_EMIT hovered(this, e->modifiers());
}

void TPicture::enterEvent(QEnterEvent* e) {
  QLabel::enterEvent(e);
  Q_EMIT hovered(this, e->modifiers());
}

TDropTarget::TDropTarget(int fp, QWidget* parent) : TPicture(fp, 0, parent) { setAcceptDrops(true); }

bool TDropTarget::Accepts(const QMimeData* mime, int* nozzleFp, int* nozzle) {
  if (!mime || !mime->hasFormat(QLatin1String(kNozzleMime))) return false;
  // The payload is the point and the nozzle as decimal text: "3,2" is nozzle 2 of point 3.
  const QList<QByteArray> parts = mime->data(QLatin1String(kNozzleMime)).split(',');
  if (parts.size() != 2) return false;
  bool ok1 = false, ok2 = false;
  *nozzleFp = parts[0].toInt(&ok1);
  *nozzle = parts[1].toInt(&ok2);
  if (!ok1 || !ok2 || *nozzle < 1 || *nozzle > 5) return false;
  bool accept = false;
  // The answer is read as soon as the signal returns, so the receiver must be connected directly;
  // with none, the drop is refused.
  Q_EMIT dragOver(this, *nozzleFp, accept);
  return accept;
}

void TDropTarget::dragEnterEvent(QDragEnterEvent* e) {
  int nfp = 0, n = 0;
  if (Accepts(e->mimeData(), &nfp, &n))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TDropTarget::dragMoveEvent(QDragMoveEvent* e) {
  int nfp = 0, n = 0;
  if (Accepts(e->mimeData(), &nfp, &n))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TDropTarget::dropEvent(QDropEvent* e) {
  int nfp = 0, n = 0;
  // Asked again, since the point's state may have changed after the last move.
  if (!Accepts(e->mimeData(), &nfp, &n)) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  Q_EMIT dropped(this, nfp, n);
}

}  // namespace vantor::gui
