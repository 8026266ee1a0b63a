#include "simulator/simulator_model.h"

#include <algorithm>
#include <cmath>

#include "common/datetime.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/limits.h"
#include "common/uncaught.h"
#include "config/grade_slots.h"
#include "forecourt/forecourt.h"

namespace vantor::simulator {
namespace {

using namespace forecourt;

// The preset grade of a prepay whose grade has no slot: no nozzle sells it.
constexpr std::uint8_t kNoGrade = 0xFF;
// The preset kind of a prepay.
constexpr std::uint8_t kPrepayPreset = 3;

// The running fuellings are saved this often at most, so at least once a second.
constexpr int kSaveFuellingsMs = 500;

// Caps a configured count before it is used as a power of ten in the sale arithmetic.
int Decimals(std::uint8_t dp) { return dp > config::kMaxDecimals ? config::kMaxDecimals : dp; }

}  // namespace

std::uint32_t StateColour(std::uint8_t state) {
  switch (state) {
    case 0: return 0xFFAAFF;
    case 1: return 0xFFD4AA;
    case 2: return 0xE1E1E1;
    case 3: return 0xFF0000;
    case 4: return 0x00FFFF;
    case 5: return 0xD4FFD4;
    case 6: return 0xFFFF7F;
    case 7: return 0xFFD400;
    case 8: return 0xFFEA7F;  // never produced; between starting and fuelling
    case 9: return 0xFFFF00;
    case 10: return 0xFFD400;
    case 11: return 0xFFBF55;  // never produced; between paused and unavailable
    case 12: return 0xFFFFFF;
    case 13: return 0xFFAA00;
    default: return 0xC0C0C0;
  }
}

SimulatorModel::SimulatorModel(config::ConfigModel& config) : config_(config) {
  timer_.setInterval(kFlowIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { GuardEvent([this] { Timer1Timer(); }); });
  saveFuellings_.setInterval(kSaveFuellingsMs);
  QObject::connect(&saveFuellings_, &QTimer::timeout, this, [this] { GuardEvent([this] { SaveFuellingsNow(); }); });
}

SavedFuellings SimulatorModel::Running(int booking, std::uint16_t bookingAs) const {
  SavedFuellings out{};
  for (int fp = 1; fp <= kPoints; ++fp) {
    if (!unbooked_[static_cast<std::size_t>(fp)]) continue;
    const TPumpSim& sim = PumpSim[static_cast<std::size_t>(fp)];
    SavedFuelling& f = out[static_cast<std::size_t>(fp - 1)];
    f.state = fp == booking ? SavedFuelling::State::Booking : SavedFuelling::State::Fuelling;
    f.nozzle = sim.nozzle;
    f.gradeid = sim.gradeid;
    f.volume4 = sim.volume;
    f.unitPrice4 = sim.unitPrice;
    if (fp == booking) {
      f.bookingAs = bookingAs;
      f.markedAt = Now();
    }
  }
  return out;
}

bool SimulatorModel::WriteFuellings(const SavedFuellings& points) {
  if (!forecourt_) return false;
  const bool empty = std::all_of(points.begin(), points.end(),
                                 [](const SavedFuelling& f) { return f.state == SavedFuelling::State::None; });
  // The file already says so (or the writer still has it to say).
  if (empty && !fileHoldsFuellings_) return true;
  // Renamed into place whole, in order with the sales it marks, by the forecourt's
  // writer; not waited for on the disk: a crash of the program never leaves it torn, and
  // the flow timer is never held up by the disk. A write that fails is a storage problem
  // of the forecourt, and written again (or replaced by the next one) when it can be.
  forecourt_->SaveStateFile(kFuellingsFileName, EncodeFuellings(points), false);
  fileHoldsFuellings_ = !empty;
  return true;
}

void SimulatorModel::FuellingsChanged() {
  fuellingsDue_ = true;
  if (!saveFuellings_.isActive()) saveFuellings_.start();
}

void SimulatorModel::SaveFuellingsNow() {
  if (fuellingsDue_ && WriteFuellings(Running(0, 0))) fuellingsDue_ = false;
  if (!fuellingsDue_) saveFuellings_.stop();
}

bool SimulatorModel::AlreadyBooked(int fp, const SavedFuelling& f) const {
  if (f.state != SavedFuelling::State::Booking || !forecourt_) return false;
  bool found = false;
  forecourt_->store().VisitNewest([&](int trans, int storedFp, const TTransRecord& rec) {
    if (trans != f.bookingAs) return true;
    // A sale of that number stored since the mark, of this point, nozzle and volume.
    found = (storedFp == 0 || storedFp == fp) && rec.OptionNo == f.nozzle && rec.gradeid == f.gradeid &&
            rec.Volume == static_cast<std::int32_t>(VolumeAt(f.volume4, Decimals(config_.dpLittres))) &&
            rec.enddatetime >= f.markedAt;
    return false;
  });
  return found;
}

std::vector<BookedSale> SimulatorModel::BookInterruptedFuellings() {
  std::vector<BookedSale> out;
  if (!forecourt_) return out;
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    bytes = ReadWholeFile(forecourt_->dataDir() / kFuellingsFileName, kFuellingsFileSize);
  } catch (const EInOutError& e) {
    forecourt_->SetWriteProblem(kFuellingsFileName, e.what());
    return out;
  }
  if (!bytes) {
    fileHoldsFuellings_ = false;
    return out;
  }
  const SavedFuellings saved = DecodeFuellings(*bytes);
  for (int fp = 1; fp <= kPoints; ++fp) {
    const SavedFuelling& f = saved[static_cast<std::size_t>(fp - 1)];
    if (f.state == SavedFuelling::State::None || !config_.MuxLines[static_cast<std::size_t>(fp)].GetActive()) continue;
    if (AlreadyBooked(fp, f)) continue;
    // The point comes back as it was when the fuel stopped, and hangs up.
    TPumpSim& sim = PumpSim[static_cast<std::size_t>(fp)];
    sim = TPumpSim{f.gradeid, f.volume4, f.unitPrice4, f.nozzle};
    view(fp).stopVisible = true;
    unbooked_[static_cast<std::size_t>(fp)] = true;
    if (std::optional<BookedSale> sale = HangUp(fp)) out.push_back(*sale);
  }
  fuellingsDue_ = true;
  SaveFuellingsNow();
  return out;
}

