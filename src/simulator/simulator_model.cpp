#include "simulator/simulator_model.h"

#include <algorithm>
#include <cmath>

#include "common/datetime.h"
#include "common/fixed_point.h"
#include "common/uncaught.h"
#include "logging/datetime_format.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"
#include "config/grade_slots.h"

namespace vantor::simulator {
namespace {

using namespace forecourt;

// The preset grade of a prepay whose grade has no slot: no nozzle sells it.
constexpr std::uint8_t kNoGrade = 0xFF;

// Products of volumes, prices and scale factors can pass 64 bits.
__extension__ typedef __int128 Wide;

std::int64_t Pow10(int n) {
  std::int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

int Decimals(std::uint8_t dp) { return dp > config::kMaxDecimals ? config::kMaxDecimals : dp; }

// round(numerator / denominator), halves to even, on wide integers.
std::int64_t RoundDiv(Wide numerator, Wide denominator) {
  Wide q = numerator / denominator;
  Wide r = numerator % denominator;
  if (r < 0) r = -r;
  if (2 * r > denominator || (2 * r == denominator && q % 2 != 0)) q += numerator < 0 ? -1 : 1;
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(q);
}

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
}

SimulatorModel::~SimulatorModel() = default;

forecourt::ServerCallbacks SimulatorModel::Callbacks() {
  forecourt::ServerCallbacks cb;
  cb.authorize = [this](std::uint8_t l, std::uint8_t p, std::uint16_t v, std::uint8_t g) { DoAuthorize(l, p, v, g); };
  cb.deauthorize = [this](std::uint8_t l) { DoDeauthorize(l); };
  cb.logfunc = [this](const std::string& c, const std::string& s) { DoLog(c, s); };
  cb.logframe = [this](std::string_view c, FrameDump d, std::span<const std::uint8_t> f) { DoLogFrame(c, d, f); };
  cb.checkprices = [this] { return DoCheckPrices(); };
  cb.stop = [this](std::uint8_t l) { DoStop(l); };
  cb.fuellingdata = [this](std::uint8_t l, std::int32_t& v, std::int32_t& m) { DoFuellingData(l, v, m); };
  cb.cleared = [this](std::uint8_t l) { DoCleared(l); };
  return cb;
}

std::uint8_t SimulatorModel::State(int fp) const { return server_ ? server_->GetFpState(fp) : 0; }

std::uint8_t SimulatorModel::LineGrade(int fp, int n) const {
  if (!ValidPoint(fp) || n < 1 || n > config::kNozzleCount) return 0;
  return config_.MuxLines[static_cast<std::size_t>(fp)].nozzle[static_cast<std::size_t>(n)];
}

std::int64_t SimulatorModel::GradePrice4(int gradeid) const {
  if (gradeid < 1 || gradeid > config::kGradeCount) return 0;
  return config_.PriceCur(gradeid);
}

bool SimulatorModel::LiftNozzle(int fp, int n) {
  if (!server_ || !ValidPoint(fp)) return false;
  const std::uint8_t s = State(fp);
  if (s != fpsIdle && s != fpsPreAuthorized && s != fpsUnavailable) return false;
  Lift(fp, n);
  return true;
}

void SimulatorModel::DropNozzle(int fp, int n) {
  if (!server_ || !ValidPoint(fp)) return;
  Lift(fp, n);
}

void SimulatorModel::Lift(int fp, int n) {
  TPumpSim& sim = PumpSim[static_cast<std::size_t>(fp)];
  sim.nozzle = static_cast<std::uint8_t>(n);
  sim.gradeid = LineGrade(fp, n);
  sim.volume = 0;
  sim.unitPrice = GradePrice4(sim.gradeid);
  ShowFuelling(fp);

  PointView& v = view(fp);
  v.dropTargetVisible = false;
  v.stopVisible = true;
  if (n >= 1 && n <= 5) v.nozzleInHolster[static_cast<std::size_t>(n - 1)] = false;

  switch (State(fp)) {
    case fpsIdle:
      server_->SetFpstate(fp, fpsCalling);
      break;
    case fpsPreAuthorized:
      v.flowRateVisible = true;
      server_->setGradeId(fp, sim.gradeid);
      server_->SetFpstate(fp, fpsStarting);
      break;
    case fpsUnavailable:
      server_->SetFpstate(fp, fpsUnavailableCalling);
      break;
    default:
      break;
  }
  NotifyFp(fp);
}

void SimulatorModel::PutNozzlesBack(int fp) {
  PointView& v = view(fp);
  for (int n = 1; n <= 5; ++n)
    if (LineGrade(fp, n) != 0) v.nozzleInHolster[static_cast<std::size_t>(n - 1)] = true;
}

void SimulatorModel::ComeToRest(int fp) {
  PointView& v = view(fp);
  v.stopVisible = false;
  v.dropTargetVisible = true;
  PutNozzlesBack(fp);
  v.flowRate = 0;
  v.flowRateVisible = false;
}

void SimulatorModel::HangUp(int fp) {
  if (!server_ || !ValidPoint(fp)) return;
  ComeToRest(fp);

  const auto i = static_cast<std::size_t>(fp);
  TPumpSim& sim = PumpSim[i];
  if (sim.volume > 0) {
    const int dl = Decimals(config_.dpLittres);
    const int dm = Decimals(config_.dpMoney);
    const int dp = Decimals(config_.dpPrice);
    const std::int64_t volume = RoundDiv(Wide(sim.volume) * Pow10(dl), 10000);
    server_->AddPumpTotal(fp, sim.nozzle, static_cast<std::uint32_t>(volume));
    server_->SetFpstate(fp, fpsUnavailable);
    for (int bit : {lockedByPOS, offLine, hasFreeBuffer, isPreset}) server_->SetFpSubstate(fp, bit, false);
    NotifyFp(fp);
    // The sale is booked at the grade's price as configured now.
    const std::int64_t price =
        sim.gradeid >= 1 && sim.gradeid <= config::kGradeCount ? config_.Grades[sim.gradeid].price : 0;
    // money = 10^(dpMoney - dpPrice) x price x volume / 10000, exactly.
    Wide num = Wide(price) * sim.volume;
    Wide den = 10000;
    if (dm >= dp)
      num *= Pow10(dm - dp);
    else
      den *= Pow10(dp - dm);
    const std::int64_t money = RoundDiv(num, den);
    server_->AddTransaction(fp, sim.gradeid, static_cast<std::int32_t>(price), static_cast<std::int32_t>(money),
                            sim.nozzle, Now(), static_cast<std::int32_t>(volume));
    PresetVolume[i] = 0;
    PresetMoney[i] = 0;
  } else {
    switch (State(fp)) {
      case fpsCalling: server_->SetFpstate(fp, fpsIdle); break;
      case fpsStarting: server_->SetFpstate(fp, fpsPreAuthorized); break;
      case fpsUnavailableCalling: server_->SetFpstate(fp, fpsUnavailable); break;
      default: break;
    }
    NotifyFp(fp);
  }
  Q_EMIT pointChanged(fp);
}

void SimulatorModel::HangUpAll(bool book) {
  for (int fp = 1; fp <= kPoints; ++fp) {
    if (!view(fp).stopVisible) continue;
    if (book && server_) {
      HangUp(fp);
      continue;
    }
    ComeToRest(fp);
    Q_EMIT pointChanged(fp);
  }
}

bool SimulatorModel::ReleaseOnHose(int fp) {
  if (!server_ || !ValidPoint(fp)) return false;
  const std::uint8_t s = State(fp);
  if (s != fpsIdle && s != fpsPreAuthorized) return false;
  PutNozzlesBack(fp);
  Q_EMIT pointChanged(fp);
  return true;
}

void SimulatorModel::SetFlowRate(int fp, int rate) {
  if (!ValidPoint(fp)) return;
  view(fp).flowRate = rate < 0 ? 0 : rate > kMaxFlowRate ? kMaxFlowRate : rate;
  Q_EMIT pointChanged(fp);
}

void SimulatorModel::Timer1Timer() {
  for (int fp = 1; fp <= kPoints && server_; ++fp) FlowStep(fp, view(fp).flowRate, {});
}

bool SimulatorModel::SetSpeed(double speed) {
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed)) return false;
  speed_ = speed;
  timer_.setInterval(static_cast<int>(std::lround(kFlowIntervalMs / speed)));
  return true;
}

