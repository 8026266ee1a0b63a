#pragma once
// Emulator -> Faults: the active faults, listed with their ids, how often they acted and
// when they end, and the means to add one (a kind chooser that fills in an example object,
// edited as one JSON line, and names the fields the kind takes) and to remove them. It adds through the emulator (which
// checks the fault as every front does) and follows every change made elsewhere (the control API, a one-shot fault that
// has acted).
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vantor::emulator {
class Emulator;
}
namespace vantor::faults {
class FaultRegistry;
}

namespace vantor::gui {

class TdlgFaults : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgFaults(emulator::Emulator& emulator, QWidget* parent = nullptr);

  // Adds the fault of the JSON line; on a bad line or a refused fault shows why and adds
  // nothing.
  bool AddFromLine();
  void RemoveSelected();
  void RemoveAll();

  QComboBox* kindBox() const { return kind_; }
  QLineEdit* line() const { return line_; }
  QListWidget* list() const { return list_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* fieldsLabel() const { return fields_; }

 private:
  void Refresh();

  emulator::Emulator& emulator_;
  faults::FaultRegistry& registry_;
  QComboBox* kind_ = nullptr;
  QLineEdit* line_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* fields_ = nullptr;
  QListWidget* list_ = nullptr;
};

// An example object of each kind, as the kind chooser fills it in.
QString ExampleFault(const QString& kind);
// The fields a kind needs and may have, as the dialog names them under the line.
QString FieldsText(const QString& kind);

}  // namespace vantor::gui
