#pragma once
// The configuration dialog: grades with their names and unit prices, the grade of every
// nozzle of the 20 fuelling points, and the decimal places of volume, unit price and
// amount. It edits the configuration model in place and saves it on OK and again when it
// is destroyed, so that edits applied before a Cancel stay in init.dat.
#include <QDialog>
#include <QSpinBox>
#include <QString>
#include <array>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;

namespace vantor::config {
class ConfigModel;
}

namespace vantor::gui {

// A unit-price field: 0..9999 written with four digits, blank for 0.
class TPriceEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TPriceEdit(QWidget* parent = nullptr);

 protected:
  QString textFromValue(int value) const override;
};

class TdlgConfig : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kGradesPage = 0;
  static constexpr int kPointsPage = 1;

  // Reloads the model from init.dat and prices.tmp (which may throw).
  explicit TdlgConfig(config::ConfigModel& model, QWidget* parent = nullptr);
  // Saves the model (FormDestroy).
  ~TdlgConfig() override;

  // Page switch: fills the nozzle lists when the fuelling points become visible, and
  // hides both editors.
  void RzPageControl1Change();

  // Grades.
  void Fuel1Update(int t);
  void Fuel1Execute(int t);
  void FuelSaveUpdate();
  void FuelSaveExecute();
  void FuelCancelExecute();
  void FuelDeleteUpdate();
  void FuelDeleteExecute();

  // Fuelling points.
  void Line1Update(int t);
  void Line1Execute(int t);
  void LineSaveExecute();
  void LineCancelUpdate();
  void LineCancelExecute();
  void LineDeleteUpdate();
  void LineDeleteExecute();

  // Decimal places.
  void eddpPriceChange();
  void eddpLittresChange();
  void eddpMoneyChange();

  // OK.
  void RzButton4Click();

  // Runs every update rule once (entries, captions, button states).
  void UpdateActions();

  // The caption of grade entry t and of line entry t (1-based), as the rules make them.
  QString GradeCaption(int t) const;
  QString LineCaption(int t) const;
  bool GradeEntryVisible(int t) const;
  bool LineEntryVisible(int t) const;
  int gradeTag() const { return gradeTag_; }
  int lineTag() const { return lineTag_; }

  // Controls.
  QTabWidget* pages = nullptr;
  QListWidget* gradeList = nullptr;
  QListWidget* lineList = nullptr;
  QGroupBox* gbGrade = nullptr;
  QLineEdit* edGradeName = nullptr;
  TPriceEdit* edGradePrice = nullptr;
  QPushButton* btnFuelSave = nullptr;
  QPushButton* btnFuelCancel = nullptr;
  QPushButton* btnFuelDelete = nullptr;
  QGroupBox* gbLine = nullptr;
  std::array<QComboBox*, 5> cbnozzle{};
  QPushButton* btnLineDelete = nullptr;
  QPushButton* btnLineCancel = nullptr;
  QPushButton* btnLineSave = nullptr;
  QSpinBox* eddpLittres = nullptr;
  QSpinBox* eddpPrice = nullptr;
  QSpinBox* eddpMoney = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* BuildGradesPage();
  QWidget* BuildPointsPage();
  void FormShow();
  void FillNozzleLists();
  // Runs a handler, then the update rules; errors go to the application's handler.
  template <class Fn>
  void Handle(Fn&& fn);

  config::ConfigModel& model_;
  int gradeTag_ = 0;
  int lineTag_ = 0;
  QTimer* updateTimer_ = nullptr;
};

}  // namespace vantor::gui
