#pragma once
// Texts of floating-point values as the library prints them in messages: the
// shortest digits that read back as the same value of the value's own type,
// in plain decimal notation (never an exponent), and "NaN", "inf", "-inf".
// So 10.0f prints "10", 0.55f prints "0.55" and 1e-7 prints "0.0000001".

#include <string>

namespace quelto {

std::string float_text(float value);
std::string float_text(double value);

// The debug form used in record reprs: always a fraction or an exponent
// ("10.0", "0.051", "6e-7", "1.5e20"), exponents below 1e-4 and from 1e16 on.
std::string float_debug_text(float value);
std::string float_debug_text(double value);

// Scientific notation with `precision` fraction digits and a bare exponent:
// "6.00e-7", "1.50e8".
std::string float_exponent_text(double value, int precision);

}  // namespace quelto
