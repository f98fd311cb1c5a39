/*
 * Checks SdlConfig's defaults, the rules validate() enforces on the target address and the
 * timeout, and how a strict JSON document becomes an SdlConfig. Table-driven cases compare exact
 * error text, so changing a message's wording or the order of checks fails here. JSON cases go
 * through from_text, which parses strictly before converting.
 */
#include "stelor_sdl/sdl_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_config/strict_json.h"

namespace quelto::stelor_sdl {
namespace {

// A parse failure is returned as it is, so syntax errors and field errors arrive through the same
// Result type; only a parsed document reaches sdl_config_from_json.
Result<SdlConfig> from_text(std::string_view text) {
  auto document = json_config::parse_strict(text);
  if (!document) return std::unexpected(document.error());
  return sdl_config_from_json(*document);
}

TEST(SdlConfig, DefaultsAreValid) {
  const SdlConfig config;
  EXPECT_EQ(config.target_addr, "192.168.1.128:1234");
  EXPECT_EQ(config.timeout_sec, 5.0f);
  EXPECT_EQ(config.max_retries, 5);
  EXPECT_TRUE(config.validate().has_value());
}

TEST(SdlConfig, TargetAddressMustBeALiteralSocketAddress) {
  // Only numeric IP literals with an explicit port in 0..65535 pass. IPv6 needs brackets, since
  // "::1:1234" is refused. Hostnames, a leading space, a signed port, a missing or empty port and
  // the empty string are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:1234", true},  {"[::1]:1234", true},  {"0.0.0.0:0", true},        {"127.0.0.1:65535", true},
      {"127.0.0.1", false},      {"127.0.0.1:", false}, {"127.0.0.1:65536", false}, {"::1:1234", false},
      {"localhost:1234", false}, {"", false},           {" 127.0.0.1:1", false},    {"127.0.0.1:+1", false},
  };
  for (const auto& [address, valid] : cases) {
    SdlConfig config;
    config.target_addr = address;
    const auto checked = config.validate();
    EXPECT_EQ(checked.has_value(), valid) << address;
    if (!valid) {
      // The message quotes the address verbatim between single quotes, even when it is empty or
      // starts with a space.
      EXPECT_EQ(checked.error().to_string(),
                fmt::format("invalid fpga.target_addr: '{}' (expected ip:port format)", address));
    }
  }
}

TEST(SdlConfig, TimeoutIsFinitePositiveAndAtMostThirtySeconds) {
  const float kInf = std::numeric_limits<float>::infinity();
  // A nullptr marks a timeout that must pass; otherwise the string is how the rejected value must
  // be printed, e.g. -0.0f as "-0" and NaN as "NaN". The range excludes 0 and includes 30, so 1e-6
  // passes and 30.5 fails.
  const std::pair<float, const char*> cases[] = {
      {30.0f, nullptr}, {1e-6f, nullptr}, {30.5f, "30.5"}, {0.0f, "0"},
      {-0.0f, "-0"},    {-1.0f, "-1"},    {kInf, "inf"},   {std::nanf(""), "NaN"},
  };
  for (const auto& [timeout, shown] : cases) {
    SdlConfig config;
    config.timeout_sec = timeout;
    const auto checked = config.validate();
    if (shown == nullptr) {
      EXPECT_TRUE(checked.has_value()) << timeout;
    } else {
      // ASSERT ends the case here, so error() is never read from a result that holds a value.
      ASSERT_FALSE(checked.has_value()) << timeout;
      EXPECT_EQ(checked.error().to_string(),
                fmt::format("invalid sdl.timeout_sec: {} (must be finite, > 0, and <= 30)", shown));
    }
  }
  // The address is checked first.
  SdlConfig both;
  // Both fields are invalid, so the single message shows which check validate() runs first.
  both.target_addr = "x";
  both.timeout_sec = 0.0f;
  EXPECT_EQ(both.validate().error().to_string(), "invalid fpga.target_addr: 'x' (expected ip:port format)");
}

TEST(SdlConfig, JsonReadsEachKeyOnItsOwnAndChecksRanges) {
  // A document naming only max_retries leaves the other two fields at their defaults, so every key
  // is optional and read on its own.
  const auto partial = from_text(R"({"max_retries": 255})");
  ASSERT_TRUE(partial.has_value()) << partial.error().to_string();
  EXPECT_EQ(partial->max_retries, 255);
  EXPECT_EQ(partial->timeout_sec, 5.0f);
  EXPECT_EQ(partial->target_addr, "192.168.1.128:1234");

  // Each message names the key, the JSON value and the expected type, with 1-based line and
  // column. 256 and -1 fall outside u8, 1.5 is a type error, null is refused for timeout_sec, and
  // an unknown key lists the three accepted ones.
  const std::pair<const char*, const char*> rejected[] = {
      {R"({"max_retries": 256})", "invalid value for `max_retries`: integer `256`, expected u8 at line 1, column 14"},
      {R"({"max_retries": -1})", "invalid value for `max_retries`: integer `-1`, expected u8 at line 1, column 14"},
      {R"({"max_retries": 1.5})",
       "invalid type for `max_retries`: floating point `1.5`, expected u8 at line 1, column 14"},
      {R"({"timeout_sec": null})", "invalid type for `timeout_sec`: null, expected f32 at line 1, column 14"},
      {R"({"target_addr": 1})", "invalid type for `target_addr`: integer `1`, expected a string at line 1, column 14"},
      {R"({"target": "127.0.0.1:1"})",
       "unknown field `target`, expected one of `target_addr`, `timeout_sec`, `max_retries` at line 1, column 9"},
  };
  for (const auto& [text, message] : rejected) {
    const auto config = from_text(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().to_string(), message) << text;
  }
}

}  // namespace
}  // namespace quelto::stelor_sdl
