#pragma once
// JSON written straight into a text buffer, for the event stream's hot path: building a
// QJsonObject and serialising it costs several times more than the text itself.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The JSON string literals (AppendJsonString, AppendJsonLatin1String).
#include "common/json_text.h"

namespace vantor::api {

// The bytes as lower-case hexadecimal digits, two per byte.
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace vantor::api
