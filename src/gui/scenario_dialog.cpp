/*
 * Drives the dialog that starts a scenario and follows its steps. The constructor, RunFile and the
 * started event each set id_, and Refresh looks that run up and redraws the status line, the
 * prompt row and the step list from it. Signals of scenarios_ trigger the redraws, so the runner
 * holds the state and the widgets only mirror it. Replies go the other way: Answer finds a waiting
 * prompt of the run and passes the reply to scenarios_.
 */
#include "gui/scenario_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "scenario/scenarios.h"

namespace vantor::gui {
namespace {

// The marks become QStrings through a const char* conversion that reads UTF-8, so the literals
// must be compiled as UTF-8. The last return serves a value outside the enumerators.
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

// An action or an ask in a line: "preset: fp 2, volume 10.00".
QString Fields(const QJsonObject& o, const char* head) {
  QStringList parts;
  // QJsonObject iterates in key order, so the parts come out sorted by key: {"do": "preset",
  // "volume": "10.00", "fp": 2} gives "preset: fp 2, volume 10.00".
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (it.key() == QLatin1String(head)) continue;
    const QJsonValue v = it.value();
    // A string is shown as it was written, which keeps the zeros of "10.00"; a number goes through
    // a double, so 10.00 would show as 10.
    parts << it.key() + " " + (v.isString() ? v.toString() : QString::number(v.toDouble()));
  }
  return o[head].toString() + (parts.isEmpty() ? QString() : ": " + parts.join(", "));
}

// The prompt as it is shown: its text, what it asks the POS to do, what it asks for.
QString PromptText(const QJsonObject& e) {
  QString text = e["text"].toString();
  if (e.contains("action")) text += "\nAction: " + Fields(e["action"].toObject(), "do");
  if (e.contains("ask")) text += "\nAsks for: " + Fields(e["ask"].toObject(), "what");
  return text;
}

}  // namespace

// The signals are connected and a run already under way is taken up before the first Refresh, so a
// dialog opened in the middle of a run shows it at once.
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
  answer_ = new QLineEdit(this);
  answer_->setObjectName(QStringLiteral("edtAnswer"));
  confirm_ = new QPushButton(QStringLiteral("Confirm"), this);
  fail_ = new QPushButton(QStringLiteral("Fail"), this);
  fail_->setToolTip(QStringLiteral("Answer no: the step fails with the reason typed in"));
  promptRow->addWidget(prompt_, 1);
  promptRow->addWidget(answer_);
  promptRow->addWidget(confirm_);
  promptRow->addWidget(fail_);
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
  connect(confirm_, &QPushButton::clicked, this, [this] { Answer(true); });
  connect(fail_, &QPushButton::clicked, this, [this] { Answer(false); });
  connect(answer_, &QLineEdit::returnPressed, this, [this] { Answer(true); });
  connect(&scenarios_, &scenario::Scenarios::event, this, [this](const QJsonObject& e) {
    // A started event moves the dialog to the new run before the test below, which then drops the
    // events of the other runs.
    if (e["event"] == "started") id_ = e["run"].toInt();
    if (e["run"].toInt() != id_) return;
    if (e["event"] == "prompt" || e["event"] == "promptClosed") {
      // Text typed for one prompt must not be sent as the answer to the next.
      answer_->clear();
      Refresh();
    }
  });
  connect(&scenarios_, &scenario::Scenarios::changed, this, [this](int id) {
    if (id == id_) Refresh();
  });
  if (const scenario::Runner* running = scenarios_.running()) id_ = running->id();
  Refresh();
}

// Once this destructor has ended, a hide during the base class's destruction no longer reaches
// hideEvent here, so a dialog destroyed while open gives up its listener now.
TdlgScenario::~TdlgScenario() {
  if (listening_) scenarios_.RemovePromptListener();
}

void TdlgScenario::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Show events can come again without a hide handled here in between; the flag keeps it to one
  // listener per dialog, so that adding and removing stay paired.
  if (!listening_) scenarios_.AddPromptListener();
  listening_ = true;
}

void TdlgScenario::hideEvent(QHideEvent* e) {
  if (listening_) scenarios_.RemovePromptListener();
  listening_ = false;
  QDialog::hideEvent(e);
}

// Replies to the first pending prompt that waits. Without a run, or with one that is done, it does
// nothing.
void TdlgScenario::Answer(bool ok) {
  const scenario::Runner* run = id_ ? scenarios_.Find(id_) : nullptr;
  if (!run || run->result().done) return;
  for (const scenario::PendingPrompt& p : run->pendingPrompts()) {
    if (!p.waits) continue;
    scenario::PromptAnswer a;
    a.ok = ok;
    const QString typed = answer_->text().trimmed();
    if (ok && p.event.contains("ask")) {
      // An ask cannot be confirmed without a value: nothing is sent, and the prompt goes on
      // waiting. Spaces alone count as empty.
      if (typed.isEmpty()) {
        status_->setText(QStringLiteral("Type the value the prompt asks for, then Answer."));
        return;
      }
      a.value = typed;
    } else if (!ok) {
      // A refusal carries a reason even when none was typed, since the failed step shows it in the
      // list.
      a.reason = typed.isEmpty() ? std::string("failed from the window") : typed.toStdString();
    }
    const emulator::Outcome o = scenarios_.Answer(id_, p.id, a);
    // A refused answer leaves its reason in the status line until the next Refresh writes over it.
    if (!o.ok()) status_->setText(QString::fromStdString(o.reason()));
    return;
  }
}

