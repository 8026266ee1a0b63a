/*
 * Shows the faults held by the registry and lets the user add or remove them by hand. The kind
 * chooser fills the edit line with an example object and names the fields that kind takes; the
 * edited line is then parsed and handed to the emulator, and the reason for a refusal appears
 * below it. Removal goes straight to the registry. Neither path touches the list itself: the
 * registry's changed signal rebuilds it, so changes made outside the dialog appear in the same
 * way.
 */
#include "gui/faults_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "faults/fault.h"
#include "emulator/emulator.h"
#include "faults/fault_registry.h"

namespace vantor::gui {

// Looks the kind up by exact name, case included. An unknown kind gives an empty string, which
// leaves the edit line blank.
QString ExampleFault(const QString& kind) {
  // The key of each row must equal the "kind" inside its JSON, since the key is matched against
  // the chooser's text while the JSON is what gets parsed.
  static const std::pair<const char*, const char*> kExamples[] = {
      {"delay", R"({"kind": "delay", "channel": 1, "ms": 300})"},
      {"split", R"({"kind": "split", "channel": 1, "bytes": 5, "gapMs": 20})"},
      {"corrupt", R"({"kind": "corrupt", "channel": 1, "every": 3, "what": "checksum"})"},
      {"drop", R"({"kind": "drop", "channel": 1, "every": 2})"},
      {"silent", R"({"kind": "silent", "channel": 1})"},
      {"disconnect", R"({"kind": "disconnect", "channel": 1, "when": "now"})"},
      {"refuse", R"({"kind": "refuse", "channel": 0, "seconds": 5})"},
      {"offline", R"({"kind": "offline", "fp": 1})"},
      {"error", R"({"kind": "error", "fp": 1})"},
      {"stuck", R"({"kind": "stuck", "fp": 1})"},
      {"reject", R"({"kind": "reject", "channel": 0, "times": 1, "match": {"name": "AuthorizeRequest", "fp": 1}})"},
      {"reply", R"({"kind": "reply", "channel": 1, "bodyHex": "01A40001", "match": {"name": "AuthorizeRequest"}})"},
      {"duplicate", R"({"kind": "duplicate", "channel": 1, "probability": 0.5, "seed": 1})"},
      {"reorder", R"({"kind": "reorder", "channel": 1, "times": 1})"},
      {"bandwidth", R"({"kind": "bandwidth", "channel": 1, "bytesPerS": 50, "forS": 30})"},
      {"cut", R"({"kind": "cut", "channel": 1, "bytes": 40})"},
      {"close", R"({"kind": "close", "channel": 0, "how": "orderly"})"},
      {"halfOpen", R"({"kind": "halfOpen", "channel": 1, "forS": 10})"},
      {"priceMismatch", R"({"kind": "priceMismatch", "fp": 1, "delta": 0.01})"},
  };
  for (const auto& [k, json] : kExamples)
    if (kind == k) return QString::fromUtf8(json);
  return {};
}

// Builds the hint from the field lists of the fault parser's own module, so it needs no table
// here. Required fields a and b with optional c read "Needs: a, b. May have: c."; without optional
// fields the second part is left out, and an unknown kind gives an empty text.
QString FieldsText(const QString& kind) {
  const std::optional<faults::FaultKind> k = faults::KindFromName(kind.toStdString());
  if (!k) return {};
  const faults::KindFields fields = faults::FieldsOf(*k);
  const auto join = [](const std::vector<std::string_view>& names) {
    QStringList out;
    for (std::string_view n : names) out << QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
    return out.join(QStringLiteral(", "));
  };
  QString text = QStringLiteral("Needs: ") + join(fields.required);
  if (!fields.optional.empty()) text += QStringLiteral(". May have: ") + join(fields.optional);
  return text + QLatin1Char('.');
}

TdlgFaults::TdlgFaults(emulator::Emulator& emulator, QWidget* parent)
    : QDialog(parent), emulator_(emulator), registry_(emulator.faults()) {
  setObjectName(QStringLiteral("dlgFaults"));
  setWindowTitle(QStringLiteral("Faults"));
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(new QLabel(QStringLiteral("Active faults:"), this));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lstFaults"));
  layout->addWidget(list_);
  auto* removeRow = new QHBoxLayout;
  auto* remove = new QPushButton(QStringLiteral("Remove"), this);
  remove->setObjectName(QStringLiteral("btnRemove"));
  auto* removeAll = new QPushButton(QStringLiteral("Remove all"), this);
  removeAll->setObjectName(QStringLiteral("btnRemoveAll"));
  removeRow->addWidget(remove);
  removeRow->addWidget(removeAll);
  removeRow->addStretch();
  layout->addLayout(removeRow);

  layout->addWidget(new QLabel(QStringLiteral("New fault (one JSON object):"), this));
  auto* addRow = new QHBoxLayout;
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("cbKind"));
  // The chooser is filled before its signal is connected: the first item added becomes the current
  // one, and the handler below writes to line_ and fields_, which do not exist yet. Both are then
  // created from that current kind.
  for (faults::FaultKind k : faults::AllKinds()) kind_->addItem(QString::fromUtf8(faults::KindName(k).data()));
  line_ = new QLineEdit(ExampleFault(kind_->currentText()), this);
  line_->setObjectName(QStringLiteral("edFault"));
  line_->setMinimumWidth(420);
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("btnAdd"));
  addRow->addWidget(kind_);
  addRow->addWidget(line_, 1);
  addRow->addWidget(add);
  layout->addLayout(addRow);
  fields_ = new QLabel(FieldsText(kind_->currentText()), this);
  fields_->setObjectName(QStringLiteral("lblFields"));
  fields_->setWordWrap(true);
  layout->addWidget(fields_);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("lblError"));
  error_->setStyleSheet(QStringLiteral("color: #b00000;"));
  layout->addWidget(error_);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  layout->addWidget(close, 0, Qt::AlignRight);

  // Choosing another kind replaces whatever was typed in the line, and clears an error that
  // belonged to the former text.
  connect(kind_, &QComboBox::currentTextChanged, this, [this](const QString& k) {
    line_->setText(ExampleFault(k));
    fields_->setText(FieldsText(k));
    error_->clear();
  });
  connect(add, &QPushButton::clicked, this, [this] { AddFromLine(); });
  connect(line_, &QLineEdit::returnPressed, this, [this] { AddFromLine(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(removeAll, &QPushButton::clicked, this, [this] { RemoveAll(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The list is refreshed from here after every add or removal, so AddFromLine, RemoveSelected and
  // RemoveAll need no refresh of their own. The call below fills it with the faults that were
  // active before the dialog opened.
  connect(&registry_, &faults::FaultRegistry::changed, this, [this] { Refresh(); });
  Refresh();
}

// Works in two stages: the parser rejects text that is no valid fault, then the emulator may still
// refuse a well-formed one. Each stage has its own reason to show. The line keeps its text in
// either case, so it can be corrected or added once more.
bool TdlgFaults::AddFromLine() {
  const faults::FaultParse p = faults::ParseFaultJson(line_->text().toUtf8());
  if (!p.fault) {
    error_->setText(QString::fromStdString(p.error));
    return false;
  }
  const emulator::Emulator::FaultAdded added = emulator_.AddFault(*p.fault);
  if (!added.outcome.ok()) {
    error_->setText(QString::fromStdString(added.outcome.reason()));
    return false;
  }
  error_->clear();
  return true;
}

void TdlgFaults::RemoveSelected() {
  // The id is read before Remove runs, because the registry's changed signal leads to Refresh,
  // which deletes the items. The list has Qt's default single selection, so the loop runs at most
  // once.
  for (QListWidgetItem* item : list_->selectedItems()) registry_.Remove(item->data(Qt::UserRole).toInt());
}

// Clears the registry as a whole, including faults that were added by other means than this
// dialog.
void TdlgFaults::RemoveAll() { registry_.Clear(); }

void TdlgFaults::Refresh() {
  list_->clear();
  for (const faults::Fault& f : registry_.faults()) {
    // How often it acted and when it ends, once there is something to say.
    const QJsonObject listed = registry_.Listing(f);
    QString life;
    if (listed["acted"].toInt() > 0) life += QString(", acted %1").arg(listed["acted"].toInt());
    if (listed.contains("startsAt")) life += ", starts " + listed["startsAt"].toString();
    if (listed.contains("endsAt")) life += ", ends " + listed["endsAt"].toString();
    // The two-argument arg() fills %2 and %3 in one pass, so a percent sign in the description is
    // not taken for a placeholder. Fault 4 that acted twice reads "4: description, acted 2".
    auto* item = new QListWidgetItem(
        QString("%1: %2%3").arg(f.id).arg(QString::fromStdString(faults::Describe(f)), life), list_);
    // RemoveSelected takes the id from here, not from the visible text.
    item->setData(Qt::UserRole, f.id);
    item->setToolTip(QString::fromUtf8(QJsonDocument(listed).toJson(QJsonDocument::Compact)));
  }
}

}  // namespace vantor::gui
