#pragma once
// The decoded fields of a frame as JSON text: one array, in wire order, of
// {"name", "kind", "value"} objects whose value has the field's own type. Numbers are
// JSON numbers (a fuelling point 0, all points, is 0); decimals (volumes, amounts, prices
// with their decimal places) are strings as the decoder writes them, "12.50", never a
// float; texts and characters from the wire are strings; a list is an array and a record
// an object of its named parts.
#include <span>
#include <string>
#include <string_view>

#include "wire/decoder/frame_decoder.h"

namespace vantor::wire {

// Appends the JSON array of the fields to `out`.
void AppendFieldsJson(std::string& out, std::span<const FrameField> fields);

// The name of a kind as the JSON says it: "number", "decimal", "text", "list", "record"
// (characters from the wire are "text").
std::string_view FieldKindName(FieldKind kind);

}  // namespace vantor::wire
