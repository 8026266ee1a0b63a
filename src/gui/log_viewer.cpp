/*
 * Shows the end of a text file and keeps up with it by polling. A timer calls Follow, which
 * reopens the file by its path, reads from offset_ to the current end and appends the complete
 * lines.
 */
#include "gui/log_viewer.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vantor::gui {

TLogViewer::TLogViewer(QString path, QWidget* parent) : QDialog(parent), path_(std::move(path)) {
  setObjectName(QStringLiteral("logViewer"));
  setWindowTitle(QFileInfo(path_).fileName());
  setModal(false);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("logText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Bounds the memory of a long session: beyond 20000 lines the oldest ones drop out of the view.
  text_->setMaximumBlockCount(20000);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(text_);
  resize(760, 420);
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Follow(); });
  poll_.start();
  Follow();
}

void TLogViewer::Follow() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  const qint64 size = file.size();
  if (offset_ < 0 || size < offset_) {
    text_->clear();
    // Starts at most 256 KiB before the end: a file of 300000 bytes starts at 37856, one of 1000
    // bytes at 0. The first line shown may therefore be cut.
    offset_ = std::max<qint64>(0, size - kInitialTail);
  }
  if (size == offset_ || !file.seek(offset_)) return;
  QByteArray bytes = file.read(size - offset_);
  // Only whole lines; a line still being written is shown at the next look.
  const qsizetype end = bytes.lastIndexOf('\n');
  if (end < 0) return;
  bytes.truncate(end);
  // Steps past the newline too, while the text drops it because appendPlainText starts a new
  // paragraph itself. For "a\nb\nc" end is 3: "a\nb" is shown, the offset grows by 4, and "c"
  // waits.
  offset_ += end + 1;
  QScrollBar* bar = text_->verticalScrollBar();
  // Measured before the append, which moves the maximum. A reader who has scrolled up is not
  // pulled back to the end.
  const bool atEnd = bar->value() == bar->maximum();
  text_->appendPlainText(QString::fromLocal8Bit(bytes));
  if (atEnd) bar->setValue(bar->maximum());
}

}  // namespace vantor::gui
