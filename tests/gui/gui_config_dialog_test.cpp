// The configuration dialog over a configuration model and its init.dat in a temporary
// folder: entries and captions, the enable rules of the editors, what Apply, Delete and
// the spinners change, and what OK and Cancel leave in init.dat.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <fstream>
#include <memory>
#include <vector>

#include "common/limits.h"
#include "common/uncaught.h"
#include "gui/config_dialog.h"
#include "config/config_model.h"
#include "support/temp_dir.h"
#include "gui_support.h"

namespace vantor::test {
namespace {

using config::ConfigModel;
using gui::TdlgConfig;

// Names for grade slots 1..8 beyond the defaults.
const char* const kMoreGrades[] = {"ULP", "PULP", "B20 Bio", "Diesel", "LPG", "AdBlue", "E85", "Kerosene"};

// Drives a real dialog over a temporary folder. Open has to run before any helper that reads dlg,
// because dlg is null until then. Tests compare two states: model is the copy the dialog edits in
// memory, while Saved() shows what has reached init.dat.
class GuiConfigDialog : public ::testing::Test {
 protected:
  GuiConfigDialog() {
    // The handler captures this, so it must not outlive the fixture; the destructor replaces it
    // with an empty one.
    SetUncaughtExceptionHandler([this](const std::string& text) { uncaught.push_back(text); });
  }
  ~GuiConfigDialog() override {
    // The dialog goes first, while the model it works on and the handler that records its
    // exceptions both still exist.
    dlg.reset();
    SetUncaughtExceptionHandler({});
  }

  // Writes the default layout changed by edit, then opens the dialog over an empty
  // model, so that only the dialog's own LoadConfig can fill it.
  void Open(const std::function<void(ConfigModel&)>& edit = {}) {
    WriteLayout(dir.dir(), edit);
    // The folder must be set before the dialog is constructed, since the constructor already loads
    // the configuration from it.
    model.DataDir = dir.dir();
    dlg = std::make_unique<TdlgConfig>(model);
  }
  // Sets grades 1..n by name (price 1000 + slot) and empties the rest.
  static std::function<void(ConfigModel&)> Grades(int n) {
    // n is captured by value because the lambda runs after Grades has returned. Slots past n lose
    // only their name and keep the price from the layout: an empty name is what marks a slot as
    // free.
    return [n](ConfigModel& m) {
      for (int k = 1; k <= 8; ++k) {
        auto& g = m.Grades[static_cast<std::size_t>(k)];
        if (k <= n) {
          g.name.Assign(kMoreGrades[k - 1]);
          g.price = static_cast<std::uint16_t>(1000 + k);
        } else {
          g.name.Clear();
        }
      }
    };
  }
  // Reads the file through a second model, so an edit that exists only in the dialog's model
  // cannot pass for a saved one.
  ConfigModel Saved() const {
    ConfigModel m;
    m.DataDir = dir.dir();
    m.LoadConfig();
    return m;
  }
  bool GradeShown(int t) const { return !dlg->gradeList->item(t - 1)->isHidden(); }
  bool LineShown(int t) const { return !dlg->lineList->item(t - 1)->isHidden(); }
  QStringList NozzleList(int n) const {
    QStringList items;
    // Nozzles count from 1 and the combo boxes from 0, so nozzle 1 is cbnozzle[0]. The same shift
    // applies between list entries and their rows.
    QComboBox* cb = dlg->cbnozzle[static_cast<std::size_t>(n - 1)];
    for (int i = 0; i < cb->count(); ++i) items << cb->itemText(i);
    return items;
  }
  // The page change is what refills the nozzle lists, so tests call this before they look at
  // NozzleList.
  void ShowPoints() { dlg->pages->setCurrentIndex(TdlgConfig::kPointsPage); }
  // Clicks entry t of a list, as the user chooses a grade or a line.
  void ChooseGrade(int t) { Q_EMIT dlg->gradeList->itemClicked(dlg->gradeList->item(t - 1)); }
  // Emitting the signal by hand does not move the list's current row, so a row that changes after
  // this was set by the dialog. It also reaches hidden entries, which a user could not click.
  void ChooseLine(int t) { Q_EMIT dlg->lineList->itemClicked(dlg->lineList->item(t - 1)); }

