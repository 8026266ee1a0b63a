#pragma once
#include <functional>

namespace vantor::test {

// Runs the Qt event loop until pred() holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 3000);

// Runs the Qt event loop for the given time.
void PumpFor(int ms);

// Runs what was handed to the event loop for later (what the watchers of the last gesture
// or frame do once its handling is over), without waiting for anything else.
void RunLater();

}  // namespace vantor::test
