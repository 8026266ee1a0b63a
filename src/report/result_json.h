#pragma once
// The result as a JSON file: written whole by the run, read back by `--from` and
// `--compare`. The file says what it is ("format": "vantor-result", "formatVersion": 1).
// Reading takes what anyone may have written: a file larger than kMaxResultBytes, not JSON
// or not a result is refused with the reason; within one, every member is checked and
// every list and text bounded, and what is not as written is left out.
#include <QByteArray>
#include <QJsonObject>
#include <string>
#include <variant>

#include "report/result.h"

namespace vantor::report {

inline constexpr qsizetype kMaxResultBytes = 256 << 20;
inline constexpr int kFormatVersion = 1;

QJsonObject ToJson(const RunResult& r);
// The robustness sweep's member of the result: {requests, faults, cells: [{request, fault,
// grade, detail, left, findings, ms}]}, as the sweep's route shows it too.
QJsonObject SweepJson(const Sweep& s);
QByteArray ResultText(const RunResult& r);

// The result, or why the text is not one.
std::variant<RunResult, std::string> ParseResult(const QByteArray& text);
// The same from a file ("FILE: why" when it cannot be read).
std::variant<RunResult, std::string> ReadResultFile(const std::string& path);

// Writes a file whole (to a temporary beside it, then renamed over it); the reason when
// it could not be written.
std::string WriteFile(const std::string& path, const QByteArray& bytes);

}  // namespace vantor::report
