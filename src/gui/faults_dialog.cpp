#include "gui/faults_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "faults/fault.h"
#include "emulator/emulator.h"
#include "faults/fault_registry.h"

namespace vantor::gui {

QString ExampleFault(const QString& kind) {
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
  };
  for (const auto& [k, json] : kExamples)
    if (kind == k) return QString::fromUtf8(json);
  return {};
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
  for (const char* k : {"delay", "split", "corrupt", "drop", "silent", "disconnect", "refuse", "offline", "error", "stuck"})
    kind_->addItem(QString::fromUtf8(k));
  line_ = new QLineEdit(ExampleFault(kind_->currentText()), this);
  line_->setObjectName(QStringLiteral("edFault"));
  line_->setMinimumWidth(420);
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("btnAdd"));
  addRow->addWidget(kind_);
  addRow->addWidget(line_, 1);
  addRow->addWidget(add);
  layout->addLayout(addRow);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("lblError"));
  error_->setStyleSheet(QStringLiteral("color: #b00000;"));
  layout->addWidget(error_);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  layout->addWidget(close, 0, Qt::AlignRight);

  connect(kind_, &QComboBox::currentTextChanged, this, [this](const QString& k) {
    line_->setText(ExampleFault(k));
    error_->clear();
  });
  connect(add, &QPushButton::clicked, this, [this] { AddFromLine(); });
  connect(line_, &QLineEdit::returnPressed, this, [this] { AddFromLine(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(removeAll, &QPushButton::clicked, this, [this] { RemoveAll(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(&registry_, &faults::FaultRegistry::changed, this, [this] { Refresh(); });
  Refresh();
}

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
  for (QListWidgetItem* item : list_->selectedItems()) registry_.Remove(item->data(Qt::UserRole).toInt());
}

void TdlgFaults::RemoveAll() { registry_.Clear(); }

void TdlgFaults::Refresh() {
  list_->clear();
  for (const faults::Fault& f : registry_.faults()) {
    auto* item = new QListWidgetItem(QString("%1: %2").arg(f.id).arg(QString::fromStdString(faults::Describe(f))), list_);
    item->setData(Qt::UserRole, f.id);
    item->setToolTip(QString::fromUtf8(QJsonDocument(faults::FaultToJson(f)).toJson(QJsonDocument::Compact)));
  }
}

}  // namespace vantor::gui
