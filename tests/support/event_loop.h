#pragma once
#include <functional>

namespace vantor::test {

// Runs the Qt event loop until pred() holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 3000);

// Runs the Qt event loop for the given time.
void PumpFor(int ms);

}  // namespace vantor::test
