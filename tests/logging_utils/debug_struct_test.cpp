/*
 * Checks the one-line debug text of values and structs. debug_value quotes and escapes strings,
 * and renders bools, floats, optionals and integers. debug_struct and join_fields combine field
 * values that are already rendered into a single line.
 */
#include "logging_utils/debug_struct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quelto {
namespace {

TEST(DebugStruct, ValuesInTheirDebugForm) {
  EXPECT_EQ(debug_value(std::string_view("./reports")), "\"./reports\"");
  // Quote, backslash, newline, carriage return and tab each get a backslash escape.
  EXPECT_EQ(debug_value(std::string_view("a\"b\\c\nd\re\tf")), R"("a\"b\\c\nd\re\tf")");
  EXPECT_EQ(debug_value(std::string_view("\x1b[0m\x7f", 5)), R"("\u{1b}[0m\u{7f}")");
  // A length of 7 keeps the embedded NUL byte, which renders as \0 instead of ending the string.
  EXPECT_EQ(debug_value(std::string_view("nul\0end", 7)), R"("nul\0end")");
  // Bytes above 0x7f pass through unescaped, so UTF-8 text keeps its characters.
  EXPECT_EQ(debug_value(std::string_view("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
  EXPECT_EQ(debug_value(true), "true");
  // Floats always show a fraction or an exponent, in the same form float_debug_text gives.
  EXPECT_EQ(debug_value(1.0f), "1.0");
  EXPECT_EQ(debug_value(6e-7f), "6e-7");
  EXPECT_EQ(debug_value(0.0001f), "0.0001");
  EXPECT_EQ(debug_value(2e9f), "2000000000.0");
  EXPECT_EQ(debug_value(std::optional<float>()), "None");
  EXPECT_EQ(debug_value(std::optional<float>(2.5f)), "Some(2.5)");
  // A uint8_t renders as a number, not as a character.
  EXPECT_EQ(debug_value(std::uint8_t{255}), "255");
  EXPECT_EQ(debug_value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(DebugStruct, NestsOnOneLine) {
  EXPECT_EQ(debug_struct("Inner", {{"a", "1"}, {"b", debug_value(false)}}), "Inner { a: 1, b: false }");
  EXPECT_EQ(debug_struct("Outer", {{"inner", debug_struct("Inner", {{"a", "1"}})}, {"c", "None"}}),
            "Outer { inner: Inner { a: 1 }, c: None }");
  // A struct with no fields renders as its name alone, with no braces.
  EXPECT_EQ(debug_struct("Unit", {}), "Unit");
  EXPECT_EQ(join_fields({{"a", "1"}, {"b", "2"}}, "="), "a=1, b=2");
  EXPECT_EQ(join_fields({}, "="), "");
}

}  // namespace
}  // namespace quelto