SimulatorModel::~SimulatorModel() = default;

// The lambdas capture this model, so it must outlive whatever holds the returned callbacks.
forecourt::ServerCallbacks SimulatorModel::Callbacks() {
  forecourt::ServerCallbacks cb;
  cb.authorize = [this](std::uint8_t l, std::uint8_t p, std::uint16_t v, std::uint8_t g) { DoAuthorize(l, p, v, g); };
  cb.deauthorize = [this](std::uint8_t l) { DoDeauthorize(l); };
  cb.checkprices = [this] { return DoCheckPrices(); };
  cb.stop = [this](std::uint8_t l) { DoStop(l); };
  cb.fuellingdata = [this](std::uint8_t l, std::int32_t& v, std::int32_t& m) { DoFuellingData(l, v, m); };
  cb.cleared = [this](std::uint8_t l) { DoCleared(l); };
  return cb;
}

std::uint8_t SimulatorModel::State(int fp) const { return forecourt_ ? forecourt_->GetFpState(fp) : 0; }

// Gives 0 both for a nozzle out of range and for one without a grade, so callers can treat 0 as
// "no such nozzle".
std::uint8_t SimulatorModel::LineGrade(int fp, int n) const {
  if (!ValidPoint(fp) || n < 1 || n > config::kNozzleCount) return 0;
  return config_.MuxLines[static_cast<std::size_t>(fp)].nozzle[static_cast<std::size_t>(n)];
}

std::int64_t SimulatorModel::GradePrice4(int gradeid) const {
  if (gradeid < 1 || gradeid > config::kGradeCount) return 0;
  return config_.PriceCur(gradeid);
}

bool SimulatorModel::LiftNozzle(int fp, int n) {
  if (!forecourt_ || !ValidPoint(fp) || !forecourt_->Takes(fp, PointEvent::Lift)) return false;
  Lift(fp, n, PointEvent::Lift);
  return true;
}

void SimulatorModel::DropNozzle(int fp, int n) {
  if (!forecourt_ || !ValidPoint(fp)) return;
  Lift(fp, n, PointEvent::Drop);
}

