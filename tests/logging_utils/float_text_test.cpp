/*
 * Checks three float renderings. float_text gives the shortest digits that round-trip in the
 * value's own type, in plain decimal with no exponent and no trailing ".0". float_debug_text
 * always shows a fraction or switches to an exponent. float_exponent_text writes a fixed count of
 * fraction digits. For NaN and infinities, float_text gives NaN, inf and -inf.
 */
#include "logging_utils/float_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace quelto {
namespace {

TEST(FloatText, SinglePrecisionUsesShortestDigitsOfItsOwnType) {
  struct Case {
    float value;
    const char* text;
  };
  // Tiny and huge floats stay in plain decimal, such as 0.0000001 and twenty-one digits for
  // 1.5e20, and whole values drop the fraction.
  const Case cases[] = {
      {10.0f, "10"},
      {0.55f, "0.55"},
      {-60.0f, "-60"},
      {120.05f, "120.05"},
      {1e-7f, "0.0000001"},
      {1.5e20f, "150000000000000000000"},
      {0.0f, "0"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  // Streaming c.text labels the case that failed.
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(FloatText, DoublePrecision) {
  EXPECT_EQ(float_text(256.0), "256");
  EXPECT_EQ(float_text(-1.0), "-1");
  EXPECT_EQ(float_text(0.5), "0.5");
  EXPECT_EQ(float_text(-2.5e-9), "-0.0000000025");
  EXPECT_EQ(float_text(4294967296.0), "4294967296");
  // A float widened to double keeps its binary value, so it prints longer.
  EXPECT_EQ(float_text(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(FloatText, DebugFormAlwaysShowsAFractionOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.0001 and 1e15 stay in decimal while 0.00001 and 1e16 switch to an exponent. Exponents have
  // no plus sign and no padding, and the sign of -0.0 is kept.
  const Case cases[] = {{10.0, "10.0"},
                        {0.051, "0.051"},
                        {6e-7, "6e-7"},
                        {1.5e20, "1.5e20"},
                        {0.0001, "0.0001"},
                        {0.00001, "1e-5"},
                        {1e15, "1000000000000000.0"},
                        {1e16, "1e16"},
                        {-0.0, "-0.0"},
                        {-2.5, "-2.5"}};
  for (const Case& c : cases) EXPECT_EQ(float_debug_text(c.value), c.text) << c.text;
  // The float overload uses float digits, so 0.1f gives "0.1" and not its widened double value.
  EXPECT_EQ(float_debug_text(0.1f), "0.1");
  EXPECT_EQ(float_debug_text(std::numeric_limits<float>::quiet_NaN()), "NaN");
}

TEST(FloatText, ExponentForm) {
  // The second argument is the count of fraction digits, padded with zeros as in 6.00.
  EXPECT_EQ(float_exponent_text(6e-7, 2), "6.00e-7");
  EXPECT_EQ(float_exponent_text(1.5e8, 2), "1.50e8");
  EXPECT_EQ(float_exponent_text(-0.000123, 1), "-1.2e-4");
}

}  // namespace
}  // namespace quelto