// Loads, then starts. When either fails, id_ stays as it was, so the dialog keeps following the
// run it showed before.
void TdlgScenario::RunFile(const QString& path) {
  const scenario::Loaded loaded = scenario::LoadFile(path.toStdString(), scenarios_.checkers());
  if (!loaded.scenario) {
    status_->setText(QString::fromStdString(loaded.error));
    status_->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    return;
  }
  const int id = scenarios_.Start(*loaded.scenario);
  // Zero is no run: id_ holds it before the first run, and Refresh and Answer then skip the
  // lookup.
  if (id == 0) {
    status_->setText(QStringLiteral("Another scenario is running; stop it first."));
    return;
  }
  id_ = id;
  Refresh();
}

// Redraws everything from the runner and keeps nothing from the last call, so it may be called at
// any time and any number of times.
void TdlgScenario::Refresh() {
  const scenario::Runner* run = id_ ? scenarios_.Find(id_) : nullptr;
  stop_->setEnabled(run && !run->result().done);
  // The prompt pending: the one that waits for an answer, else the latest.
  const scenario::PendingPrompt* shown = nullptr;
  // shown points into this vector, so it has to live, unchanged, until the prompt row is filled.
  std::vector<scenario::PendingPrompt> pending;
  if (run && !run->result().done) pending = run->pendingPrompts();
  // A waiting prompt replaces the one chosen before it; one that does not wait is taken only while
  // none is chosen. Of A (not waiting), B (waiting) and C (not waiting), B is shown.
  for (const scenario::PendingPrompt& p : pending)
    if (!shown || p.waits) shown = &p;
  const bool waits = shown && shown->waits;
  const bool asks = waits && shown->event.contains("ask");
  prompt_->setText(shown ? PromptText(shown->event) : QString());
  prompt_->setVisible(shown != nullptr);
  confirm_->setText(asks ? QStringLiteral("Answer") : QStringLiteral("Confirm"));
  confirm_->setVisible(waits);
  fail_->setVisible(waits);
  answer_->setVisible(waits);
  // The one field serves both buttons: the value for Answer, the reason for Fail.
  answer_->setPlaceholderText(asks ? QStringLiteral("the value asked for") : QStringLiteral("why it fails"));
  steps_->clear();
  if (!run) {
    status_->setText(QStringLiteral("No scenario has run yet."));
    status_->setStyleSheet({});
    return;
  }
  const scenario::Result& r = run->result();
  const QString name = QString::fromStdString(run->scenario().name);
  // The order of the tests matters: done comes first, as the outcome counts only then, and stopped
  // is told apart from failed only when the run did not pass.
  status_->setText(!r.done    ? name + QStringLiteral(": running")
                   : r.passed ? name + QStringLiteral(": passed")
                              : name + QStringLiteral(": ") +
                                    (r.stopped ? QStringLiteral("stopped")
                                               : QStringLiteral("failed: ") + QString::fromStdString(r.failure)));
  status_->setStyleSheet(r.done && !r.passed ? QStringLiteral("QLabel { color: #c00000; }") : QString());
  for (const scenario::Step* s : run->scenario().all) {
    const scenario::StepStatus st = run->status(s->index);
    // A step of an included file says which.
    const QString where =
        s->file.empty()
            ? QString::number(s->place.line)
            : QString("%1:%2").arg(QFileInfo(QString::fromStdString(s->file)).fileName()).arg(s->place.line);
    QString text = QString("%1 %2: %3").arg(Mark(st)).arg(where).arg(QString::fromStdString(s->text));
    if (st == scenario::StepStatus::Failed) text += "\n    " + QString::fromStdString(run->reason(s->index));
    // Giving the list as parent appends the item to it and hands over ownership, so clear() above
    // deletes it on the next redraw.
    auto* item = new QListWidgetItem(text, steps_);
    if (st == scenario::StepStatus::Failed) item->setForeground(QColor(0xc0, 0, 0));
    if (st == scenario::StepStatus::Passed) item->setForeground(QColor(0, 0x80, 0));
    // A running step keeps the default colour, which sets it apart from the grey ones still to
    // come.
    if (st == scenario::StepStatus::Pending || st == scenario::StepStatus::Skipped) item->setForeground(Qt::gray);
  }
}

}  // namespace vantor::gui