void SimulatorModel::Lift(int fp, int n, PointEvent event) {
  TPumpSim& sim = PumpSim[static_cast<std::size_t>(fp)];
  sim.nozzle = static_cast<std::uint8_t>(n);
  sim.gradeid = LineGrade(fp, n);
  sim.volume = 0;
  if (unbooked_[static_cast<std::size_t>(fp)]) {
    unbooked_[static_cast<std::size_t>(fp)] = false;
    FuellingsChanged();
  }
  sim.unitPrice = GradePrice4(sim.gradeid);
  // A price fault: the fuelling runs at another price than the one the POS set.
  if (const int delta = pointFaults_[static_cast<std::size_t>(fp)].priceDeltaMilli; delta != 0 && sim.unitPrice > 0)
    sim.unitPrice = std::max<std::int64_t>(0, sim.unitPrice + std::int64_t{delta} * 10);
  ShowFuelling(fp);

  PointView& v = view(fp);
  v.dropTargetVisible = false;
  v.stopVisible = true;
  if (n >= 1 && n <= 5) v.nozzleInHolster[static_cast<std::size_t>(n - 1)] = false;

  // One move: the point's state, and the nozzle's grade where the lift starts a fuelling.
  if ((forecourt_->Move(fp, event, sim.gradeid).actions & kAnnounce) != 0) NotifyFp(fp);
}

void SimulatorModel::PutNozzlesBack(int fp) {
  PointView& v = view(fp);
  for (int n = 1; n <= 5; ++n)
    if (LineGrade(fp, n) != 0) v.nozzleInHolster[static_cast<std::size_t>(n - 1)] = true;
}

// Changes the view only. The record keeps its volume and nozzle, which HangUp reads after this
// call, and the cleared stopVisible is what keeps later flow steps out. Callers emit pointChanged
// themselves.
void SimulatorModel::ComeToRest(int fp) {
  PointView& v = view(fp);
  v.stopVisible = false;
  v.dropTargetVisible = true;
  PutNozzlesBack(fp);
  v.flowRate = 0;
  v.flowRateVisible = false;
}

std::optional<BookedSale> SimulatorModel::HangUp(int fp) {
  if (!forecourt_ || !ValidPoint(fp)) return std::nullopt;
  ComeToRest(fp);

  const auto i = static_cast<std::size_t>(fp);
  TPumpSim& sim = PumpSim[i];
  std::optional<BookedSale> sale;
  if (sim.volume > 0) {
    const std::int64_t volume = VolumeAt(sim.volume, Decimals(config_.dpLittres));
    forecourt_->AddPumpTotal(fp, sim.nozzle, static_cast<std::uint32_t>(volume));
    if ((forecourt_->Move(fp, PointEvent::HangUpSold).actions & kAnnounce) != 0) NotifyFp(fp);
    // The sale is booked at the grade's price as configured now.
    std::int64_t price = sim.gradeid >= 1 && sim.gradeid <= config::kGradeCount ? config_.Grades[sim.gradeid].price : 0;
    // A price fault books it at the configured price plus the delta (at the price's own
    // decimal places; a price stays within the prices a configuration holds).
    if (const int delta = pointFaults_[i].priceDeltaMilli; delta != 0 && price > 0) {
      const int dp = Decimals(config_.dpPrice);
      std::int64_t scaled = std::int64_t{delta};
      for (int k = 3; k < dp; ++k) scaled *= 10;
      for (int k = dp; k < 3; ++k) scaled /= 10;
      price = std::clamp<std::int64_t>(price + scaled, limits::kPrice.Min(), limits::kPrice.Max());
    }
    const std::int64_t money = SaleAmount(price, sim.volume, Decimals(config_.dpMoney), Decimals(config_.dpPrice));
    BookedSale booked{fp, 0, static_cast<std::int32_t>(volume), static_cast<std::int32_t>(money),
                      static_cast<std::int32_t>(price)};
    // The point is marked as being booked as the next sale before the sale is stored, and
    // cleared after: a crash in between never books it twice, nor loses it.
    const bool saved = unbooked_[i];
    if (saved) WriteFuellings(Running(fp, forecourt_->store().NextNumber()));
    booked.trans =
        forecourt_->AddTransaction(fp, sim.gradeid, booked.price, booked.money, sim.nozzle, Now(), booked.volume);
    if (saved) {
      unbooked_[i] = false;
      fuellingsDue_ = !WriteFuellings(Running(0, 0));
      if (fuellingsDue_) FuellingsChanged();
    }
    sale = booked;
    PresetVolume[i] = 0;
    PresetMoney[i] = 0;
  } else if ((forecourt_->Move(fp, PointEvent::HangUpEmpty).actions & kAnnounce) != 0) {
    NotifyFp(fp);
  }
  Q_EMIT pointChanged(fp);
  return sale;
}

