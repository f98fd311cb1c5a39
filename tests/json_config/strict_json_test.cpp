#include "json_config/strict_json.h"

#include <gtest/gtest.h>

#include "json_config/json_section.h"

namespace quelto::json_config {
namespace {

TEST(StrictJson, RepeatedKeysAreRejectedAtAnyDepth) {
  EXPECT_TRUE(parse_strict(R"({"a": 1, "b": {"a": 2}, "c": [{"a": 1}, {"a": 2}]})").has_value());
  EXPECT_EQ(parse_strict(R"({"a": 1, "a": 1})").error().to_string(), "duplicate field `a`");
  EXPECT_EQ(parse_strict(R"({"x": {"b": true, "b": false}})").error().to_string(), "duplicate field `b`");
}

TEST(StrictJson, SyntaxErrorsKeepLineAndColumn) {
  const auto broken = parse_strict("{\n  \"a\": 1,\n  \"b\" 2\n}");
  ASSERT_FALSE(broken.has_value());
  const std::string text = broken.error().to_string();
  EXPECT_TRUE(text.starts_with("parse error at line 3, column ")) << text;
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
  EXPECT_EQ(JsonSection::open(*overflow, "Example", kKeys)->read("count", count).error().to_string(),
            "invalid value for `count`: integer `4294967296`, expected u32");
}

}  // namespace
}  // namespace quelto::json_config
