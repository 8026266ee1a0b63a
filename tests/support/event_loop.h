#pragma once
#include <functional>

namespace vantor::test {

// How long a test waits by default for what it waits for: generous, as only a fault keeps
// it from coming, and a loaded machine with two cores may take its time.
inline constexpr int kWaitMs = 10000;

// Runs the Qt event loop until pred() holds or timeoutMs passes; returns pred(). Once the
// time is up the loop still runs once more before the last look, so a process that was
// not scheduled for the whole while still sees what was waiting for it.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs);

// Runs the Qt event loop for the given time.
void PumpFor(int ms);

// Runs what was handed to the event loop for later (what the watchers of the last gesture
// or frame do once its handling is over), without waiting for anything else.
void RunLater();

}  // namespace vantor::test
