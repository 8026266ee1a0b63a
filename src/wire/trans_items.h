#pragma once
// The data items of a stored transaction that a POS can read (ReadTransRequest): the
// item id, the number of data bytes of its entry in the reply, and what it holds. Item
// ids are decimal numbers that travel as BCD bytes. Ids not listed here are not answered.
#include <array>
#include <string_view>

namespace vantor::wire {

// How the data bytes of an item read.
enum class TransItemKind {
  Constant,  // fixed bytes
  Bcd,       // a BCD number (grade id, nozzle, transaction number)
  Price,     // unit price, 4 BCD digits
  Volume,    // 6 BCD digits
  Amount,    // 6 BCD digits
  Date,      // century, year, month, day
  Time,      // hour, minute, second
};

struct TransItem {
  int id;
  int length;  // data bytes
  std::string_view name;
  TransItemKind kind;
};

inline constexpr std::array<TransItem, 18> kTransItems{{
    {41, 1, "item41", TransItemKind::Constant},
    {42, 1, "item42", TransItemKind::Constant},
    {43, 1, "item43", TransItemKind::Constant},
    {45, 1, "item45", TransItemKind::Constant},
    {46, 1, "item46", TransItemKind::Constant},
    {47, 4, "item47", TransItemKind::Constant},
    {51, 1, "grade", TransItemKind::Bcd},
    {52, 2, "price", TransItemKind::Price},
    {53, 3, "volume", TransItemKind::Volume},
    {54, 3, "amount", TransItemKind::Amount},
    {56, 1, "nozzle", TransItemKind::Bcd},
    {61, 4, "startDate", TransItemKind::Date},
    {62, 3, "startTime", TransItemKind::Time},
    {63, 2, "trans", TransItemKind::Bcd},
    {71, 1, "item71", TransItemKind::Constant},
    {72, 1, "item72", TransItemKind::Constant},
    {73, 4, "endDate", TransItemKind::Date},
    {74, 3, "endTime", TransItemKind::Time},
}};

// The item of an id, or nullptr when the id is not answered.
constexpr const TransItem* FindTransItem(int id) {
  for (const TransItem& item : kTransItems)
    if (item.id == id) return &item;
  return nullptr;
}

// Number of data bytes of an item; 0 for ids that are not answered.
constexpr int TransItemLength(int id) {
  const TransItem* item = FindTransItem(id);
  return item ? item->length : 0;
}

}  // namespace vantor::wire
