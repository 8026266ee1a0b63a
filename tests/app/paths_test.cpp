// Where `--scenario suite` finds the ready-made scenarios: beside an installed program
// (bin/../share/vantor/scenarios) or in a build folder (scenarios beside the programs),
// the package's place first; any other path is taken as given.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/paths.h"
#include "support/temp_dir.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;

struct SuiteCase {
  const char* name;
  std::vector<const char*> folders;  // made under the temporary root
  const char* programDir;            // under the root
  const char* expected;              // under the root; empty: not found
};

class SuitePath : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuitePath, IsTheFirstFolderThatExists) {
  const SuiteCase& c = GetParam();
  test::TempDir root;
  for (const char* folder : c.folders) fs::create_directories(root.path() / folder);
  const std::string programDir = (root.path() / c.programDir).string() + "/";
  const std::string expected = *c.expected ? (root.path() / c.expected).string() : std::string();
  EXPECT_EQ(ResolveScenarioPath("suite", programDir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SuitePath,
    ::testing::Values(
        SuiteCase{"Installed", {"usr/bin", "usr/share/vantor/scenarios"}, "usr/bin", "usr/share/vantor/scenarios"},
        SuiteCase{"BuildTree", {"src/build/scenarios"}, "src/build", "src/build/scenarios"},
        SuiteCase{"InstalledWins",
                  {"opt/bin/scenarios", "opt/share/vantor/scenarios"},
                  "opt/bin",
                  "opt/share/vantor/scenarios"},
        SuiteCase{"Neither", {"usr/bin", "usr/share/vantor"}, "usr/bin", ""}),
    [](const ::testing::TestParamInfo<SuiteCase>& param) { return std::string(param.param.name); });

TEST(SuitePath, OtherPathsAreTakenAsGiven) {
  for (const char* path : {"./suite", "scenarios/01_postpay.yaml", "/srv/suite", "suites"})
    EXPECT_EQ(ResolveScenarioPath(path, "/usr/bin/"), path);
}

TEST(SuitePath, IsLookedForInThePackagesPlaceThenBesideTheProgram) {
  EXPECT_EQ(SuiteFolders("/usr/bin/"), (std::vector<std::string>{"/usr/share/vantor/scenarios", "/usr/bin/scenarios"}));
  EXPECT_EQ(SuiteFolders("/usr/bin"), SuiteFolders("/usr/bin/"));
}

}  // namespace
}  // namespace vantor::app
