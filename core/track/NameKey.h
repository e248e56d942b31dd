#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zel {

// A name as the usage tables look it up: the text (not owned) and its hash, computed once by
// the caller before any lock is taken. A host's text is measured and hashed in one pass, eight
// bytes at a time: the C runtime's strlen and memcmp go byte by byte here and would cost more
// than the rest of a recording.
struct NameKey {
  std::string_view text;
  std::size_t hash = 0;

  NameKey() = default;
  explicit NameKey(std::string_view name) : text(name), hash(HashOf(name)) {}
  explicit NameKey(const std::string& name) : NameKey(std::string_view(name)) {}

  // Of a NUL-terminated text; null counts as "".
  static NameKey OfText(const char* name) {
    NameKey key;
    if (name == nullptr) {
      key.hash = Finish(kSeed, 0);
      return key;
    }
    std::uint64_t hash = kSeed;
    std::size_t length = 0;
    for (;;) {
      const std::uint64_t word = WordAt(name + length);
      const std::uint64_t zeros = (word - kOnes) & ~word & kHighs;
      if (zeros != 0) {
        const unsigned bytes = static_cast<unsigned>(__builtin_ctzll(zeros)) / 8;
        if (bytes != 0) hash = Mix(hash, word & LowBytes(bytes));
        length += bytes;
        break;
      }
      hash = Mix(hash, word);
      length += 8;
    }
    key.text = std::string_view(name, length);
    key.hash = Finish(hash, length);
    return key;
  }

  // The hash OfText gives for the same text.
  static std::size_t HashOf(std::string_view text) {
    std::uint64_t hash = kSeed;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      hash = Mix(hash, word);
    }
    if (at < text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, text.size() - at);
      hash = Mix(hash, word);
    }
    return Finish(hash, text.size());
  }

  // Equal texts, compared eight bytes at a time.
  static bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t at = 0;
    for (; at + 8 <= a.size(); at += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + at, 8);
      std::memcpy(&y, b.data() + at, 8);
      if (x != y) return false;
    }
    for (; at < a.size(); ++at) {
      if (a[at] != b[at]) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kSeed = 0x243f6a8885a308d3ull;
  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ull;

  static std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
    hash ^= word;
    hash *= 0x9e3779b97f4a7c15ull;
    return hash ^ (hash >> 29);
  }
  static std::size_t Finish(std::uint64_t hash, std::size_t length) {
    hash ^= length;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
  }
  static std::uint64_t LowBytes(unsigned bytes) { return (std::uint64_t{1} << (8 * bytes)) - 1; }

  // Eight bytes from at, little-endian. A read that stays inside at's memory page cannot fault
  // even where it runs past the text's end; near a page's end the bytes are read one by one
  // up to the terminator.
  __attribute__((no_sanitize_address)) static std::uint64_t WordAt(const char* at) {
    std::uint64_t word = 0;
    if ((reinterpret_cast<std::uintptr_t>(at) & 4095) <= 4096 - 8) {
      std::memcpy(&word, at, 8);
      return word;
    }
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned char c = static_cast<unsigned char>(at[i]);
      word |= std::uint64_t{c} << (8 * i);
      if (c == 0) break;
    }
    return word;
  }
};

}  // namespace zel
