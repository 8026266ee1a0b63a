#pragma once
// JSON views of the emulator for the control API and its event stream: pure functions of
// the model, the configuration and the forecourt tables, one per kind of answer.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "config/config_model.h"
#include "forecourt/forecourt.h"
#include "forecourt/fp_record.h"
#include "forecourt/grade_table.h"
#include "forecourt/transaction_store.h"
#include "simulator/simulator_model.h"

namespace vantor::api {

// The name of a main state ("Idle", "Fuelling", ...); "Unknown" for a code that has none.
QString StateName(std::uint8_t state);

// Text of an integer figure with `decimals` places, formatted with the display format.
QString FormatFigure(const std::string& format, std::int64_t value, int decimals);

// Everything a Point shows.
struct PointInputs {
  int fp = 0;
  const forecourt::TFpRecord* record = nullptr;  // null: no server
  const config::ConfigModel* config = nullptr;
  const simulator::SimulatorModel* sim = nullptr;
};
QJsonObject PointJson(const PointInputs& in);
// The same point as JSON text appended to `out` (what PointJson reads back).
void AppendPointJson(std::string& out, const PointInputs& in);
// A point's three displays as the window shows them, as a JSON object appended to `out`:
// {"volume":...,"amount":...,"price":...}. Part of every point, and the whole of a
// "display" event.
void AppendDisplayJson(std::string& out, const simulator::PointView& view);

// The grades as the POS sees them: protocol id, name, price.
QJsonArray PosGradesJson(const forecourt::GradeTable& table, int count);
QJsonObject DecimalsJson(const config::ConfigModel& config);
QJsonObject ConfigJson(const config::ConfigModel& config);

// A stored transaction, with its number, point (null: not known) and state.
QJsonObject TransactionJson(const forecourt::StoredSale& row, const config::ConfigModel& config,
                            const std::array<int, config::kGradeCount + 1>& gradeIds);

// An ISO 8601 local time ("2026-12-15T10:04:05").
QString IsoTime(double oleDate);

}  // namespace vantor::api
