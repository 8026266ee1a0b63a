// The runner's expectations: each kind looked at again and again until it holds or its
// time is up, with the journal entries nearest to what was expected for a failure.
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "emulator/emulator.h"
#include "forecourt/fp_record.h"
#include "journal/query.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"
#include "scenario/runner_parts.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::scenario {
namespace {

// The value of one field of a frame entry ("trans" of a TransactionMessage), or of any
// entry its seq and the POS connection it concerns ("client": a fault's or a frame's).
std::optional<std::string> FieldOf(const journal::Entry& e, const std::string& field) {
  // "seq" and "client" come before the frame test because entries without a frame have them too;
  // for such entries other names give nullopt.
  if (field == "seq") return std::to_string(e.seq);
  if (field == "client") return e.client.empty() ? std::nullopt : std::optional<std::string>(e.client);
  if (!e.frame()) return std::nullopt;
  const std::string_view bytes = e.data.view();
  const wire::DecodedFrame d = wire::DecodeFrame(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), e.decimals());
  for (const wire::FrameField& f : d.fields)
    if (f.name == field) return f.value;
  return std::nullopt;
}

// Scales a value counted in 10^-places units to 10^-4 units for FormatWith: 1250 with 2 places
// stands for 12.50 and becomes 125000. places must lie between 0 and 4, since a larger one makes
// the factor a fraction that the cast cuts to 0.
std::string Pow10Format(const std::string& format, std::int64_t value, int places) {
  return config::FormatWith(format, value * static_cast<std::int64_t>(std::pow(10, 4 - places)));
}

}  // namespace

// Works on the text instead of a double, so no rounding creeps in. With 2 places, "12.5" is padded
// to "12" and "50" and gives 1250; "12.500" loses one zero and gives 1250 too; "12.505" gives
// nullopt.
std::optional<std::int64_t> Units(const std::string& text, int places) {
  const std::size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  while (static_cast<int>(frac.size()) > places) {
    if (frac.back() != '0') return std::nullopt;
    frac.pop_back();
  }
  frac.resize(static_cast<std::size_t>(places), '0');
  return std::stoll(whole + frac);
}

// Picks the journal position to look from. The caller must test error, because the 0 returned for
// a step without a mark could also be a real position.
std::uint64_t Runner::SinceOf(const Expect& x, const Branch& b, std::string& error) const {
  switch (x.from.kind) {
    case From::Kind::Start: return startMark_;
    case From::Kind::Step: {
      const auto it = stepMarks_.find(x.from.step);
      if (it == stepMarks_.end()) {
        error = "the step with id '" + x.from.step + "' has not run yet";
        return 0;
      }
      return it->second;
    }
    case From::Kind::LastGesture: break;
  }
  return b.mark;
}

