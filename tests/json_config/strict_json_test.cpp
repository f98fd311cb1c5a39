/*
 * These tests cover parse_strict and JsonSection. parse_strict refuses repeated keys within one
 * object and nesting past 128 levels. Its errors give line and column. JsonSection::open accepts
 * an object only if every key is in an allowed list. read fills typed targets, leaving them as
 * they were when the key is absent, and read_variant maps a string to its index in a list. Errors
 * point at the closing quote of the offending key.
 */
#include "json_config/strict_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "json_config/json_section.h"

namespace quelto::json_config {
namespace {

TEST(StrictJson, RepeatedKeysAreRejectedAtAnyDepth) {
  EXPECT_TRUE(parse_strict(R"({"a": 1, "b": {"a": 2}, "c": [{"a": 1}, {"a": 2}]})").has_value());
  // In `{"a": 1, "a": 1}`, the repeated key's closing quote is at column 12. A repeat is only an
  // error within one object; the same key in sibling or nested objects is fine.
  EXPECT_EQ(parse_strict(R"({"a": 1, "a": 1})").error().to_string(), "duplicate field `a` at line 1, column 12");
  EXPECT_EQ(parse_strict(R"({"x": {"b": true, "b": false}})").error().to_string(),
            "duplicate field `b` at line 1, column 21");
  EXPECT_EQ(parse_strict("{\"x\": 1,\n \"x\": 2}").error().to_string(), "duplicate field `x` at line 2, column 4");
}

TEST(StrictJson, SyntaxErrorsKeepLineAndColumn) {
  const auto broken = parse_strict("{\n  \"a\": 1,\n  \"b\" 2\n}");
  ASSERT_FALSE(broken.has_value());
  const std::string text = broken.error().to_string();
  EXPECT_TRUE(text.starts_with("parse error at line 3, column ")) << text;
}

TEST(StrictJson, NestingIsBoundedAndRefusedWhereItPassesTheLimit) {
  // The helper builds depth openings, then 1, then as many closings.
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    const char* error;  // none: it parses
  } cases[] = {
      {nested(128, "[", "]"), nullptr},
      {nested(128, "{\"a\":", "}"), nullptr},
      {nested(129, "[", "]"), "nesting deeper than 128 levels at line 1, column 129"},
      {"{\"a\":" + nested(128, "[", "]") + "}", "nesting deeper than 128 levels at line 1, column 133"},
      {"\n\n" + nested(200, "{\"a\": ", "}"), "nesting deeper than 128 levels at line 3, column 769"},
      // Unclosed: refused at the limit, before the text is read to its end.
      {std::string(100000, '['), "nesting deeper than 128 levels at line 1, column 129"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_strict(c.text);
    if (c.error == nullptr) {
      // gtest builds the streamed message only when the expectation fails, so parsed.error() is
      // reached only when parsed holds an error.
      EXPECT_TRUE(parsed.has_value()) << c.text.substr(0, 40) << ": " << parsed.error().to_string();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error().to_string(), c.error) << c.text.substr(0, 40);
    }
  }
}

TEST(JsonSection, ReadsTypedFieldsAndKeepsDefaults) {
  constexpr std::string_view kKeys[] = {"count", "ratio", "name", "flag", "big"};
  const auto document = parse_strict(R"({"count": 4000000000, "ratio": 2, "name": "x", "big": 18446744073709551615})");
  const auto section = JsonSection::open(*document, "Example", kKeys);
  ASSERT_TRUE(section.has_value());
  std::uint32_t count = 1;
  float ratio = 0.5f;
  std::string name = "default";
  bool flag = true;
  std::uint64_t big = 0;
  // The absent "flag" still reads successfully and keeps its default, true. 4000000000 fits a u32,
  // and the u64 takes its maximum.
  EXPECT_TRUE(section->read("count", count));
  EXPECT_TRUE(section->read("ratio", ratio));
  EXPECT_TRUE(section->read("name", name));
  EXPECT_TRUE(section->read("flag", flag));
  EXPECT_TRUE(section->read("big", big));
  EXPECT_EQ(count, 4000000000u);
  EXPECT_EQ(ratio, 2.0f);
  EXPECT_EQ(name, "x");
  EXPECT_TRUE(flag);
  EXPECT_EQ(big, 18446744073709551615ull);

  const auto overflow = parse_strict(R"({"count": 4294967296})");
  // 4294967296 is one past the u32 maximum. The error points at column 8, the closing quote of
  // "count".
  EXPECT_EQ(JsonSection::open(*overflow, "Example", kKeys)->read("count", count).error().to_string(),
            "invalid value for `count`: integer `4294967296`, expected u32 at line 1, column 8");

  // Beyond the single range is an infinity, not an undefined conversion.
  const auto huge = parse_strict(R"({"ratio": 1e300, "big": -1e39})");
  const auto huge_section = JsonSection::open(*huge, "Example", kKeys);
  // 1e300 overflows float to infinity and is accepted, but -1e39 cannot be read into a u64.
  ASSERT_TRUE(huge_section->read("ratio", ratio).has_value());
  EXPECT_EQ(ratio, std::numeric_limits<float>::infinity());
  EXPECT_FALSE(huge_section->read("big", big).has_value());
}

// Errors name the key's line and column at any depth, where the key's
// closing quote stands; a bare value (not from a parsed document) has none.
TEST(JsonSection, ErrorsTellWhereTheKeyStands) {
  constexpr std::string_view kOuter[] = {"outer", "flag"};
  constexpr std::string_view kInner[] = {"count", "mode"};
  const auto document =
      parse_strict("{\n  \"outer\": {\n    \"count\": \"x\",\n    \"typo\": 1\n  },\n  \"flag\": 1\n}");
  ASSERT_TRUE(document.has_value()) << document.error().to_string();
  const auto root = JsonSection::open(*document, "Outer", kOuter);
  ASSERT_TRUE(root.has_value()) << root.error().to_string();
  bool flag = false;
  EXPECT_EQ(root->read("flag", flag).error().to_string(),
            "invalid type for `flag`: integer `1`, expected a boolean at line 6, column 8");
  const auto outer = root->find("outer");
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(JsonSection::open(*outer, "Inner", kInner).error().to_string(),
            "unknown field `typo`, expected one of `count`, `mode` at line 4, column 10");
  // With the wrong key list, the first unknown key in document order, count, is reported.
  EXPECT_EQ(JsonSection::open(*outer, "Other", kOuter).error().to_string(),
            "unknown field `count`, expected one of `outer`, `flag` at line 3, column 11");
  constexpr std::string_view kFlagOnly[] = {"flag"};
  EXPECT_EQ(JsonSection::open(*document, "Root", kFlagOnly).error().to_string(),
            "unknown field `outer`, expected one of `flag` at line 2, column 9");

  // A section that is not an object is placed at its key; the root where it begins.
  constexpr std::string_view kOne[] = {"outer"};
  const auto scalar = parse_strict("{\"outer\": 5}");
  // A non-object section is placed at its key's closing quote, column 8.
  EXPECT_EQ(
      JsonSection::open(*JsonSection::open(*scalar, "Root", kOne)->find("outer"), "Inner", kInner).error().to_string(),
      "invalid type: integer `5`, expected struct Inner at line 1, column 8");
  EXPECT_EQ(JsonSection::open(*parse_strict("\n  [1]"), "Root", kOne).error().to_string(),
            "invalid type: sequence, expected struct Root at line 2, column 3");

  // Keys inside arrays are not placed, and do not disturb the keys after them.
  const auto arrays = parse_strict(R"({"list": [{"a": 1}, {"a": 2}], "outer": true})");
  constexpr std::string_view kList[] = {"list", "outer"};
  const auto with_list = JsonSection::open(*arrays, "Root", kList);
  ASSERT_TRUE(with_list.has_value());
  std::uint32_t count = 0;
  // "outer" closes at column 38. This shows that the keys inside the array did not shift where
  // later keys are placed.
  EXPECT_EQ(with_list->read("outer", count).error().to_string(),
            "invalid type for `outer`: boolean `true`, expected u32 at line 1, column 38");

  const nlohmann::json bare = {{"typo", 1}};
  // A value built in code has no positions, so the message ends without a place.
  EXPECT_EQ(JsonSection::open(bare, "Inner", kInner).error().to_string(),
            "unknown field `typo`, expected one of `count`, `mode`");
}

TEST(JsonSection, VariantsAreExactNames) {
  constexpr std::string_view kKeys[] = {"mode"};
  constexpr std::string_view kTwo[] = {"unicast", "multicast"};
  constexpr std::string_view kThree[] = {"a", "b", "c"};
  std::size_t index = 7;
  // A missing key succeeds and leaves index at 7.
  EXPECT_TRUE(JsonSection::open(*parse_strict("{}"), "Example", kKeys)->read_variant("mode", kTwo, index));
  EXPECT_EQ(index, 7u);
  EXPECT_TRUE(JsonSection::open(*parse_strict(R"({"mode": "multicast"})"), "Example", kKeys)
                  ->read_variant("mode", kTwo, index));
  // "multicast" is the second choice, so index becomes 1.
  EXPECT_EQ(index, 1u);
  const std::pair<const char*, const char*> rejected[] = {
      {R"({"mode": "Multicast"})",
       "unknown variant `Multicast` for `mode`, expected `unicast` or `multicast` at line 1, column 7"},
      {R"({"mode": ""})", "unknown variant `` for `mode`, expected `unicast` or `multicast` at line 1, column 7"},
      {R"({"mode": 1})", "invalid type for `mode`: integer `1`, expected `unicast` or `multicast` at line 1, column 7"},
      {R"({"mode": null})", "invalid type for `mode`: null, expected `unicast` or `multicast` at line 1, column 7"},
  };
  // Matching is exact and case-sensitive. An empty string and non-string values are refused, with
  // two choices listed as "a or b".
  for (const auto& [text, message] : rejected) {
    const auto document = parse_strict(text);
    EXPECT_EQ(JsonSection::open(*document, "Example", kKeys)->read_variant("mode", kTwo, index).error().to_string(),
              message);
  }
  EXPECT_EQ(JsonSection::open(*parse_strict(R"({"mode": "d"})"), "Example", kKeys)
                ->read_variant("mode", kThree, index)
                .error()
                .to_string(),
            "unknown variant `d` for `mode`, expected one of `a`, `b`, `c` at line 1, column 7");
  // Three or more choices are listed as "one of". A failed read leaves index at its earlier 1.
  EXPECT_EQ(index, 1u);
}

}  // namespace
}  // namespace quelto::json_config
