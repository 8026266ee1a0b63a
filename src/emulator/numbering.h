#pragma once

namespace vantor::emulator {

// Whether the sale numbers go on after a clean start (as a controller's do across its
// restarts; after 9999 comes 1) or start again at 1.
enum class Numbering { GoesOn, Fresh };

}  // namespace vantor::emulator
