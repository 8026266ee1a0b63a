// The customers a plan's seed draws: the same for the same seed, within the plan's
// bounds, and arriving as a Poisson stream at the plan's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "generator/customers.h"

namespace vantor::generator {
namespace {

std::vector<Customer> Draw(const Plan& plan, int n) {
  CustomerStream stream(plan);
  std::vector<Customer> out;
  for (int i = 0; i < n; ++i) out.push_back(stream.Next());
  return out;
}

Plan SomePlan(std::uint64_t seed) {
  Plan p;
  p.points = {2, 4, 7};
  p.customersPerHour = 120;
  p.volumeMin4 = 50000;
  p.volumeMax4 = 600000;
  p.seed = seed;
  return p;
}

TEST(CustomerStream, TheSameSeedDrawsTheSameCustomersAndAnotherSeedOthers) {
  EXPECT_EQ(Draw(SomePlan(1), 200), Draw(SomePlan(1), 200));
  EXPECT_NE(Draw(SomePlan(1), 200), Draw(SomePlan(2), 200));
  // The first customers of seed 1 are fixed by the standard's mt19937_64 and our own
  // distributions, so they are the same with every compiler and library.
  const std::vector<Customer> first = Draw(SomePlan(1), 2);
  EXPECT_EQ(first[0].number, 1);
  EXPECT_EQ(first[1].number, 2);
  std::mt19937_64 rng(1);
  const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
  EXPECT_DOUBLE_EQ(first[0].arrivalS, -std::log1p(-u) * 30);
}

TEST(CustomerStream, CustomersStayWithinThePlanAndArriveAtItsRate) {
  const Plan plan = SomePlan(9);
  const std::vector<Customer> customers = Draw(plan, 20000);
  std::set<int> points, rates;
  double last = 0;
  for (const Customer& c : customers) {
    ASSERT_GT(c.arrivalS, last);
    last = c.arrivalS;
    points.insert(c.fp);
    rates.insert(c.firstRate);
    rates.insert(c.secondRate);
    ASSERT_GE(c.volume4, plan.volumeMin4);
    ASSERT_LE(c.volume4, plan.volumeMax4);
    ASSERT_EQ(c.volume4 % 100, 0) << "a volume in hundredths";
    ASSERT_GE(c.nozzleDraw, 0);
    ASSERT_LT(c.nozzleDraw, 1);
  }
  EXPECT_EQ(points, (std::set<int>{2, 4, 7}));
  EXPECT_EQ(rates, (std::set<int>{3, 4, 5, 6, 7, 8, 9, 10}));
  // 20000 gaps of mean 30 s: the mean is within 3 % (over 4 standard errors), and about
  // 1/e of the gaps are longer than the mean, as exponential gaps are.
  EXPECT_NEAR(last / 20000, 30, 0.9);
  int longer = 0;
  for (std::size_t i = 1; i < customers.size(); ++i) longer += customers[i].arrivalS - customers[i - 1].arrivalS > 30;
  EXPECT_NEAR(longer / 20000.0, std::exp(-1.0), 0.015);
}

TEST(CustomerStream, AVolumeRangeWithinOneHundredthGivesItsLowEnd) {
  Plan plan = SomePlan(3);
  plan.volumeMin4 = plan.volumeMax4 = 123456;
  for (const Customer& c : Draw(plan, 5)) EXPECT_EQ(c.volume4, 123456);
}

}  // namespace
}  // namespace vantor::generator
