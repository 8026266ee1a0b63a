/*
 * Stores an entry's bytes and turns entries into JSON. AppendEntriesJson hands each entry to
 * AppendEntryJson, which writes the single values itself and leaves the fields to
 * AppendFieldsJson; there a frame is decoded anew, while a fault or finding supplies the JSON it
 * already carries. The Append functions add to the caller's string and leave the entry unchanged.
 */
#include "journal/entry.h"

#include <cstring>
#include <ctime>
#include <span>
#include <utility>

#include "common/json_text.h"
#include "wire/decoder/fields_json.h"

namespace vantor::journal {
namespace {

void AppendHexBytes(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() * 2);
  for (const char c : bytes) {
    // Plain char may be signed, and a byte from 0x80 up would then give a negative index. 0x3A
    // comes out as "3A".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

}  // namespace

EntryBytes::EntryBytes(EntryBytes&& o) noexcept { *this = std::move(o); }

EntryBytes& EntryBytes::operator=(EntryBytes&& o) noexcept {
  if (this == &o) return *this;
  size_ = std::exchange(o.size_, 0);
  heap_ = std::move(o.heap_);
  // Inline bytes can't change owner as a heap block does, so they are copied. Either way the
  // source ends up empty.
  if (!heap_) std::memcpy(inline_, o.inline_, size_);
  return *this;
}

void EntryBytes::assign(std::string_view bytes) {
  size_ = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() <= kInline) {
    // data() prefers heap_ whenever it is set, so a block left from a longer value must go. 46
    // bytes stay inline, 47 take the heap.
    heap_.reset();
    std::memcpy(inline_, bytes.data(), bytes.size());
  } else {
    heap_ = std::make_unique_for_overwrite<char[]>(bytes.size());
    std::memcpy(heap_.get(), bytes.data(), bytes.size());
  }
}

const std::string& Entry::Name() const {
  // Static, so that the returned reference outlives the call.
  static const std::string kNone;
  return name ? *name : kNone;
}

void AppendFieldsJson(std::string& out, const Entry& e) {
  if (!e.frame()) {
    // Without the "[]" an entry with no data would leave "fields" without a value and the object
    // invalid.
    out += e.data.empty() ? std::string_view("[]") : e.data.view();
    return;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(e.data.data());
  const wire::DecodedFrame decoded = wire::DecodeFrame(std::span(bytes, e.data.size()), e.decimals());
  wire::AppendFieldsJson(out, decoded.fields);
}

std::string IsoTime(std::int64_t timeMs) {
  const auto seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  // 1500 gives "1970-01-01T00:00:01.500Z".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((timeMs % 1000 + 1000) % 1000));
  return buf;
}

void AppendEntryJson(std::string& out, const Entry& e) {
  out += R"({"seq":)";
  out += std::to_string(e.seq);
  out += R"(,"time":")";
  out += IsoTime(e.timeMs);
  out += R"(","channel":)";
  out += e.channel ? std::to_string(e.channel) : "null";
  out += R"(,"client":)";
  if (e.client.empty())
    out += "null";
  else
    AppendJsonString(out, e.client);
  out += R"(,"dir":")";
  out += DirName(e.dir);
  out += R"(","broadcast":)";
  out += e.broadcast() ? "true" : "false";
  out += R"(,"name":)";
  AppendJsonString(out, e.Name());
  out += R"(,"fp":)";
  // Point 0 is written as 0; only a negative one becomes null.
  out += e.fp >= 0 ? std::to_string(e.fp) : "null";
  out += R"(,"fields":)";
  AppendFieldsJson(out, e);
  out += R"(,"hex":)";
  if (e.frame()) {
    out += '"';
    AppendHexBytes(out, e.data);
    out += '"';
  } else {
    out += "null";
  }
  out += '}';
}

void AppendEntriesJson(std::string& out, const std::vector<const Entry*>& entries) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    AppendEntryJson(out, *entries[i]);
  }
  out += ']';
}

}  // namespace vantor::journal
