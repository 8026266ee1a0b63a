#include "checks/sale_ledger.h"

#include <algorithm>

namespace vantor::checks {

void SaleLedger::Finished(int fp, int trans, std::int64_t nowMs, std::uint64_t seq, bool watched) {
  if (trans <= 0) return;
  Point& p = points_[fp];
  if (p.buffered == trans) return;  // told again
  // A sale still buffered is overwritten: it stays open (nobody cleared it), out of the buffer.
  for (OpenSale& s : open_)
    if (s.fp == fp && s.inBuffer) s.inBuffer = false;
  p.buffered = trans;
  p.resetSince = false;
  p.deleted.clear();
  open_.push_back(OpenSale{fp, trans, nowMs, seq, watched, false, false, true});
  if (open_.size() > kOpenKept) open_.erase(open_.begin());
}

void SaleLedger::Read(int fp, int trans) {
  for (OpenSale& s : open_)
    if (s.fp == fp && s.trans == trans) s.read = true;
}

void SaleLedger::ReadBuffered(int fp) {
  const auto it = points_.find(fp);
  if (it != points_.end() && it->second.buffered != 0) Read(fp, it->second.buffered);
}

SaleClear SaleLedger::Cleared(int fp, int named, int buffered, std::uint64_t seq) {
  Point& p = points_[fp];
  // The point's own table is the truth when it is known; the broadcasts otherwise.
  const int trans = buffered >= 0 ? buffered : p.buffered;
  SaleClear c;
  c.trans = trans;
  c.seq = seq;
  if (trans == 0) {
    // A clear for a sale a reset deleted (the POS had not heard of the reset yet) empties
    // nothing it could have known of.
    c.deletedByReset = p.deleted.count(named) > 0 || p.resetSince;
    p.resetSince = false;
  } else {
    const auto it =
        std::find_if(open_.begin(), open_.end(), [&](const OpenSale& s) { return s.fp == fp && s.trans == trans; });
    c.known = it != open_.end();
    if (c.known) {
      c.wasRead = it->read;
      c.saleSeq = it->seq;
      open_.erase(it);
    }
  }
  p.buffered = 0;
  p.cleared.push_back(c);
  if (p.cleared.size() > kClearedKept) p.cleared.pop_front();
  return c;
}

void SaleLedger::Reset() {
  for (auto& [fp, p] : points_) {
    if (p.buffered != 0) {
      p.deleted.insert(p.buffered);
      p.resetSince = true;
    }
    p.buffered = 0;
  }
  // Every stored sale is gone: nothing is said of them any more.
  for (const OpenSale& s : open_) points_[s.fp].deleted.insert(s.trans);
  open_.clear();
}

bool SaleLedger::ClearedByPos(int fp, int trans) const {
  const auto it = points_.find(fp);
  if (it == points_.end() || trans <= 0) return false;
  return std::any_of(it->second.cleared.begin(), it->second.cleared.end(),
                     [&](const SaleClear& c) { return c.trans == trans; });
}

int SaleLedger::Buffered(int fp) const {
  const auto it = points_.find(fp);
  return it == points_.end() ? 0 : it->second.buffered;
}

SaleClear SaleLedger::LastClear(int fp) const {
  const auto it = points_.find(fp);
  if (it != points_.end())
    for (auto c = it->second.cleared.rbegin(); c != it->second.cleared.rend(); ++c)
      if (c->trans != 0) return *c;
  SaleClear none;
  none.trans = 0;
  return none;
}

}  // namespace vantor::checks
