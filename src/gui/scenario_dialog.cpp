/*
 * Lets the user start a scenario from a file, follow its steps, confirm its prompts and stop it.
 * The dialog keeps little of its own: the id of the run it follows and the last prompt text.
 * Commands go out to the scenarios object with that id, and its signals lead back to Refresh,
 * which looks the run up again and redraws everything from it.
 */
#include "gui/scenario_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "scenario/scenarios.h"

namespace vantor::gui {
namespace {

// The marks are converted to QString as UTF-8 where the step texts are built. The return after the
// switch is reached only by a value outside the listed ones.
const char* Mark(scenario::StepStatus s) {
  switch (s) {
    case scenario::StepStatus::Passed: return "\u2713";
    case scenario::StepStatus::Failed: return "\u2717";
    case scenario::StepStatus::Running: return "\u25BA";
    case scenario::StepStatus::Skipped: return "\u2013";
    case scenario::StepStatus::Pending: return "\u00B7";
  }
  return "";
}

}  // namespace

TdlgScenario::TdlgScenario(scenario::Scenarios& scenarios, QWidget* parent) : QDialog(parent), scenarios_(scenarios) {
  setObjectName(QStringLiteral("dlgScenario"));
  setWindowTitle(QStringLiteral("Run scenario"));
  resize(640, 420);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  open_ = new QPushButton(QStringLiteral("Open and run ..."), this);
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  buttons->addWidget(open_);
  buttons->addWidget(stop_);
  buttons->addStretch();
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  layout->addWidget(status_);
  auto* promptRow = new QHBoxLayout;
  prompt_ = new QLabel(this);
  prompt_->setWordWrap(true);
  prompt_->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; padding: 4px; }"));
  confirm_ = new QPushButton(QStringLiteral("Confirm"), this);
  promptRow->addWidget(prompt_, 1);
  promptRow->addWidget(confirm_);
  layout->addLayout(promptRow);
  steps_ = new QListWidget(this);
  steps_->setWordWrap(true);
  layout->addWidget(steps_, 1);

  connect(open_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Run scenario"), {},
                                                      QStringLiteral("Scenarios (*.yaml *.yml *.json)"));
    if (!path.isEmpty()) RunFile(path);
  });
  connect(stop_, &QPushButton::clicked, this, [this] { scenarios_.Stop(id_); });
  connect(confirm_, &QPushButton::clicked, this, [this] { scenarios_.Confirm(id_); });
  // A started event from any source makes the dialog follow that run and drops the old prompt. The
  // id is taken first, so the prompt test below already compares with the new run.
  connect(&scenarios_, &scenario::Scenarios::event, this, [this](const QJsonObject& e) {
    if (e["event"] == "started") {
      id_ = e["run"].toInt();
      promptText_.clear();
    }
    if (e["run"].toInt() == id_ && e["event"] == "prompt") {
      promptText_ = e["text"].toString();
      Refresh();
    }
  });
  connect(&scenarios_, &scenario::Scenarios::changed, this, [this](int id) {
    if (id == id_) Refresh();
  });
  // The signals report only what happens from here on, so a run already under way has to be looked
  // up.
  if (const scenario::Runner* running = scenarios_.running()) id_ = running->id();
  Refresh();
}

void TdlgScenario::RunFile(const QString& path) {
  const scenario::Loaded loaded = scenario::LoadFile(path.toStdString(), scenarios_.checkers());
  // A file that does not load ends here, before Start, so a run in progress is not touched. The
  // message stays until the next Refresh writes the status again.
  if (!loaded.scenario) {
    status_->setText(QString::fromStdString(loaded.error));
    status_->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    return;
  }
  const int id = scenarios_.Start(*loaded.scenario);
  // An id of 0 means nothing was started; id_ is left alone and the dialog keeps following its
  // present run.
  if (id == 0) {
    status_->setText(QStringLiteral("Another scenario is running; stop it first."));
    return;
  }
  id_ = id;
  Refresh();
}

void TdlgScenario::Refresh() {
  // Find may yield null even for a nonzero id; that is treated like having no run at all.
  const scenario::Runner* run = id_ ? scenarios_.Find(id_) : nullptr;
  stop_->setEnabled(run && !run->result().done);
  const bool waits = run && !run->result().done && run->waitingPrompt() != 0;
  confirm_->setVisible(waits);
  prompt_->setText(promptText_);
  prompt_->setVisible(!promptText_.isEmpty());
  // Emptied before the early return, so no steps of a former run remain when there is none to
  // show. A full rebuild also means that selection is not kept between refreshes.
  steps_->clear();
  if (!run) {
    status_->setText(QStringLiteral("No scenario has run yet."));
    status_->setStyleSheet({});
    return;
  }
  const scenario::Result& r = run->result();
  const QString name = QString::fromStdString(run->scenario().name);
  // The order of the tests matters: the outcome is read only once the run is done, and a stopped
  // run counts as not passed, so it is told apart from a failure last.
  status_->setText(!r.done    ? name + QStringLiteral(": running")
                   : r.passed ? name + QStringLiteral(": passed")
                              : name + QStringLiteral(": ") +
                                    (r.stopped ? QStringLiteral("stopped")
                                               : QStringLiteral("failed: ") + QString::fromStdString(r.failure)));
  status_->setStyleSheet(r.done && !r.passed ? QStringLiteral("QLabel { color: #c00000; }") : QString());
  for (const scenario::Step* s : run->scenario().all) {
    const scenario::StepStatus st = run->status(s->index);
    QString text = QString("%1 %2: %3").arg(Mark(st)).arg(s->place.line).arg(QString::fromStdString(s->text));
    if (st == scenario::StepStatus::Failed) text += "\n    " + QString::fromStdString(run->reason(s->index));
    // Passing the list as parent appends the item and gives the list ownership; clear() deletes it
    // on the next refresh.
    auto* item = new QListWidgetItem(text, steps_);
    if (st == scenario::StepStatus::Failed) item->setForeground(QColor(0xc0, 0, 0));
    if (st == scenario::StepStatus::Passed) item->setForeground(QColor(0, 0x80, 0));
    // A running step matches none of these tests and keeps the list's normal colour.
    if (st == scenario::StepStatus::Pending || st == scenario::StepStatus::Skipped) item->setForeground(Qt::gray);
  }
}

}  // namespace vantor::gui
