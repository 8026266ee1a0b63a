/*
 * Lists the findings of the emulator's checks and shows the journal entries of the selected one. A
 * row carries only its text and the finding's id; Selected looks that id up again at each use, so
 * no pointer into the checks is kept between events. A change of the findings runs Refresh, which
 * rebuilds the list and restores the selection by id. A change of row runs ShowSelected, which
 * fills the text and enables the traffic button.
 */
#include "gui/findings_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "emulator/emulator.h"
#include "journal/query.h"

namespace vantor::gui {

QString FindingLine(const checks::Finding& f) {
  // Code and severity go into one arg() call, which fills %2 and %3 together, so a percent sign in
  // the code is not taken for a placeholder.
  QString line = QString("#%1 %2 (%3)")
                     .arg(f.id)
                     .arg(QString::fromStdString(f.code), QString::fromUtf8(checks::SeverityName(f.severity).data()));
  // An empty client and a negative point are left out of the line; point 0 would still be printed.
  if (!f.client.empty()) line += " " + QString::fromStdString(f.client);
  if (f.fp >= 0) line += QString(" fp %1").arg(f.fp);
  return line + ": " + QString::fromStdString(f.detail);
}

TdlgFindings::TdlgFindings(emulator::Emulator& emulator, std::function<void(const QString&, int)> showInTraffic,
                           QWidget* parent)
    : QDialog(parent), emulator_(emulator), showInTraffic_(std::move(showInTraffic)) {
  setObjectName(QStringLiteral("dlgFindings"));
  setWindowTitle(QStringLiteral("Findings: what the POS did wrong"));
  resize(760, 460);
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  layout->addWidget(summary_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lstFindings"));
  layout->addWidget(list_, 2);
  entries_ = new QPlainTextEdit(this);
  entries_->setObjectName(QStringLiteral("txtFindingEntries"));
  entries_->setReadOnly(true);
  entries_->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(entries_, 1);
  auto* buttons = new QHBoxLayout;
  traffic_ = new QPushButton(QStringLiteral("Show in Traffic"), this);
  traffic_->setEnabled(false);
  auto* clear = new QPushButton(QStringLiteral("Forget all"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  buttons->addWidget(traffic_);
  buttons->addStretch();
  buttons->addWidget(clear);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(list_, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
  connect(traffic_, &QPushButton::clicked, this, [this] {
    if (const checks::Finding* f = Selected()) showInTraffic_(QString::fromStdString(f->client), f->fp);
  });
  // The list is not touched here; it follows through findingsChanged.
  connect(clear, &QPushButton::clicked, this, [this] { emulator_.ClearFindings(); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(&emulator_.bench(), &emulator::TestBench::findingsChanged, this, [this] { Refresh(); });
  Refresh();
}

void TdlgFindings::Refresh() {
  // Taken before the list is cleared, since clearing loses the current item; 0 stands for no
  // selection.
  const int selectedId = Selected() ? Selected()->id : 0;
  const auto& findings = emulator_.checks().findings();
  list_->clear();
  int row = -1;
  // Walks from the back, so findings 1, 2, 3 fill rows 0 to 2 as 3, 2, 1; if 2 was selected, row
  // becomes 1.
  for (auto it = findings.rbegin(); it != findings.rend(); ++it) {
    auto* item = new QListWidgetItem(FindingLine(*it), list_);
    item->setData(Qt::UserRole, it->id);
    if (it->id == selectedId) row = list_->count() - 1;
  }
  summary_->setText(findings.empty() ? QStringLiteral("No findings: the POS has done nothing wrong so far.")
                                     : QString("%1 findings, newest first").arg(findings.size()));
  if (row >= 0) list_->setCurrentRow(row);
  // Called directly because no row signal comes when nothing was selected before, as at the first
  // fill from the constructor.
  ShowSelected();
}

// The pointer leads into the checks' own findings, so use it at once and do not store it. Null
// means no current row, or an id the checks no longer hold.
const checks::Finding* TdlgFindings::Selected() const {
  const QListWidgetItem* item = list_->currentItem();
  if (!item) return nullptr;
  const int id = item->data(Qt::UserRole).toInt();
  for (const checks::Finding& f : emulator_.checks().findings())
    if (f.id == id) return &f;
  return nullptr;
}

void TdlgFindings::ShowSelected() {
  const checks::Finding* f = Selected();
  traffic_->setEnabled(f != nullptr);
  if (!f) {
    entries_->clear();
    return;
  }
  // The finding's frames as the journal keeps them (those already gone are said so).
  const journal::Journal& j = emulator_.journal();
  QString text;
  for (const std::uint64_t seq : f->entries) {
    // The index alone proves nothing: it may lie past the end or at another entry, so the sequence
    // number is compared too.
    const std::size_t i = j.IndexOf(seq);
    if (i >= j.size() || j.at(i).seq != seq) {
      text += QString("#%1 (no longer in the journal)\n").arg(seq);
      continue;
    }
    std::string fields;
    journal::AppendFieldsJson(fields, j.at(i));
    text += QString::fromStdString(journal::Describe(j.at(i)) + " " + fields) + "\n";
  }
  entries_->setPlainText(text.isEmpty() ? QStringLiteral("(no frames)") : text);
}

}  // namespace vantor::gui
