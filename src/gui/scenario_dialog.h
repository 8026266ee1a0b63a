#pragma once
// Emulator -> Run scenario: a scenario file chosen and run on the forecourt, each step
// ticking off as it passes, the failing step in red with its reason, a prompt of the
// scenario shown with a Confirm button. A run started elsewhere (the API, the web
// console) is followed the same way.
#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace vantor::scenario {
class Scenarios;
}

namespace vantor::gui {

class TdlgScenario : public QDialog {
  Q_OBJECT

 public:
  TdlgScenario(scenario::Scenarios& scenarios, QWidget* parent = nullptr);

  // Reads the file and runs it; a bad file is said in the status line and runs nothing.
  void RunFile(const QString& path);
  QListWidget* steps() const { return steps_; }
  QLabel* status() const { return status_; }
  QLabel* prompt() const { return prompt_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* stopButton() const { return stop_; }
  int shown() const { return id_; }

 private:
  void Refresh();

  scenario::Scenarios& scenarios_;
  int id_ = 0;  // the run shown
  QString promptText_;
  QListWidget* steps_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* prompt_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace vantor::gui