void SimulatorModel::HangUpAll(bool book) {
  for (int fp = 1; fp <= kPoints; ++fp) {
    if (!view(fp).stopVisible) continue;
    if (book && forecourt_) {
      HangUp(fp);
      continue;
    }
    ComeToRest(fp);
    if (unbooked_[static_cast<std::size_t>(fp)]) {
      unbooked_[static_cast<std::size_t>(fp)] = false;
      FuellingsChanged();
    }
    Q_EMIT pointChanged(fp);
  }
}

void SimulatorModel::ClearPoint(int fp) {
  if (!ValidPoint(fp)) return;
  const auto i = static_cast<std::size_t>(fp);
  ComeToRest(fp);
  if (unbooked_[i]) {
    unbooked_[i] = false;
    FuellingsChanged();
  }
  PumpSim[i] = TPumpSim{};
  PresetVolume[i] = 0;
  PresetMoney[i] = 0;
  PresetGrade[i] = 0;
  ShowFuelling(fp);
}

bool SimulatorModel::ReleaseOnHose(int fp) {
  if (!forecourt_ || !ValidPoint(fp) || !forecourt_->Takes(fp, PointEvent::PutBack)) return false;
  PutNozzlesBack(fp);
  Q_EMIT pointChanged(fp);
  return true;
}

void SimulatorModel::SetFlowRate(int fp, int rate) {
  if (!ValidPoint(fp)) return;
  view(fp).flowRate = rate < 0 ? 0 : rate > kMaxFlowRate ? kMaxFlowRate : rate;
  Q_EMIT pointChanged(fp);
}

// Points without a lifted nozzle are turned away inside FlowStep. The forecourt pointer is tested
// again on every pass because a step can run signal handlers.
void SimulatorModel::Timer1Timer() {
  for (int fp = 1; fp <= kPoints && forecourt_; ++fp) FlowStep(fp, view(fp).flowRate, {});
}

bool SimulatorModel::SetSpeed(double speed) {
  // Written as a negated range test so that NaN is refused too.
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed)) return false;
  speed_ = speed;
  // Speed changes how often steps come, not their size: 3 gives 67 ms and 100 gives 2 ms.
  timer_.setInterval(static_cast<int>(std::lround(kFlowIntervalMs / speed)));
  return true;
}

SimulatorModel::DispenseEnd SimulatorModel::Dispense(int fp, FlowLimits limits) {
  // Without a limit of its own a dispense could run for ever.
  if (!forecourt_ || !ValidPoint(fp) || (limits.volume4 <= 0 && limits.money8 <= 0)) return {};
  // The loop ends even for an amount limit at price 0, which NextFlowStep ignores: the volume
  // still grows until the ceiling in FlowStep ends the fuelling.
  while (forecourt_ && view(fp).stopVisible) {
    StepOutcome step = FlowStep(fp, kMaxFlowRate, limits);
    // Fuel delivered by earlier steps stays in the record, and the nozzle stays lifted.
    if (!step.tookPart) return {};
    if (step.ended) return {true, step.sale};
  }
  return {true, std::nullopt};
}

SimulatorModel::StepOutcome SimulatorModel::FlowStep(int fp, int rate, FlowLimits extra) {
  if (!forecourt_) return {};
  const auto i = static_cast<std::size_t>(fp);
  const PointView& v = view(fp);
  TPumpSim& sim = PumpSim[i];
  if (!v.stopVisible || !forecourt_->Takes(fp, PointEvent::Flow)) return {};
  // A pump fault: nothing flows.
  if ((pointFaults_[i].stuck || pointFaults_[i].halted) && State(fp) == fpsFuelling) return {};
  if (PresetGrade[i] != 0 && PresetGrade[i] != sim.gradeid) return {};

  // The fuelling ends where its volume or its amount would no longer fit a sale, at the
  // price it is booked at (the grade's price now, which a POS may have raised).
  const std::int64_t ceiling = MaxFuellingVolume4(Decimals(config_.dpLittres), Decimals(config_.dpMoney),
                                                  std::max(sim.unitPrice, GradePrice4(sim.gradeid)));
  const FlowStepResult step =
      NextFlowStep(sim.volume, rate, sim.unitPrice, PresetLimits(PresetVolume[i], PresetMoney[i]), extra, ceiling);
  if (step.volume != sim.volume && step.volume > 0) {
    unbooked_[i] = true;
    FuellingsChanged();
  }
  sim.volume = step.volume;
  StepOutcome out{true, false, std::nullopt};
  if (step.reached) {
    out.ended = true;
    out.sale = HangUp(fp);
  } else if (step.startsFuelling && forecourt_) {
    if ((forecourt_->Move(fp, PointEvent::FlowStarts).actions & kAnnounce) != 0) NotifyFp(fp);
  }
  ShowFuelling(fp);
  return out;
}

