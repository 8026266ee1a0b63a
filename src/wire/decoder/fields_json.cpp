/*
 * Appends decoded fields to the caller's string as a JSON array, with AppendFieldsJson wrapping
 * each field in its name and kind and AppendValue writing the value, calling itself for the items
 * of lists and records.
 */
#include "wire/decoder/fields_json.h"

#include "common/json_text.h"

namespace vantor::wire {
namespace {

void AppendValue(std::string& out, const FrameField& f) {
  switch (f.kind) {
    // Taken from number, not value, because fuelling point 0 has the text "all".
    case FieldKind::Number: out += std::to_string(f.number); return;
    case FieldKind::Decimal:
    case FieldKind::Text: AppendJsonString(out, f.value); return;
    case FieldKind::Chars: AppendJsonLatin1String(out, f.chars); return;
    case FieldKind::List:
      out += '[';
      for (std::size_t i = 0; i < f.items.size(); ++i) {
        if (i) out += ',';
        AppendValue(out, f.items[i]);
      }
      out += ']';
      return;
    case FieldKind::Record:
      out += '{';
      for (std::size_t i = 0; i < f.items.size(); ++i) {
        if (i) out += ',';
        AppendJsonString(out, f.items[i].name);
        out += ':';
        AppendValue(out, f.items[i]);
      }
      out += '}';
      return;
  }
}

}  // namespace

// The kind is the index, so a new or moved FieldKind needs the table changed with it; Chars,
// fourth in the enum, shares "text".
std::string_view FieldKindName(FieldKind kind) {
  // In the order of FieldKind.
  static constexpr std::string_view kNames[] = {"text", "number", "decimal", "text", "list", "record"};
  return kNames[static_cast<std::size_t>(kind)];
}

void AppendFieldsJson(std::string& out, std::span<const FrameField> fields) {
  out += '[';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FrameField& f = fields[i];
    out += i ? R"(,{"name":)" : R"({"name":)";
    AppendJsonString(out, f.name);
    out += R"(,"kind":")";
    out += FieldKindName(f.kind);
    out += R"(","value":)";
    AppendValue(out, f);
    out += '}';
  }
  out += ']';
}

}  // namespace vantor::wire
