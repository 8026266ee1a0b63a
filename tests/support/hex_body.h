#pragma once
// Frame bodies written in tests as hex with blanks ("01 24 00"), a quoted run taken as
// text ("01 01 00 'UNSO_FPSTA_1'").
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::test {

inline std::vector<std::uint8_t> HexBody(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      out.insert(out.end(), text.begin() + static_cast<long>(i) + 1, text.begin() + static_cast<long>(end));
      i = end + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

}  // namespace vantor::test