void SimulatorModel::NotifyFp(int fp) {
  if (anyPointFault_) [[unlikely]]
    HoldFaultBits(fp);
  ShowFpState(fp);
  if (forecourt_) forecourt_->StateChange(fp);
}

// Only sets bits; SetPointFaults clears them when a fault ends. This is needed because DoAuthorize
// and HangUp clear such bits in the course of normal work.
void SimulatorModel::HoldFaultBits(int fp) {
  if (!forecourt_ || !ValidPoint(fp)) return;
  const PointFaults& f = pointFaults_[static_cast<std::size_t>(fp)];
  if (f.offline) forecourt_->SetFpSubstate(fp, offLine, true);
  if (f.error) forecourt_->SetFpSubstate(fp, isInErrorState, true);
}

// The substate names are bit numbers, hence the shifts. The index is not checked here, so callers
// pass a valid point.
std::uint8_t SimulatorModel::FaultBits(int fp) const {
  const PointFaults& f = pointFaults_[static_cast<std::size_t>(fp)];
  return static_cast<std::uint8_t>((f.offline ? 1u << offLine : 0u) | (f.error ? 1u << isInErrorState : 0u));
}

void SimulatorModel::SetPointFaults(int fp, PointFaults faults) {
  if (!ValidPoint(fp)) return;
  PointFaults& cur = pointFaults_[static_cast<std::size_t>(fp)];
  // Compared before the old faults are overwritten. Only a bit whose fault changes is touched, so
  // a new price delta or a stuck pump causes no broadcast.
  const bool bits = cur.offline != faults.offline || cur.error != faults.error;
  if (forecourt_ && cur.offline != faults.offline) forecourt_->SetFpSubstate(fp, offLine, faults.offline);
  if (forecourt_ && cur.error != faults.error) forecourt_->SetFpSubstate(fp, isInErrorState, faults.error);
  cur = faults;
  // The unsaved mask and anyPointFault_ are both brought up to date before NotifyFp, which relies
  // on them when the state is stored and sent.
  if (forecourt_) forecourt_->SetUnsavedSubstates(fp, FaultBits(fp));
  anyPointFault_ = std::any_of(pointFaults_.begin(), pointFaults_.end(), [](const PointFaults& f) { return f.any(); });
  if (forecourt_ && bits) NotifyFp(fp);
}

void SimulatorModel::ReassertPointFaults() {
  for (int fp = 1; fp <= kPoints && forecourt_; ++fp) {
    // Every point gets its mask, even an empty one, while only points with a held bit are
    // broadcast. NotifyFp sets the bits themselves.
    forecourt_->SetUnsavedSubstates(fp, FaultBits(fp));
    const PointFaults& f = pointFaults_[static_cast<std::size_t>(fp)];
    if (f.offline || f.error) NotifyFp(fp);
  }
}

void SimulatorModel::ShowFpState(int fp) {
  if (!ValidPoint(fp)) return;
  PointView& v = view(fp);
  v.shownState = State(fp);
  // Covers a point authorised while its nozzle is already lifted. The control is hidden again in
  // ComeToRest, not here.
  if (v.shownState == fpsStarting) v.flowRateVisible = true;
  Q_EMIT pointChanged(fp);
}

void SimulatorModel::ShowFuelling(int fp) {
  if (!ValidPoint(fp)) return;
  const TPumpSim& sim = PumpSim[static_cast<std::size_t>(fp)];
  PointView& v = view(fp);
  v.volumeText = config::FormatWith(config_.LittresFormat, sim.volume);
  v.amountText = config::FormatWith(config_.MoneyFormat, DisplayAmount4(sim.unitPrice, sim.volume));
  v.priceText = config::FormatWith(config_.PriceFormat, sim.unitPrice);
  Q_EMIT pointChanged(fp);
}

