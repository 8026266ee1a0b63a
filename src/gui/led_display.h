#pragma once
// The seven-segment display of a fuelling point's amount, volume and unit price.
#include <QColor>
#include <QString>
#include <QWidget>

namespace vantor::gui {

// The colours of the segments: lit ones navy, unlit ones the background a little lighter,
// faint enough never to make a figure hard to read.
QColor LitSegmentColour();
QColor UnlitSegmentColour(const QColor& background);

// Seven-segment display: navy lit segments over faint unlit ones, on a background that
// follows the point's main state; the text is right-aligned, and a caption ("Amount")
// says at the left what the figure is.
class TLedDisplay : public QWidget {
  Q_OBJECT

 public:
  explicit TLedDisplay(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setBackground(const QColor& colour);
  QColor background() const { return background_; }
  void setCaption(const QString& caption);
  const QString& caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QString caption_;
  QColor background_;
};

}  // namespace vantor::gui
