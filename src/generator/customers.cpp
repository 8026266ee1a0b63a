#include "generator/customers.h"

namespace vantor::generator {

Customer CustomerStream::Next() {
  Customer c;
  c.number = ++count_;
  clockS_ += dice_.Exponential(3600.0 / plan_.customersPerHour);
  c.arrivalS = clockS_;
  c.fp = plan_.points[static_cast<std::size_t>(dice_.Below(plan_.points.size()))];
  c.nozzleDraw = dice_.Unit();
  // In hundredths, so that the sale shows the volume wanted at two decimals.
  const std::int64_t lo = (plan_.volumeMin4 + 99) / 100, hi = plan_.volumeMax4 / 100;
  c.volume4 = lo <= hi ? dice_.Between(lo, hi) * 100 : plan_.volumeMin4;
  c.firstRate = static_cast<int>(dice_.Between(3, 10));
  c.secondRate = static_cast<int>(dice_.Between(3, 10));
  return c;
}

}  // namespace vantor::generator
