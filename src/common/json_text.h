#pragma once
// JSON string literals written straight into a text buffer: for the hand-written JSON of
// hot paths (the event stream) and of pure code that has no JSON library (the decoded
// fields of a frame).
#include <string>
#include <string_view>

namespace vantor {

// `text` as a JSON string literal: in quotes, with '"', '\\' and control characters
// escaped, and U+FFFD in place of every byte that does not belong to valid UTF-8 (as
// QString reads such bytes), so the result is always valid JSON in UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// Whether `text` is valid UTF-8 throughout (no overlong form, no surrogate, nothing above
// U+10FFFF): the same reading as the literals above.
bool IsUtf8(std::string_view text);

// `text` in Latin-1 (one character per byte, as grade names and the characters of a
// frame are) as a JSON string literal in UTF-8.
void AppendJsonLatin1String(std::string& out, std::string_view text);

}  // namespace vantor
