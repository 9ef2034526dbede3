// A 32-bit figure as the window writes it: the value taken as signed, in decimal, digits only,
// with a leading "-" for a negative value; no spaces, no leading zeros, no separators, no unit.
#pragma once

#include <QLatin1StringView>

#include <charconv>
#include <cstdint>

namespace probix::viewer {

class DecimalText {
 public:
  explicit DecimalText(std::int32_t value) {
    size_ = static_cast<int>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_);
  }
  QLatin1StringView view() const { return QLatin1StringView(digits_, size_); }

 private:
  char digits_[11];  // "-2147483648"
  int size_;
};

}  // namespace probix::viewer
