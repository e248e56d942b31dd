/*
 * Checks the SHA-256 helpers against published vectors and pins how they treat wide text and
 * missing input.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

const std::string kZeros(64, '0');

TEST(Sha256Hex, FipsVectorsInUpperCase) {
  EXPECT_EQ(Sha256Hex("abc", 3),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // These 56 characters leave no room in a 64-byte block for the padding and the 8-byte length, so
  // a second block is hashed.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha256Hex(twoBlocks.data(), static_cast<i32>(twoBlocks.size())),
            "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
}

TEST(Sha256Hex, NoInputIsZerosNotTheEmptyDigest) {
  EXPECT_EQ(Sha256Hex(nullptr, 3), kZeros);
  EXPECT_EQ(Sha256Hex("abc", 0), kZeros);
  EXPECT_EQ(Sha256Hex("abc", -1), kZeros);
}

TEST(Sha256HexOfWide, HashesUtf16LittleEndianWithoutTerminator) {
  // Six bytes for three characters; a hashed terminator would add two zeros.
  const unsigned char abc[] = {'a', 0, 'b', 0, 'c', 0};
  EXPECT_EQ(Sha256HexOfWide(L"abc"), Sha256Hex(abc, sizeof abc));
  // The high byte of a unit comes second.
  const unsigned char euro[] = {0xAC, 0x20};
  EXPECT_EQ(Sha256HexOfWide(L"\x20AC"), Sha256Hex(euro, sizeof euro));
  EXPECT_EQ(Sha256HexOfWide(L""), kZeros);
}

}  // namespace
}  // namespace zel