bool SimulatorModel::Dispense(int fp, FlowLimits limits) {
  // Without a limit of its own a dispense could run for ever.
  if (!server_ || !ValidPoint(fp) || (limits.volume4 <= 0 && limits.money8 <= 0)) return false;
  while (server_ && view(fp).stopVisible) {
    if (!FlowStep(fp, kMaxFlowRate, limits)) return false;
  }
  return true;
}

bool SimulatorModel::FlowStep(int fp, int rate, FlowLimits extra) {
  if (!server_) return false;
  const auto i = static_cast<std::size_t>(fp);
  const PointView& v = view(fp);
  TPumpSim& sim = PumpSim[i];
  const std::uint8_t s = State(fp);
  if (!v.stopVisible || s == fpsStartingPaused || s == fpsFuellingPaused) return false;
  if (pointFaults_[i].stuck && s == fpsFuelling) return false;  // a pump fault: nothing flows
  if (PresetGrade[i] != 0 && PresetGrade[i] != sim.gradeid) return false;

  const std::int64_t before = sim.volume;
  const double P = PresetVolume[i];
  const double M = PresetMoney[i];
  // The limits as exact integers: the volume limit in 1/10000 units, the money limit in
  // 1/10^8 currency units. A limit has at most three decimals, so nothing is lost, and
  // a limit such as 0.07, which has no exact binary form, is met exactly.
  const std::int64_t volumeLimit = std::llround(P * 10000);
  const Wide moneyLimit = std::llround(M * 1e8);
  // A money limit on a nozzle without a unit price can be neither approached nor reached.
  const bool hasMoneyLimit = M > 0 && sim.unitPrice > 0;
  const bool hasExtraMoney = extra.money8 > 0 && sim.unitPrice > 0;
  const Wide unitPrice = sim.unitPrice;
  // Slow-down zone: closer to a limit than 0.1 units (1000 in 1/10000 units).
  const auto nearVolume = [&](std::int64_t limit) { return std::abs(limit - before) < 1000; };
  const auto nearMoney = [&](Wide limit) {
    const Wide distance = limit - Wide(before) * unitPrice;  // x unitPrice
    return (distance < 0 ? -distance : distance) < 1000 * unitPrice;
  };
  bool slow = false;
  if (P > 0 && nearVolume(volumeLimit)) slow = true;
  if (hasMoneyLimit && nearMoney(moneyLimit)) slow = true;
  if (extra.volume4 > 0 && nearVolume(extra.volume4)) slow = true;
  if (hasExtraMoney && nearMoney(extra.money8)) slow = true;
  // 100 x e x r, with e = 1 or 0.01 in the slow-down zone near a limit.
  sim.volume = before + (slow ? 1 : 100) * static_cast<std::int64_t>(rate);

  const bool reached = (P > 0 && sim.volume >= volumeLimit) ||
                       (hasMoneyLimit && Wide(sim.volume) * unitPrice >= moneyLimit) ||
                       (extra.volume4 > 0 && sim.volume >= extra.volume4) ||
                       (hasExtraMoney && Wide(sim.volume) * unitPrice >= extra.money8);
  if (reached) {
    HangUp(fp);
  } else if (sim.volume > 5000 && before <= 5000 && server_) {
    server_->SetFpstate(fp, fpsFuelling);
    NotifyFp(fp);
  }
  ShowFuelling(fp);
  return true;
}

