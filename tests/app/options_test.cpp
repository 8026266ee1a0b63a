// The program's command line: a table of arguments and what they give, no program run.
#include <gtest/gtest.h>

#include "app/options.h"

namespace vantor::test {
namespace {

// Test names from the `name` field of a table of cases.
template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  const char* envToken;
  bool ok;
  std::function<void(const app::ProgramOptions&)> check;
};

class Options : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(Options, Parse) {
  const OptionsCase& c = GetParam();
  const app::ParsedOptions p = app::ParseOptions(c.args, c.envToken);
  EXPECT_EQ(p.error.empty(), c.ok) << p.error;
  if (c.ok && c.check) c.check(p.options);
}

using app::ProgramOptions;

INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        OptionsCase{"Defaults", {}, nullptr, true,
                    [](const ProgramOptions& o) {
                      EXPECT_EQ(o.apiPort, 5080);
                      EXPECT_EQ(o.apiBind, "127.0.0.1");
                      EXPECT_EQ(o.speed, 1);
                      EXPECT_TRUE(o.listen.empty());
                      EXPECT_TRUE(o.dataDir.empty());
                      EXPECT_FALSE(o.headless);
                    }},
        OptionsCase{"Everything",
                    {"--headless", "--api-port", "0", "--listen", "127.0.0.2", "--data-dir", "site2", "--speed=20"},
                    nullptr, true,
                    [](const ProgramOptions& o) {
                      EXPECT_TRUE(o.headless);
                      EXPECT_EQ(o.apiPort, 0);
                      EXPECT_EQ(o.listen, "127.0.0.2");
                      EXPECT_EQ(o.dataDir, "site2");
                      EXPECT_EQ(o.speed, 20);
                    }},
        OptionsCase{"LoopbackRangeNeedsNoToken", {"--api-bind", "127.0.0.3"}, nullptr, true, {}},
        OptionsCase{"Ipv6LoopbackNeedsNoToken", {"--api-bind", "::1"}, nullptr, true, {}},
        OptionsCase{"AnyAddressNeedsAToken", {"--api-bind", "0.0.0.0"}, nullptr, false, {}},
        OptionsCase{"LanAddressNeedsAToken", {"--api-bind", "192.168.1.5"}, nullptr, false, {}},
        OptionsCase{"TokenOption", {"--api-bind", "0.0.0.0", "--api-token", "t"}, nullptr, true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.apiToken, "t"); }},
        OptionsCase{"TokenFromEnvironment", {"--api-bind", "0.0.0.0"}, "envtok", true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.apiToken, "envtok"); }},
        OptionsCase{"OptionBeatsEnvironment", {"--api-token=opt"}, "envtok", true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.apiToken, "opt"); }},
        OptionsCase{"TokenFileServesForAToken", {"--api-bind", "0.0.0.0", "--api-token-file", "tok"}, "envtok", true,
                    [](const ProgramOptions& o) {
                      EXPECT_EQ(o.apiTokenFile, "tok");
                      EXPECT_TRUE(o.apiToken.empty()) << "the file wins over the environment";
                    }},
        OptionsCase{"TokenFileAndTokenBoth", {"--api-token-file", "tok", "--api-token", "t"}, nullptr, false, {}},
        OptionsCase{"EmptyTokenFile", {"--api-token-file="}, nullptr, false, {}},
        OptionsCase{"ApiOffNeedsNoToken", {"--api-bind", "0.0.0.0", "--api-port", "0"}, nullptr, true, {}},
        OptionsCase{"PortTooHigh", {"--api-port", "65536"}, nullptr, false, {}},
        OptionsCase{"PortNotANumber", {"--api-port", "http"}, nullptr, false, {}},
        OptionsCase{"SpeedTooLow", {"--speed", "0.5"}, nullptr, false, {}},
        OptionsCase{"SpeedTooHigh", {"--speed", "101"}, nullptr, false, {}},
        OptionsCase{"ListenNotAnAddress", {"--listen", "localhost"}, nullptr, false, {}},
        OptionsCase{"MissingValue", {"--data-dir"}, nullptr, false, {}},
        OptionsCase{"EmptyToken", {"--api-token", ""}, nullptr, false, {}},
        OptionsCase{"Unknown", {"--fast"}, nullptr, false, {}},
        OptionsCase{"DecodeAFile", {"--decode", "vantor.log", "--data-dir", "site2"}, nullptr, true,
                    [](const ProgramOptions& o) {
                      EXPECT_TRUE(o.decode);
                      EXPECT_EQ(o.decodeFile, "vantor.log");
                      EXPECT_EQ(o.dataDir, "site2");
                    }},
        OptionsCase{"DecodeWithAnOptionAfterIt", {"--decode", "--data-dir", "site2"}, nullptr, true,
                    [](const ProgramOptions& o) { EXPECT_TRUE(o.decode && o.decodeFile.empty() && o.dataDir == "site2"); }},
        OptionsCase{"DecodeThenAnUnknownOption", {"--decode", "vantor.log", "--fast"}, nullptr, false, {}},
        OptionsCase{"DecodeStandardInput", {"--decode"}, nullptr, true,
                    [](const ProgramOptions& o) { EXPECT_TRUE(o.decode && o.decodeFile.empty()); }},
        OptionsCase{"FlagWithValue", {"--headless=yes"}, nullptr, false, {}}),
    NameOf<OptionsCase>);

}  // namespace
}  // namespace vantor::test