// Turns one expectation into a Watcher made of closures. They outlive this call and hold
// references to the step's Expect, the emulator and the journal, so the step must stay in place
// until the watcher is over. What one closure writes for another sits in a shared pointer.
void Runner::Watch(const Step& s, const std::shared_ptr<Branch>& b, const Done& done) {
  using V = Watcher::Verdict;
  const Expect& x = s.expect;
  emulator::Emulator& em = emulator_;
  const journal::Journal& j = em.journal();
  auto w = std::make_shared<Watcher>();
  w->step = &s;
  w->done = done;
  w->deadline = em.bench().Now() + x.withinMs;
  std::string fromError;
  const std::uint64_t since = SinceOf(x, *b, fromError);
  // A starting step without a mark fails the expectation at once; no watcher is listed to wait for
  // that step.
  if (!fromError.empty()) return Finish(s, false, fromError, done);
  const std::string within = " within " + std::to_string(x.withinMs) + " ms";
  switch (x.kind) {
    case Expect::Kind::Point: {
      // Each look overwrites this text and timeUp reads it. PollWatchers calls timeUp right after
      // a look, so the failure tells the state at the deadline.
      auto last = std::make_shared<std::string>();
      w->look = [&em, &x, last](std::string& reason) {
        const forecourt::TFpRecord* r = em.server() ? em.tables().fpTable.Find(x.fp) : nullptr;
        const QString state = r ? QString::fromLatin1(forecourt::StateName(r->state)) : "no server";
        const simulator::PointView& view = em.sim().View(x.fp);
        int lifted = 0;
        // A later nozzle overwrites an earlier one: with 2 and 4 both out, lifted is 4. It stays 0
        // when no visible hose is out of its holster.
        for (int n = 1; n <= 5; ++n)
          if (view.hoseVisible[static_cast<std::size_t>(n - 1)] &&
              !view.nozzleInHolster[static_cast<std::size_t>(n - 1)])
            lifted = n;
        *last = "it is " + state.toStdString() + (lifted ? " with nozzle " + std::to_string(lifted) + " lifted" : "") +
                ", displays " + view.volumeText + " / " + view.amountText + " / " + view.priceText;
        // Parts left unset are skipped: no states, nozzle 0 or no display text. Displays are
        // compared as text, so "5.0" does not match "5.00".
        const bool ok = (x.states.isEmpty() || x.states.contains(state)) && (!x.nozzle || lifted == x.nozzle) &&
                        (!x.displayVolume || *x.displayVolume == view.volumeText) &&
                        (!x.displayAmount || *x.displayAmount == view.amountText) &&
                        (!x.displayPrice || *x.displayPrice == view.priceText);
        reason = *last;
        return ok ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason = "fuelling point " + std::to_string(x.fp) + " was not " +
                 (x.states.isEmpty() ? std::string("as expected") : x.states.join(" or ").toStdString()) + within +
                 ": " + *last;
        return V::Fail;
      };
      // The latest entries about the point (its statuses, the POS's requests for it).
      w->nearest = [&j, &x] {
        std::vector<const journal::Entry*> out;
        for (std::size_t i = j.size(); i > 0 && out.size() < journal::kNearestCount; --i)
          if (j.at(i - 1).fp == x.fp) out.insert(out.begin(), &j.at(i - 1));
        return out.empty() ? journal::Nearest(j, journal::Match{}) : out;
      };
      break;
    }
    case Expect::Kind::Frame: {
      struct Scan {
        std::uint64_t cursor;
        std::uint64_t count = 0;
        std::uint64_t firstSeq = 0;
      };
      auto scan = std::make_shared<Scan>(Scan{since});
      // A negated expectation ignores the claims: a forbidden frame counts even when another
      // branch has taken it.
      std::shared_ptr<std::set<std::uint64_t>> claims = x.negated ? nullptr : b->claims;
      // Counts the new matching entries since the last look (those another expectation of
      // the same anyOrder step took aside).
      const auto advance = [&j, &x, scan, claims] {
        // A full page may have more behind it, so reading goes on from next until a shorter one
        // comes. The cursor outlives the look, which keeps an entry from being counted twice.
        for (;;) {
          const journal::Page p = journal::Query(j, scan->cursor, x.match, journal::kMaxPageLimit);
          for (const journal::Entry* e : p.entries) {
            if (claims && claims->count(e->seq)) continue;
            if (scan->firstSeq == 0) scan->firstSeq = e->seq;
            ++scan->count;
          }
          scan->cursor = p.next;
          if (p.entries.size() < journal::kMaxPageLimit) break;
        }
      };
      // The verdicts are turned round here: a match fails the step as soon as it is seen, while
      // passing takes the whole withinMs, as absence is not known earlier.
      if (x.negated) {
        w->look = [advance, scan, &x](std::string& reason) {
          advance();
          if (scan->count == 0) return V::Wait;
          reason = "a frame matching " + x.match.text + " came (#" + std::to_string(scan->firstSeq) + ")";
          return V::Fail;
        };
        w->timeUp = [](std::string&) { return V::Pass; };
      } else {
        const journal::CountBounds bounds = x.count.value_or(journal::CountBounds{});
        w->look = [this, &j, advance, scan, bounds, &x, claims](std::string& reason) {
          advance();
          // The upper bound is tested first, as the count does not fall again. With bounds 2 to 2,
          // one frame waits, two pass and three found in the same look fail.
          if (scan->count > bounds.max) {
            reason = std::to_string(scan->count) + " frames matching " + x.match.text + ", more than " +
                     std::to_string(bounds.max);
            return V::Fail;
          }
          if (scan->count < bounds.min) return V::Wait;
          // With a lower bound of 0 the step can pass without a match; firstSeq is then 0 and
          // there is nothing to claim or capture.
          if (scan->firstSeq != 0) {
            // Claimed on passing, so an expectation still waiting keeps no frame from its
            // neighbours. The first frame alone is claimed, even when several were counted.
            if (claims) claims->insert(scan->firstSeq);
            // The values the scenario takes from the first frame that passed it.
            const journal::Page first = journal::Query(j, scan->firstSeq, x.match, 1);
            for (const auto& [name, field] : x.capture) {
              const std::optional<std::string> v =
                  first.entries.empty() ? std::nullopt : FieldOf(*first.entries.front(), field);
              // Fails at once instead of waiting, since a frame that has already come will not
              // gain the field.
              if (!v) {
                reason = "frame #" + std::to_string(scan->firstSeq) + " has no field '" + field + "' to capture";
                return V::Fail;
              }
              captured_[name] = *v;
            }
          }
          return V::Pass;
        };
        w->timeUp = [scan, bounds, &x, within](std::string& reason) {
          reason = (bounds.min == 1 && bounds.max == UINT64_MAX
                        ? "no frame matching " + x.match.text
                        : std::to_string(scan->count) + " frames matching " + x.match.text + ", not " +
                              (bounds.min == bounds.max ? std::to_string(bounds.min)
                                                        : "at least " + std::to_string(bounds.min))) +
                   within;
          return V::Fail;
        };
      }
      w->nearest = [&j, &x] { return journal::Nearest(j, x.match); };
      break;
    }
    case Expect::Kind::Sequence: {
      auto last = std::make_shared<std::string>();
      // The sequence is checked again from since at each look, without a cursor. A failed check
      // means Wait, because entries still to come may complete it.
      w->look = [&j, &x, since, last](std::string&) {
        const journal::Verdict v = journal::VerifySequence(j, since, x.sequence);
        *last = v.reason;
        return v.ok ? V::Pass : V::Wait;
      };
      w->timeUp = [last, within](std::string& reason) {
        reason = "the sequence did not come" + within + ": " + *last;
        return V::Fail;
      };
      w->nearest = [] { return std::vector<const journal::Entry*>{}; };
      break;
    }
    case Expect::Kind::Sale: {
      auto last = std::make_shared<std::string>("no sale");
      w->look = [this, &em, &x, last](std::string& reason) {
        std::optional<forecourt::StoredSale> found;
        // A numbered sale is sought among up to 64 recent ones. Without a number just the newest
        // is looked at, and it counts when its number differs from the point's baseline.
        for (const forecourt::StoredSale& sale : em.RecentSales(x.fp, x.trans ? 64 : 1))
          if (x.trans ? sale.trans == x.trans : sale.trans != saleBaseline_[x.fp]) {
            found = sale;
            break;
          }
        if (!found) {
          *last = x.trans ? "sale " + std::to_string(x.trans) + " is not stored" : "no new sale on the point";
          return V::Wait;
        }
        const forecourt::StoredSale& sale = *found;
        const config::ConfigModel& c = em.config();
        // "12.5" with dpLittres 2 becomes 1250, to compare with record.Volume. A text with too
        // many decimals gives nullopt, which the test below takes as a mismatch and not as an
        // unset condition.
        const auto vol = x.volume ? Units(*x.volume, c.dpLittres) : std::nullopt;
        const auto amt = x.amount ? Units(*x.amount, c.dpMoney) : std::nullopt;
        // Cleared is cleared by a POS: a sale a newer one took the place of in the buffer
        // is not (the checks, which watch every clear, tell; without them the store does).
        std::string state = sale.state;
        if (state == std::string("cleared") && em.bench().on() && !em.checks().ClearedByPos(x.fp, sale.trans))
          state = "overwritten";
        *last = "sale " + std::to_string(sale.trans) + " is " + state + ", volume " +
                Pow10Format(c.LittresFormat, sale.record.Volume, c.dpLittres) + ", amount " +
                Pow10Format(c.MoneyFormat, sale.record.money, c.dpMoney);
        const bool ok = (!x.volume || (vol && *vol == sale.record.Volume)) &&
                        (!x.amount || (amt && *amt == sale.record.money)) &&
                        (x.saleState.empty() || x.saleState == state);
        // A mismatch waits, since the sale's state may still change and, without a number, a newer
        // sale may be the one seen at the next look.
        if (!ok) return V::Wait;
        for (const auto& [name, field] : x.capture)
          captured_[name] = field == "trans"    ? std::to_string(sale.trans)
                            : field == "volume" ? Pow10Format(c.LittresFormat, sale.record.Volume, c.dpLittres)
                                                : Pow10Format(c.MoneyFormat, sale.record.money, c.dpMoney);
        reason.clear();
        return V::Pass;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason = "no sale on fuelling point " + std::to_string(x.fp) +
                 (x.trans ? " numbered " + std::to_string(x.trans) : "") +
                 (x.saleState.empty() ? "" : " " + x.saleState) + (x.volume ? " of volume " + *x.volume : "") +
                 (x.amount ? " of amount " + *x.amount : "") + within + ": " + *last;
        return V::Fail;
      };
      w->nearest = [&j] {
        journal::Match m;
        m.name = "TransactionMessage";
        return journal::Nearest(j, m);
      };
      break;
    }
    case Expect::Kind::Clients: {
      auto last = std::make_shared<int>(0);
      w->look = [&em, &x, last](std::string&) {
        int n = 0;
        if (protocol::TProtocolServer* srv = em.server())
          for (int ch : protocol::kChannels)
            if ((x.channel == 0 || x.channel == ch) && srv->APCSRV(ch)) n += srv->APCSRV(ch)->Connections().Count();
        *last = n;
        // A max below 0 sets no upper limit. Too many connections also wait, as a POS may still
        // leave in time.
        return n >= x.min && (x.max < 0 || n <= x.max) ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason =
            std::to_string(*last) + " POS connected on " +
            (x.channel ? "channel " + std::to_string(x.channel) : std::string("all channels")) + ", not " +
            (x.max < 0 ? "at least " + std::to_string(x.min) : std::to_string(x.min) + ".." + std::to_string(x.max)) +
            within;
        return V::Fail;
      };
      w->nearest = [] { return std::vector<const journal::Entry*>{}; };
      break;
    }
    case Expect::Kind::Listeners: {
      auto last = std::make_shared<int>(0);
      w->look = [this, &x, last](std::string&) {
        *last = hooks_.promptListeners ? hooks_.promptListeners() : 0;
        return *last >= x.min ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason = std::to_string(*last) + " listening for the prompts, not at least " + std::to_string(x.min) + within +
                 " (a POS's harness listens on the event stream for type scenario)";
        return V::Fail;
      };
      w->nearest = [] { return std::vector<const journal::Entry*>{}; };
      break;
    }
    case Expect::Kind::Findings: {
      const int base = firstFinding_;
      // None is none the scenario does not expect: those it expects do not count.
      w->look = [this, &em, &x, base](std::string& reason) {
        // Expecting none is decided at the first look, so the checks are run beforehand. Waiting
        // for a code takes the findings as they arrive.
        if (x.code.empty()) em.CheckNow();
        for (const checks::Finding& f : em.checks().findings()) {
          if (f.id <= base) continue;
          if (x.code.empty() && scenario_.expectedFindings.count(f.code)) continue;
          if (x.code.empty()) {
            reason = "finding " + std::to_string(f.id) + " " + f.code + ": " + f.detail;
            return V::Fail;
          }
          if (f.code == x.code) return V::Pass;
        }
        // None passes at once when the loop met no unexpected finding, so timeUp is reached just
        // when a code is awaited.
        return x.code.empty() ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, within](std::string& reason) {
        reason = "no finding " + x.code + within;
        return V::Fail;
      };
      w->nearest = [&j] {
        journal::Match m;
        m.dir = journal::Dir::Check;
        return journal::Nearest(j, m);
      };
      break;
    }
  }
  // Listed before Poll(), so that a condition which already holds need not wait for a later look.
  watchers_.push_back(w);
  Poll();
}