  TempDir dir;
  ConfigModel model;
  std::unique_ptr<TdlgConfig> dlg;
  std::vector<std::string> uncaught;
};

TEST_F(GuiConfigDialog, OpensOnTheGradesPageWithTheModelReloaded) {
  Open();
  EXPECT_EQ(dlg->windowTitle(), "Forecourt configuration");
  EXPECT_EQ(dlg->size(), QSize(632, 465));
  EXPECT_EQ(dlg->pages->currentIndex(), TdlgConfig::kGradesPage);
  EXPECT_EQ(dlg->pages->tabPosition(), QTabWidget::South);
  EXPECT_EQ(dlg->pages->tabText(0), "Grades");
  EXPECT_EQ(dlg->pages->tabText(1), "Fuelling Points");
  // isHidden reports the group box's own state, whether or not the dialog itself is on screen.
  EXPECT_TRUE(dlg->gbGrade->isHidden());
  EXPECT_TRUE(dlg->gbLine->isHidden());
  EXPECT_EQ(dlg->eddpPrice->value(), 3);
  EXPECT_EQ(dlg->eddpLittres->value(), 2);
  EXPECT_EQ(dlg->eddpMoney->value(), 2);
  // A price is a whole number and the caption places the point: 1010 with 3 decimals reads 1.010.
  EXPECT_EQ(dlg->GradeCaption(1), "G-01, ULP (1.010)");
  EXPECT_EQ(dlg->gradeList->item(0)->text(), "G-01, ULP (1.010)");
  EXPECT_EQ(dlg->GradeCaption(3), "G-03, B20 Bio (0.995)");
  EXPECT_EQ(dlg->GradeCaption(6), "Configure new grade");
}

struct GradeCountCase {
  int configured;
  // One more than configured, for the entry that adds a grade, but at most 8: 3 grades show 4
  // entries, 8 grades show 8.
  int visible;  // entries 1..visible shown, the rest hidden
};

void PrintTo(const GradeCountCase& c, std::ostream* os) { *os << c.configured << " grades"; }

class GuiConfigDialogGrades : public GuiConfigDialog, public ::testing::WithParamInterface<GradeCountCase> {};

TEST_P(GuiConfigDialogGrades, NewGradesAreAddedOneAfterAnotherAndOnlyTheLastIsDeletable) {
  const GradeCountCase& c = GetParam();
  Open(Grades(c.configured));
  for (int t = 1; t <= 8; ++t) EXPECT_EQ(GradeShown(t), t <= c.visible) << "entry " << t;
  // With all 8 slots named there is no entry left for a new grade. The row counts from 0, so row 3
  // is entry 4 when 3 grades are configured.
  if (c.configured < 8) {
    EXPECT_EQ(dlg->gradeList->item(c.configured)->text(), "Configure new grade");
  }
  for (int t = 1; t <= c.visible; ++t) {
    ChooseGrade(t);
    EXPECT_EQ(dlg->gbGrade->title(), QStringLiteral("Gorivo %1").arg(t));
    // The entry for a new grade has nothing to delete. With no grades at all, entry 1 is that
    // entry, and 1 == 0 keeps the button disabled.
    EXPECT_EQ(dlg->btnFuelDelete->isEnabled(), t == c.configured) << "slot " << t;
  }
  // The nozzle lists offer "***" and every configured grade.
  ShowPoints();
  QStringList expected{"***"};
  for (int k = 1; k <= c.configured; ++k) expected << QStringLiteral("%1 %2").arg(k).arg(kMoreGrades[k - 1]);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(NozzleList(n), expected) << "list " << n;
}

INSTANTIATE_TEST_SUITE_P(Counts, GuiConfigDialogGrades,
                         ::testing::Values(GradeCountCase{0, 1}, GradeCountCase{3, 4}, GradeCountCase{5, 6},
                                           GradeCountCase{8, 8}));

TEST_F(GuiConfigDialog, NozzleListsStopAtTheFirstUnnamedSlot) {
  // Slots 3 to 5 keep their names, yet the list ends before the gap at slot 2. This is why grades
  // may only be deleted from the end.
  Open([](ConfigModel& m) { m.Grades[2].name.Clear(); });
  ShowPoints();
  EXPECT_EQ(NozzleList(1), QStringList({"***", "1 ULP"}));
  // A nozzle on a grade past the list shows no selection and applies as no nozzle.
  ChooseLine(1);
  EXPECT_EQ(dlg->cbnozzle[0]->currentIndex(), 1);
  // Nozzle 3 uses grade 3, which would be item 3 of a list that now has only items 0 and 1.
  EXPECT_EQ(dlg->cbnozzle[2]->currentIndex(), -1);
  dlg->btnLineSave->click();
  // Applying turns the missing selection into 0, so the nozzle's former grade is dropped from the
  // model even though the user never touched that box.
  EXPECT_EQ(model.MuxLines[1].nozzle[3], 0);
}

TEST_F(GuiConfigDialog, DeletingGradesGoesBackwardsAndKeepsThePrice) {
  Open(Grades(3));
  ChooseGrade(2);
  EXPECT_FALSE(dlg->btnFuelDelete->isEnabled());

  ChooseGrade(3);
  dlg->btnFuelDelete->click();
  EXPECT_TRUE(model.Grades[3].name.Empty());
  EXPECT_EQ(dlg->gradeList->item(2)->text(), "Configure new grade");
  EXPECT_FALSE(GradeShown(5));
  // Two grades remain, so entries 1 to 3 are shown: the two grades and the freed slot, which now
  // serves as the new entry.
  EXPECT_FALSE(GradeShown(4));

  ChooseGrade(2);
  EXPECT_TRUE(dlg->btnFuelDelete->isEnabled());
  dlg->btnFuelDelete->click();
  // The deleted slot shows its old price with an empty name.
  ChooseGrade(3);
  // Entry 3 is hidden by now, as only grade 1 is left; the emitted click still opens its slot. The
  // price 1003 is 1000 + 3, as Grades set it.
  EXPECT_EQ(dlg->edGradeName->text(), "");
  EXPECT_EQ(dlg->edGradePrice->value(), 1003);
  EXPECT_EQ(dlg->edGradePrice->text(), "1003");
}

struct GradeEditCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  QString text;
  int price;
  // True when the name is not empty, the price is not 0, and at least one of them differs from the
  // stored grade.
  bool applicable;
};

void PrintTo(const GradeEditCase& c, std::ostream* os) { *os << c.name; }

class GuiConfigDialogGradeEdit : public GuiConfigDialog, public ::testing::WithParamInterface<GradeEditCase> {};

TEST_P(GuiConfigDialogGradeEdit, ApplyAndCancelNeedAValidChange) {
  const GradeEditCase& c = GetParam();
  Open();
  // Loads the stored "ULP" and 1010 into the fields; the edits below are judged against these
  // values.
  ChooseGrade(1);
  dlg->edGradeName->setText(c.text);
  dlg->edGradePrice->setValue(c.price);
  EXPECT_EQ(dlg->btnFuelSave->isEnabled(), c.applicable);
  EXPECT_EQ(dlg->btnFuelCancel->isEnabled(), c.applicable);
}

INSTANTIATE_TEST_SUITE_P(Rules, GuiConfigDialogGradeEdit,
                         ::testing::Values(GradeEditCase{"Unchanged", "ULP", 1010, false},
                                           GradeEditCase{"EmptyName", "", 1020, false},
                                           GradeEditCase{"ZeroPrice", "ULP95", 0, false},
                                           GradeEditCase{"NewName", "ULP95", 1010, true},
                                           GradeEditCase{"NewPrice", "ULP", 1020, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(GuiConfigDialog, ApplyStoresTheGradeAndCancelRestoresTheFields) {
  Open();
  ChooseGrade(4);
  dlg->edGradeName->setText(QString::fromUtf8("Dízel extra plus"));
  // The text has 16 characters. The cut after the twelfth leaves a trailing space, which is kept
  // as part of the name.
  EXPECT_EQ(dlg->edGradeName->text(), QString::fromUtf8("Dízel extra "));  // 12 characters at most
  dlg->edGradePrice->setValue(1234);
  dlg->btnFuelSave->click();
  EXPECT_EQ(model.Grades[4].name.Str(), "D\xEDzel extra ");  // Latin-1, one byte a character
  EXPECT_EQ(model.Grades[4].price, 1234);
  // Of the two spaces before the bracket, one belongs to the name and one to the caption.
  EXPECT_EQ(dlg->gradeList->item(3)->text(), QString::fromUtf8("G-04, Dízel extra  (1.234)"));
  // Once applied, the fields equal the stored grade again, so there is no change left to apply.
  EXPECT_FALSE(dlg->btnFuelSave->isEnabled());

  dlg->edGradeName->setText("Other");
  dlg->edGradePrice->setValue(1);
  dlg->btnFuelCancel->click();
  EXPECT_EQ(dlg->edGradeName->text(), QString::fromUtf8("Dízel extra "));
  EXPECT_EQ(dlg->edGradePrice->value(), 1234);
}

TEST_F(GuiConfigDialog, PriceFieldShowsFourDigitsAndZeroAsBlank) {
  Open();
  ChooseGrade(5);
  // The stored price is 652, padded to four digits.
  EXPECT_EQ(dlg->edGradePrice->text(), "0652");
  dlg->edGradePrice->setValue(0);
  EXPECT_EQ(dlg->edGradePrice->text().trimmed(), "");
  dlg->edGradePrice->setValue(12345);
  EXPECT_EQ(dlg->edGradePrice->value(), 9999);
}

// The editors hold what the table of limits lets a configuration hold: a value typed past
// a bound stops at it.
TEST_F(GuiConfigDialog, EditorsTakeTheirBoundsFromTheTableOfLimits) {
  Open();
  struct Case {
    QSpinBox* box;
    const limits::Limit* limit;
  };
  for (const Case& c : {Case{dlg->edGradePrice, &limits::kPrice}, Case{dlg->eddpLittres, &limits::kDecimals},
                        Case{dlg->eddpPrice, &limits::kDecimals}, Case{dlg->eddpMoney, &limits::kDecimals}}) {
    SCOPED_TRACE(c.box->objectName().toStdString());
    EXPECT_EQ(c.box->minimum(), c.limit->Min());
    EXPECT_EQ(c.box->maximum(), c.limit->Max());
    c.box->setValue(c.limit->Max() + 1);
    EXPECT_EQ(c.box->value(), c.limit->Max());
  }
  EXPECT_EQ(dlg->edGradeName->maxLength(), limits::kGradeName.Max());
}

TEST_F(GuiConfigDialog, LineEntriesDescribeTheNozzles) {
  Open();
  ShowPoints();
  EXPECT_EQ(dlg->LineCaption(1),
            "L-01, \r\n\t1. T-01 ULP \r\n\t2. T-02 PULP \r\n\t3. T-03 B20 Bio \r\n\t4. T-04 Diesel \r\n");
  EXPECT_EQ(dlg->LineCaption(4), "L-04, \r\n\t1. T-05 LPG \r\n");
  EXPECT_EQ(dlg->LineCaption(6), "Configure new fuelling point ...");
  EXPECT_EQ(dlg->lineList->item(5)->text(), "Configure new fuelling point ...");
  // Five lines are active and entry 6 offers a new one; the remaining entries up to 20 stay
  // hidden.
  for (int t = 1; t <= 20; ++t) EXPECT_EQ(LineShown(t), t <= 6) << "entry " << t;
  // Only the last active line can be deleted.
  for (int t = 1; t <= 6; ++t) {
    ChooseLine(t);
    EXPECT_EQ(dlg->gbLine->title(), QStringLiteral("Mux Linija %1").arg(t));
    EXPECT_EQ(dlg->btnLineDelete->isEnabled(), t == 5) << "line " << t;
    EXPECT_TRUE(dlg->btnLineCancel->isEnabled());
    EXPECT_EQ(dlg->lineList->currentRow(), t - 1);
  }
}

TEST_F(GuiConfigDialog, LineEditorAppliesCancelsAndDeletes) {
  Open();
  ShowPoints();
  ChooseLine(2);
  std::vector<int> shown;
  for (QComboBox* cb : dlg->cbnozzle) shown.push_back(cb->currentIndex());
  // An index in the box equals the grade number, and 0 is "***": nozzles 1 to 4 use grades 1 to 4
  // and the fifth has none.
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 0}));

  dlg->cbnozzle[4]->setCurrentIndex(5);
  dlg->cbnozzle[0]->setCurrentIndex(0);
  // Box changes stay out of the model until Apply, so Cancel can restore both from it.
  dlg->btnLineCancel->click();
  EXPECT_EQ(dlg->cbnozzle[4]->currentIndex(), 0);
  EXPECT_EQ(dlg->cbnozzle[0]->currentIndex(), 1);

  dlg->cbnozzle[4]->setCurrentIndex(5);
  dlg->btnLineSave->click();
  EXPECT_EQ(model.MuxLines[2].nozzle[5], 5);
  EXPECT_TRUE(dlg->LineCaption(2).endsWith("\t5. T-05 LPG \r\n"));

  // All five on "***": the line becomes inactive.
  ChooseLine(5);
  for (QComboBox* cb : dlg->cbnozzle) cb->setCurrentIndex(0);
  dlg->btnLineSave->click();
  EXPECT_FALSE(model.MuxLines[5].GetActive());
  EXPECT_FALSE(LineShown(6));
  EXPECT_EQ(dlg->lineList->item(4)->text(), "Configure new fuelling point ...");
  // Line 4 is now the last one and can go.
  ChooseLine(4);
  ASSERT_TRUE(dlg->btnLineDelete->isEnabled());
  dlg->btnLineDelete->click();
  EXPECT_FALSE(model.MuxLines[4].GetActive());
  EXPECT_EQ(dlg->cbnozzle[0]->currentIndex(), 0);

  dlg->RzButton4Click();
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(Saved().NLines, 3);
}

TEST_F(GuiConfigDialog, SwitchingPagesHidesTheEditorsAndForgetsTheirTargets) {
  Open();
  ChooseGrade(2);
  ASSERT_FALSE(dlg->gbGrade->isHidden());
  ShowPoints();
  EXPECT_TRUE(dlg->gbGrade->isHidden());
  // Entries count from 1, so 0 stands for no chosen entry.
  EXPECT_EQ(dlg->gradeTag(), 0);
  ChooseLine(3);
  ASSERT_FALSE(dlg->gbLine->isHidden());
  dlg->pages->setCurrentIndex(TdlgConfig::kGradesPage);
  EXPECT_TRUE(dlg->gbLine->isHidden());
  EXPECT_EQ(dlg->lineTag(), 0);
  EXPECT_FALSE(dlg->btnLineCancel->isEnabled());
  EXPECT_FALSE(dlg->btnFuelSave->isEnabled());
}

TEST_F(GuiConfigDialog, NewGradeNamesReachTheNozzleListsOnTheNextPageSwitch) {
  Open();
  ChooseGrade(6);
  dlg->edGradeName->setText("AdBlue");
  dlg->edGradePrice->setValue(450);
  dlg->btnFuelSave->click();
  EXPECT_TRUE(GradeShown(7));
  ShowPoints();
  EXPECT_EQ(NozzleList(3).last(), "6 AdBlue");
}

TEST_F(GuiConfigDialog, UnitPriceDecimalsChangeTheCaptionsAtOnceAndStayAfterCancel) {
  Open();
  dlg->eddpPrice->setValue(2);
  // The decimals have no Apply button: a change goes straight into the model and the captions.
  // Only the point moves, and the price stays 1010.
  EXPECT_EQ(model.dpPrice, 2);
  EXPECT_EQ(dlg->gradeList->item(0)->text(), "G-01, ULP (10.10)");
  dlg->eddpLittres->setValue(3);
  dlg->eddpMoney->setValue(0);
  dlg->reject();
  // The file is read after the dialog is destroyed, so the check holds whether closing or
  // destruction writes it.
  dlg.reset();
  const ConfigModel saved = Saved();
  EXPECT_EQ(saved.dpPrice, 2);
  EXPECT_EQ(saved.dpLittres, 3);
  EXPECT_EQ(saved.dpMoney, 0);
}

TEST_F(GuiConfigDialog, CancelKeepsAppliedEditsInInitDat) {
  Open();
  ChooseGrade(1);
  dlg->edGradeName->setText("ULP 95");
  dlg->btnFuelSave->click();
  ShowPoints();
  ChooseLine(6);
  dlg->cbnozzle[0]->setCurrentIndex(1);
  dlg->btnLineSave->click();
  // An edit that was not applied is lost.
  ChooseLine(1);
  dlg->cbnozzle[0]->setCurrentIndex(0);
  dlg->btnCancel->click();
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  dlg.reset();

  const ConfigModel saved = Saved();
  EXPECT_EQ(saved.Grades[1].name.Str(), "ULP 95");
  EXPECT_EQ(saved.MuxLines[6].nozzle[1], 1);
  EXPECT_EQ(saved.MuxLines[1].nozzle[1], 1);
  // Giving entry 6 a single nozzle is enough to raise the count from 5 to 6.
  EXPECT_EQ(saved.NLines, 6);
}

TEST_F(GuiConfigDialog, OkSavesBeforeClosing) {
  Open();
  ChooseGrade(2);
  dlg->edGradePrice->setValue(1100);
  dlg->btnFuelSave->click();
  dlg->btnOk->click();
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(Saved().Grades[2].price, 1100);  // saved while the dialog still exists
  // An exception thrown while OK saved and closed would have been recorded here.
  EXPECT_TRUE(uncaught.empty());
}

}  // namespace
}  // namespace vantor::test