void SimulatorModel::NotifyFp(int fp) {
  if (anyPointFault_) [[unlikely]] HoldFaultBits(fp);
  ShowFpState(fp);
  if (server_) server_->StateChange(fp, server_->GetFpState(fp), server_->GetFpSubState(fp));
}

void SimulatorModel::HoldFaultBits(int fp) {
  if (!server_ || !ValidPoint(fp)) return;
  const PointFaults& f = pointFaults_[static_cast<std::size_t>(fp)];
  if (f.offline) server_->SetFpSubstate(fp, offLine, true);
  if (f.error) server_->SetFpSubstate(fp, isInErrorState, true);
}

void SimulatorModel::SetPointFaults(int fp, PointFaults faults) {
  if (!ValidPoint(fp)) return;
  PointFaults& cur = pointFaults_[static_cast<std::size_t>(fp)];
  const bool bits = cur.offline != faults.offline || cur.error != faults.error;
  if (server_ && cur.offline != faults.offline) server_->SetFpSubstate(fp, offLine, faults.offline);
  if (server_ && cur.error != faults.error) server_->SetFpSubstate(fp, isInErrorState, faults.error);
  cur = faults;
  anyPointFault_ = std::any_of(pointFaults_.begin(), pointFaults_.end(), [](const PointFaults& f) { return f.any(); });
  if (server_ && bits) NotifyFp(fp);
}

void SimulatorModel::ReassertPointFaults() {
  for (int fp = 1; fp <= kPoints; ++fp) {
    const PointFaults& f = pointFaults_[static_cast<std::size_t>(fp)];
    if (server_ && (f.offline || f.error)) NotifyFp(fp);
  }
}

void SimulatorModel::ReleasePointFaultBits() {
  for (int fp = 1; fp <= kPoints && server_; ++fp) {
    const PointFaults& f = pointFaults_[static_cast<std::size_t>(fp)];
    if (f.offline) server_->SetFpSubstate(fp, offLine, false);
    if (f.error) server_->SetFpSubstate(fp, isInErrorState, false);
  }
}

void SimulatorModel::ShowFpState(int fp) {
  if (!ValidPoint(fp)) return;
  PointView& v = view(fp);
  v.shownState = State(fp);
  if (v.shownState == fpsStarting) v.flowRateVisible = true;
  Q_EMIT pointChanged(fp);
}

