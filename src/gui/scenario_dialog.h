#pragma once
// Emulator -> Run scenario: a scenario file chosen and run on the forecourt, each step
// ticking off as it passes, the failing step in red with its reason. The pending prompt
// is shown with its action until it is answered: Confirm (or Answer with the value an ask
// wants, typed in) and Fail (with a reason) beside it. A run started elsewhere (the API,
// the web console) is followed the same way. While it is open the dialog counts as a
// listener of the prompts.
#include <QDialog>

class QLabel;
class QLineEdit;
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
  ~TdlgScenario() override;

  // Reads the file and runs it; a bad file is said in the status line and runs nothing.
  void RunFile(const QString& path);
  QListWidget* steps() const { return steps_; }
  QLabel* status() const { return status_; }
  QLabel* prompt() const { return prompt_; }
  QLineEdit* answerField() const { return answer_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* failButton() const { return fail_; }
  QPushButton* stopButton() const { return stop_; }
  int shown() const { return id_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void Refresh();
  // Answers the pending prompt that waits: confirmed (or the value typed in), or failed
  // with the reason typed in.
  void Answer(bool ok);

  scenario::Scenarios& scenarios_;
  int id_ = 0;  // the run shown
  bool listening_ = false;
  QListWidget* steps_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* prompt_ = nullptr;
  QLineEdit* answer_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* fail_ = nullptr;
};

}  // namespace vantor::gui
