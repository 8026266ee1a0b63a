#pragma once
// A small read-only window on a log file that follows its end, for desktops that have no
// program to open the file with.
#include <QDialog>
#include <QString>
#include <QTimer>

class QPlainTextEdit;

namespace vantor::gui {

class TLogViewer : public QDialog {
  Q_OBJECT

 public:
  // How much of the end of the file is shown at first, and how often it is looked at.
  static constexpr qint64 kInitialTail = 256 * 1024;
  static constexpr int kPollMs = 500;

  TLogViewer(QString path, QWidget* parent);
  QPlainTextEdit* text() const { return text_; }
  // Appends what the file gained since the last look; starts over when the file is
  // shorter than what was read (it was rotated or cleared).
  void Follow();

 private:
  QString path_;
  QPlainTextEdit* text_;
  QTimer poll_;
  qint64 offset_ = -1;  // bytes of the file shown so far; -1 before the first look
};

}  // namespace vantor::gui
