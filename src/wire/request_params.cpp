/*
 * Turns a read past the received characters into an exception naming the missing body byte.
 */
#include "wire/request_params.h"

#include <string>

namespace vantor::wire {

ERequestTooShort::ERequestTooShort(int missingByte)
    : EConvertError("request too short: body byte " + std::to_string(missingByte) + " is missing"),
      missingByte_(missingByte) {}

// Two characters make a byte, so k = 5 gives 3 + 2 = body byte 5.
void RequestParams::Missing(std::size_t k) { throw ERequestTooShort(static_cast<int>(3 + k / 2)); }

}  // namespace vantor::wire
