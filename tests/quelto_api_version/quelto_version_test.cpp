/*
 * Checks QueltoVersion, which packs a version into 32 bits and turns any 32-bit value back into a
 * version with its text, code and suffix_kind. The cases show that unpack accepts every input. The
 * case comments show two of them, an out-of-range code and a flag bit, falling back to 0 and to no
 * suffix.
 */
#include "quelto_api_version/quelto_version.h"

#include <gtest/gtest.h>

namespace quelto::quelto_api_version {
namespace {

TEST(QueltoVersion, TheLibrarysOwnVersion) {
  EXPECT_EQ(kQueltoApiVersion.text(), "1.0.1");
  EXPECT_EQ(kQueltoApiVersion.packed(), 0x01000152u);
  // unpack returns exactly kQueltoApiVersion from its own packed value.
  EXPECT_EQ(QueltoVersion::unpack(0x01000152u), kQueltoApiVersion);
}

TEST(QueltoVersion, UnpackingNeverFails) {
  struct Case {
    std::uint32_t packed;
    const char* text;
    std::uint8_t code;
    std::uint8_t suffix_kind;
  };
  const Case cases[] = {
      {0x01000152u, "1.0.1", 2, 5},
      {0x01000135u, "1.0.1-beta", 0, 3},  // code 5 reads as 0
      {0x010000F0u, "1.0.0", 0, 0},       // bit 7 set: no suffix
      {0x02030410u, "2.3.4-dev", 0, 1},
      {0x00000064u, "0.0.0-deprecated", 4, 6},
      {0xFFFFFF7Fu, "255.255.255-legacy", 0, 7},
  };
  // Every packed value yields a version, and its text, code and suffix_kind are checked.
  for (const Case& c : cases) {
    const QueltoVersion version = QueltoVersion::unpack(c.packed);
    EXPECT_EQ(version.text(), c.text);
    EXPECT_EQ(version.code, c.code) << c.text;
    EXPECT_EQ(version.suffix_kind, c.suffix_kind) << c.text;
  }
  // A version built directly as an aggregate renders its text and packs as well.
  EXPECT_EQ((QueltoVersion{4, 4, 9, 8, 7}).text(), "9.8.7-rc");
  EXPECT_EQ((QueltoVersion{4, 4, 9, 8, 7}).packed(), 0x09080744u);
}

}  // namespace
}  // namespace quelto::quelto_api_version