void Runner::PollWatchers() {
  if (!Alive() || watchers_.empty()) return;
  using V = Watcher::Verdict;
  const std::int64_t now = emulator_.bench().Now();
  // Copied: a verdict runs the next step, which may add watchers.
  const auto list = watchers_;
  for (const auto& w : list) {
    // A verdict earlier in this pass can end the run or, through a nested poll, finish a watcher
    // still in the copied list; it must not be finished twice.
    if (w->over || !Alive()) continue;
    std::string reason;
    V v = w->look(reason);
    // The look comes before the deadline test, so a condition that holds now passes even if the
    // time has just run out. With withinMs 0 there is one look, then timeUp decides.
    if (v == V::Wait && now >= w->deadline) v = w->timeUp(reason);
    if (v == V::Wait) continue;
    // Marked and removed before Finish, which may poll again and would otherwise judge this
    // watcher a second time.
    w->over = true;
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
    // Entries are gathered while no step has failed yet; once failedStep is set, a later failure
    // adds none.
    if (v == V::Fail && result_.failedStep < 0) {
      for (const journal::Entry* e : w->nearest()) result_.nearest.push_back(journal::Describe(*e));
    }
    // A passing look may have left text in reason, as the one for a point does, so a pass hands on
    // an empty text.
    Finish(*w->step, v == V::Pass, v == V::Pass ? std::string() : reason, w->done);
  }
}

}  // namespace vantor::scenario
