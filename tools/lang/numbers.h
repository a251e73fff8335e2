// Number spelling shared by the compiler and the disassembler: floats are
// written with the fewest digits that read back to the same single, so a
// disassembled song builds the same bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dvz {

// Shortest decimal that reads back to the same float; "-0" for negative
// zero. Null for infinities and NaNs, which have no decimal spelling.
std::optional<std::string> formatFloat(float value);
std::string formatHex(uint32_t value, int digits);

// A number token: decimal (with fraction or exponent) or 0x hexadecimal.
std::optional<double> parseNumber(std::string_view text);
// Whole numbers only: no fraction, no exponent, within 0 ... limit.
std::optional<uint32_t> parseWholeNumber(std::string_view text, uint32_t limit);

uint32_t floatBits(float value);
float floatFromBits(uint32_t bits);

}  // namespace dvz
