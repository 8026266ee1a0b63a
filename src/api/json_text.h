#pragma once
// JSON written straight into a text buffer, for the event stream's hot path: building a
// QJsonObject and serialising it costs several times more than the text itself.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::api {

// `text` as a JSON string literal: in quotes, with '"', '\\' and control characters
// escaped, and U+FFFD in place of every byte that does not belong to valid UTF-8 (as
// QString reads such bytes), so the result is always valid JSON in UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// `text` in Latin-1 (as grade names are stored) as a JSON string literal in UTF-8.
void AppendJsonLatin1String(std::string& out, std::string_view text);

// The bytes as lower-case hexadecimal digits, two per byte.
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes);

// A whole unmasked WebSocket text frame (FIN set) carrying `payload`, as a server sends it.
void AppendWebSocketTextFrame(std::string& out, std::string_view payload);

}  // namespace vantor::api