void SimulatorModel::ShowFuelling(int fp) {
  if (!ValidPoint(fp)) return;
  const TPumpSim& sim = PumpSim[static_cast<std::size_t>(fp)];
  PointView& v = view(fp);
  v.volumeText = config::FormatWith(config_.LittresFormat, sim.volume);
  v.amountText = config::FormatWith(config_.MoneyFormat, RoundDiv(Wide(sim.unitPrice) * sim.volume, 10000));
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
      if (server_) server_->SetFpstate(fp, fpsUnconfigured);
    }
    v.shownState = State(fp);
    Q_EMIT pointChanged(fp);
  }
}

void SimulatorModel::DoAuthorize(std::uint8_t line, std::uint8_t preset, std::uint16_t value, std::uint8_t grid) {
  if (!server_ || !FpTable::Valid(line)) return;
  switch (State(line)) {
    case fpsIdle: server_->SetFpstate(line, fpsPreAuthorized); break;
    case fpsCalling: server_->SetFpstate(line, fpsStarting); break;
    case fpsUnavailable: server_->SetFpstate(line, fpsIdle); break;
    default: break;
  }
  const auto i = static_cast<std::size_t>(line);
  if (preset == 3) {
    server_->SetFpSubstate(line, lockedByPOS, true);
    // The POS names the grade by its protocol id (0: any grade, as an authorise request
    // with a prepay preset has it); the nozzles carry configuration slots. A grade that
    // is no longer configured matches no nozzle, so nothing flows.
    const int slot = grid == 0 ? 0 : SlotOfProtocolGrade(config_, grid);
    PresetGrade[i] = grid == 0 || slot != 0 ? static_cast<std::uint8_t>(slot) : kNoGrade;
  } else {
    server_->SetFpSubstate(line, lockedByPOS, false);
    PresetGrade[i] = 0;
  }
  server_->SetFpSubstate(line, isSupervised, true);
  server_->SetFpSubstate(line, offLine, false);
  server_->SetFpSubstate(line, hasFreeBuffer, true);
  server_->SetFpSubstate(line, isInErrorState, false);
  server_->SetFpSubstate(line, hasActiveGrades, true);
  if (preset > 0) {
    server_->SetFpSubstate(line, isPreset, true);
    if (preset == 1) {
      PresetVolume[i] = value / config_.LittresPower();
      PresetMoney[i] = 0;
    } else if (preset == 2 || preset == 3) {
      PresetVolume[i] = 0;
      PresetMoney[i] = value / config_.MoneyPower();
    }
  }
  NotifyFp(line);
}

void SimulatorModel::DoDeauthorize(std::uint8_t line) {
  if (!server_ || !FpTable::Valid(line)) return;
  server_->SetFpstate(line, fpsIdle);
  server_->SetFpSubstate(line, isPreset, false);
  // The authorisation ends with its limits: a later plain authorisation has none.
  const auto i = static_cast<std::size_t>(line);
  PresetVolume[i] = 0;
  PresetMoney[i] = 0;
  PresetGrade[i] = 0;
  NotifyFp(line);
}

void SimulatorModel::DoCleared(std::uint8_t line) {
  if (!server_ || !FpTable::Valid(line)) return;
  NotifyFp(line);
}

void SimulatorModel::DoStop(std::uint8_t line) { NotifyFp(line); }

void SimulatorModel::DoFuellingData(std::uint8_t line, std::int32_t& volume, std::int32_t& money) {
  if (!FpTable::Valid(line)) return;
  const TPumpSim& sim = PumpSim[line];
  const int dl = Decimals(config_.dpLittres);
  const int dm = Decimals(config_.dpMoney);
  volume = static_cast<std::int32_t>(RoundDiv(Wide(sim.volume) * Pow10(dl), 10000));
  money = static_cast<std::int32_t>(RoundDiv(Wide(sim.unitPrice) * sim.volume * Pow10(dm), 100000000));
}

bool SimulatorModel::DoCheckPrices() {
  config_.LoadPrices();
  return true;
}

void SimulatorModel::DoLog(const std::string& caption, const std::string& s) {
  if (!logWriter) return;
  logWriter(logging::FormatDateTime("hh:nn:ss:zzz", Now()) + " " + caption, s);
}

void SimulatorModel::DoLogFrame(std::string_view caption, FrameDump dump, std::span<const std::uint8_t> frame) {
  if (frameLogWriter) {
    frameLogWriter(caption, dump, frame);
    return;
  }
  DoLog(std::string(caption), dump == FrameDump::Bytes ? wire::HexDump(frame) : wire::FrameTextHexDump(frame));
}

}  // namespace vantor::simulator