void SimulatorModel::ApplyLayout() {
  for (int fp = 1; fp <= kPoints; ++fp) {
    PointView& v = view(fp);
    const auto i = static_cast<std::size_t>(fp);
    if (config_.MuxLines[i].GetActive()) {
      v.panelVisible = true;
      PresetVolume[i] = 0;
      PresetMoney[i] = 0;
      for (int n = 1; n <= 5; ++n) {
        const std::uint8_t g = LineGrade(fp, n);
        const auto k = static_cast<std::size_t>(n - 1);
        v.gradeLabels[k] = g >= 1 && g <= config::kGradeCount ? config_.Grades[g].name.Str() : std::string();
        v.hoseVisible[k] = g != 0;
        v.nozzleInHolster[k] = g != 0;
      }
      // A point with a nozzle lifted keeps that nozzle out of its holster.
      if (v.stopVisible && PumpSim[i].nozzle >= 1 && PumpSim[i].nozzle <= 5)
        v.nozzleInHolster[static_cast<std::size_t>(PumpSim[i].nozzle - 1)] = false;
    } else {
      v.panelVisible = false;
      if (forecourt_) forecourt_->Move(fp, PointEvent::Unconfigure);
    }
    v.shownState = State(fp);
    Q_EMIT pointChanged(fp);
  }
}

void SimulatorModel::DoAuthorize(std::uint8_t line, std::uint8_t preset, std::uint16_t value, std::uint8_t grid) {
  if (!forecourt_ || !FpTable::Valid(line)) return;
  const PointEvent event = preset == 0               ? PointEvent::AuthorisePlain
                           : preset == kPrepayPreset ? PointEvent::AuthorisePrepay
                                                     : PointEvent::AuthorisePreset;
  const PointMove move = forecourt_->Move(line, event);
  const auto i = static_cast<std::size_t>(line);
  if (preset == kPrepayPreset) {
    // The POS names the grade by its protocol id (0: any grade, as an authorise request
    // with a prepay preset has it); the nozzles carry configuration slots. A grade that
    // is no longer configured matches no nozzle, so nothing flows.
    const int slot = grid == 0 ? 0 : config::SlotOfProtocolGrade(config_, grid);
    PresetGrade[i] = grid == 0 || slot != 0 ? static_cast<std::uint8_t>(slot) : kNoGrade;
  } else {
    PresetGrade[i] = 0;
  }
  if (preset > 0) {
    if (preset == 1) {
      PresetVolume[i] = value / config_.LittresPower();
      PresetMoney[i] = 0;
    } else if (preset == 2 || preset == 3) {
      PresetVolume[i] = 0;
      PresetMoney[i] = value / config_.MoneyPower();
    }
  }
  if ((move.actions & kAnnounce) != 0) NotifyFp(line);
}

void SimulatorModel::DoDeauthorize(std::uint8_t line) {
  if (!forecourt_ || !FpTable::Valid(line)) return;
  const PointMove move = forecourt_->Move(line, PointEvent::Deauthorise);
  // The authorisation ends with its limits: a later plain authorisation has none (the
  // controller keeps them, when its own way is asked for).
  if (!asController_.deauthoriseKeepsLimits) {
    const auto i = static_cast<std::size_t>(line);
    PresetVolume[i] = 0;
    PresetMoney[i] = 0;
    PresetGrade[i] = 0;
  }
  if ((move.actions & kAnnounce) != 0) NotifyFp(line);
}

// The line may lie above kPoints: NotifyFp then skips the view but still passes the state to the
// server.
void SimulatorModel::DoCleared(std::uint8_t line) {
  if (!forecourt_ || !FpTable::Valid(line)) return;
  NotifyFp(line);
}

// Sets no state of its own; it shows and broadcasts what the forecourt's table holds.
void SimulatorModel::DoStop(std::uint8_t line) { NotifyFp(line); }

// An invalid line leaves both outputs as the caller set them. The amount uses the unit price taken
// at the lift, so it can differ from the booked amount when the grade's price changes during the
// fuelling.
void SimulatorModel::DoFuellingData(std::uint8_t line, std::int32_t& volume, std::int32_t& money) {
  if (!FpTable::Valid(line)) return;
  const TPumpSim& sim = PumpSim[line];
  volume = static_cast<std::int32_t>(VolumeAt(sim.volume, Decimals(config_.dpLittres)));
  money = static_cast<std::int32_t>(FuellingAmount(sim.unitPrice, sim.volume, Decimals(config_.dpMoney)));
}

// A nozzle already lifted keeps the unit price it got in Lift; the result is true whenever the
// load returns.
bool SimulatorModel::DoCheckPrices() {
  config_.LoadPrices();
  return true;
}

}  // namespace vantor::simulator
