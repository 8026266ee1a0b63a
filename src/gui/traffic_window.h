#pragma once
// The "Traffic" window: the frames that pass the protocol server as a live table (time,
// channel, client, direction, name, summary), every field and the hex of the selected
// frame, filters by channel, fuelling point, client and text, pause, clear and saving
// what is shown. It takes frames from the feed only while it is open.
#include <QWidget>
#include <functional>

#include "inspector/traffic_frame.h"
#include "inspector/traffic_model.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QSplitter;
class QTableView;

namespace vantor::gui {

class TrafficWindow : public QWidget {
  Q_OBJECT

 public:
  // decimals gives the decimal places of the forecourt configuration for decoding.
  TrafficWindow(inspector::TrafficFeed feed, std::function<wire::DecimalPlaces()> decimals, QWidget* parent = nullptr);
  ~TrafficWindow() override;

  inspector::TrafficModel& model() { return model_; }
  bool subscribed() const { return static_cast<bool>(unsubscribe_); }

  QTableView* table() const { return table_; }
  QPlainTextEdit* details() const { return details_; }
  // Between the table and the detail pane: the user moves it to enlarge either.
  QSplitter* splitter() const { return split_; }
  QComboBox* channelFilter() const { return channel_; }
  QSpinBox* fpFilter() const { return fp_; }
  QLineEdit* clientFilter() const { return client_; }
  QLineEdit* textFilter() const { return text_; }
  QAction* pauseAction() const { return pause_; }
  QAction* clearAction() const { return clear_; }
  QAction* saveAction() const { return save_; }
  QLabel* statusLabel() const { return status_; }

  // Writes the shown rows to a text file, one line per frame; false when it cannot.
  bool SaveShown(const QString& path);
  // Asks where to save; an empty answer cancels. Tests replace it.
  std::function<QString()> askSavePath;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void Subscribe();
  void Unsubscribe();
  void ApplyFilter();
  void ShowDetails();
  void ShowCounts();
  void SaveExecute();

  inspector::TrafficFeed feed_;
  inspector::TrafficUnsubscribe unsubscribe_;
  inspector::TrafficModel model_;
  QTableView* table_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QSplitter* split_ = nullptr;
  QComboBox* channel_ = nullptr;
  QSpinBox* fp_ = nullptr;
  QLineEdit* client_ = nullptr;
  QLineEdit* text_ = nullptr;
  QAction* pause_ = nullptr;
  QAction* clear_ = nullptr;
  QAction* save_ = nullptr;
  QLabel* status_ = nullptr;
  QString saveNote_;       // the outcome of the last save, shown with the counts
  bool followEnd_ = true;  // the table was scrolled to its end before rows came in
};

}  // namespace vantor::gui
