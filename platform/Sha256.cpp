/*
 * Formats SHA-256 digests as hex text. Wide text is first laid out as little-endian 16-bit units
 * and then goes through the byte version, so both treat empty input alike.
 */
#include "platform/Sha256.h"

#include <cryptopp/sha.h>

#include <vector>

namespace zel {

std::string Sha256Hex(const void* bytes, i32 length) {
  // Zero-filled, because this buffer is formatted even when hashing is skipped.
  CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE] = {};
  if (bytes != nullptr && length >= 1) {
    CryptoPP::SHA256 hash;
    hash.CalculateDigest(digest, static_cast<const CryptoPP::byte*>(bytes),
                         static_cast<size_t>(length));
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(sizeof digest * 2);
  for (CryptoPP::byte b : digest) {
    // Byte 0x3A gives "3", then "A".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::string Sha256HexOfWide(const std::wstring& text) {
  // Written out byte by byte so the result is the same where wchar_t is 32 bits wide.
  std::vector<u8> bytes;
  bytes.reserve(text.size() * 2);
  for (wchar_t unit : text) {
    // Low byte first: U+20AC is stored as AC 20.
    bytes.push_back(static_cast<u8>(static_cast<u32>(unit) & 0xFF));
    bytes.push_back(static_cast<u8>((static_cast<u32>(unit) >> 8) & 0xFF));
  }
  return Sha256Hex(bytes.data(), static_cast<i32>(bytes.size()));
}

}  // namespace zel
