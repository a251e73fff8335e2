/*
 * Converts floats to and from text and bit patterns. formatFloat searches for the fewest
 * significant digits whose text reads back to the same bits, parseNumber reads a whole number
 * token as decimal or 0x hexadecimal, and parseWholeNumber narrows that to integers up to a limit.
 */
#include "tools/lang/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace dvz {

uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float floatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::optional<std::string> formatFloat(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  char text[64];
  int digits = 1;
  // Tries 1 to 9 significant digits; 9 are always enough for a float to read back exactly. For
  // example, 0.1f already matches at "%.1g".
  for (; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (floatBits(std::strtof(text, nullptr)) == floatBits(value)) break;
  }
  // %g turns 120 into 1.2e+02; people write numbers of ordinary size plainly
  int exponent = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(static_cast<double>(value)))));
  // For example, 120 matches at two digits as "1.2e+02" with exponent 2. The plain form then uses
  // max(0, 2-1-2) = 0 decimals, giving "120".
  if (std::strchr(text, 'e') && exponent >= -4 && exponent <= 6) {
    char plain[64];
    std::snprintf(plain, sizeof plain, "%.*f", std::max(0, digits - 1 - exponent), static_cast<double>(value));
    if (floatBits(std::strtof(plain, nullptr)) == floatBits(value)) return std::string(plain);
  }
  return std::string(text);
}

std::string formatHex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value;
  if (copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X')) {
    value = static_cast<double>(std::strtoull(copy.c_str() + 2, &end, 16));
  } else {
    value = std::strtod(copy.c_str(), &end);
  }
  // Any character left unread makes the whole text invalid, so "1.5x" is rejected.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> parseWholeNumber(std::string_view text, uint32_t limit) {
  // Hexadecimal text is exempt because 'e' and 'E' are hexadecimal digits, as in "0x1E".
  if (text.find_first_of(".eE") != std::string_view::npos && !(text.size() > 2 && (text[1] == 'x' || text[1] == 'X')))
    return std::nullopt;
  std::optional<double> value = parseNumber(text);
  if (!value || *value > limit) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace dvz
