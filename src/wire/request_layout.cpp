#include "wire/request_layout.h"

#include <array>

namespace vantor::wire {
namespace {

using enum FieldCoding;
using enum FieldMeaning;
using F = RequestFields;

// Body byte 3 of every request that concerns a fuelling point.
constexpr FieldLayout kFp{"fp", &F::fp, 3, 1, Bcd, FpId};
constexpr FieldLayout kPos{"pos", &F::pos, 4, 1, Bcd, Number};

// A byte the handler reads without using its value: a request without it gets no reply.
constexpr FieldLayout Unused(int byte) { return {"", nullptr, byte, 1, Bcd, Hidden}; }

constexpr FieldLayout kLogon[] = {{"length", &F::count, 3, 1, Plain, Hidden}};
constexpr FieldLayout kPriceChange[] = {{"count", &F::count, 5, 1, Bcd, Number}};
constexpr FieldLayout kFpOnly[] = {kFp};
constexpr FieldLayout kFpAndUnused[] = {kFp, Unused(4)};
constexpr FieldLayout kFpPos[] = {kFp, kPos};
// Subcode 1 has the preset from byte 5 on, subcode 2 from byte 7 on (bytes 5 and 6 are not
// read); any other subcode has none.
constexpr FieldLayout kAuthorize[] = {
    kFp,
    kPos,
    {"presetKind", &F::presetKind, 5, 1, Bcd, PresetKind, 1},
    {"presetValue", &F::presetValue, 6, 3, Bcd, PresetValue, 1},
    {"presetKind", &F::presetKind, 7, 1, Bcd, PresetKind, 2},
    {"presetValue", &F::presetValue, 8, 3, Bcd, PresetValue, 2},
};
constexpr FieldLayout kPrepay[] = {
    kFp, kPos, {"grade", &F::grade, 5, 1, Bcd, Number}, {"presetValue", &F::presetValue, 6, 3, Bcd, Amount}};
constexpr FieldLayout kBlankRecord[] = {Unused(3)};
// Byte 7 is not read; the item ids follow from byte 8.
constexpr FieldLayout kReadTrans[] = {
    kFp, {"trans", &F::trans, 4, 2, Bcd, Number}, {"pos", &F::pos, 6, 1, Bcd, Number}};
constexpr FieldLayout kUnlockTrans[] = {kFp, kPos, {"trans", &F::trans, 5, 2, Bcd, Number}};
// The POS id is read for the lock check only; a clear is shown by its point and number.
constexpr FieldLayout kClearTrans[] = {
    kFp, {"pos", &F::pos, 4, 1, Bcd, Hidden}, {"trans", &F::trans, 5, 2, Bcd, Number}};

using enum RequestCode;
using enum RequestTail;

constexpr RequestLayout kLayouts[] = {
    {Logon, kLogon, LogonText},
    {AckRequest, {}},
    {FixedInfoRequest, {}},
    {ApcEchoRequest, {}},
    {GradeNamesRequest, {}},
    {PriceChangeRequest, kPriceChange, PriceBlock},
    {GradePricesRequest, {}},
    {FpTotalsRequest, kFpOnly},
    {PumpTotalsRequest, kFpOnly},
    {FpStatusRequest, kFpOnly},
    {FpTransStatusRequest, kFpOnly},
    {FuellingDataRequest, kFpOnly},
    {OpenFpRequest, kFpAndUnused},
    {CloseFpRequest, kFpOnly},
    {AuthorizeRequest, kAuthorize},
    {PrepayRequest, kPrepay},
    {DeauthorizeRequest, kFpPos},
    {EmergencyStopRequest, kFpPos},
    {EmergencyStopReleaseRequest, kFpPos},
    {BlankRecordRequest, kBlankRecord},
    {FpAckRequest, kFpOnly},
    {ReadTransRequest, kReadTrans, ItemIds},
    {UnlockTransRequest, kUnlockTrans},
    {ClearTransRequest, kClearTrans},
};

constexpr std::array<const RequestLayout*, kHighestRequestCode + 1> MakeIndex() {
  std::array<const RequestLayout*, kHighestRequestCode + 1> index{};
  for (const RequestLayout& l : kLayouts) index[static_cast<std::size_t>(l.code)] = &l;
  return index;
}

constexpr auto kIndex = MakeIndex();

// Every request of the catalogue has its layout.
#define VANTOR_REQUEST_HAS_LAYOUT(code, name) static_assert(kIndex[code] != nullptr, #name " has no layout");
VANTOR_REQUEST_CATALOGUE(VANTOR_REQUEST_HAS_LAYOUT)
#undef VANTOR_REQUEST_HAS_LAYOUT

}  // namespace

const std::array<const RequestLayout*, kHighestRequestCode + 1> kRequestLayouts = kIndex;

std::string ReadLogonText(const RequestParams& p, int length) {
  std::string text;
  for (int k = 1; k <= length; ++k) text += static_cast<char>(p.PlainByte(3 + k));
  return text;
}

std::vector<int> ReadItemIds(const RequestParams& p) {
  std::vector<int> ids;
  for (int b = 8; b <= p.LastByteIndex(); ++b) ids.push_back(p.BcdByte(b));
  return ids;
}

std::optional<std::vector<PriceEntry>> ReadPriceBlock(const RequestParams& p, int count) {
  const int first = p.LastByteIndex() - 3 * count + 1;
  if (count < 0 || first < 6) return std::nullopt;
  std::vector<PriceEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) entries.push_back({p.BcdByte(first + k), p.BcdNumber(first + count + 2 * k, 2)});
  return entries;
}

}  // namespace vantor::wire
