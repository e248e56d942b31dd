#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// A UTF-8 string with a UTF-16 form made on the first wide read. A null DualString has no
// text (CStr returns null) and compares equal to "". Not thread-safe, not even for reads:
// WCStr fills the cache.
class DualString {
 public:
  DualString() = default;
  DualString(const char* text);            // NOLINT: implicit by design, like std::string
  DualString(const std::string& text);     // NOLINT
  DualString(std::string&& text);          // NOLINT: takes the text's buffer, no copy
  DualString(const wchar_t* text);         // NOLINT
  DualString(const std::wstring& text);    // NOLINT
  DualString(const DualString& other);
  DualString(DualString&& other) noexcept;
  ~DualString();

  DualString& operator=(const DualString& other);
  DualString& operator=(DualString&& other) noexcept;

  void Assign(const char* text);
  void Assign(const wchar_t* text);

  const char* CStr() const;
  const wchar_t* WCStr() const;
  std::string ToString() const;
  std::wstring ToWString() const;

  size_t Length() const;
  bool IsEmpty() const { return Length() == 0; }
  bool IsNull() const { return data_ == nullptr; }
  char FirstChar() const;

  int Compare(const DualString& other) const;
  bool operator<(const DualString& other) const { return Compare(other) < 0; }
  bool operator==(const DualString& other) const { return Compare(other) == 0; }
  bool operator!=(const DualString& other) const { return Compare(other) != 0; }

  DualString operator+(const DualString& other) const;
  DualString& operator+=(const DualString& other);
  DualString& Append(const DualString& other) { return *this += other; }
  void Swap(DualString& other) noexcept;

 private:
  struct Data {
    std::string narrow;
    mutable std::wstring wide;  // cache of narrow; empty until a wide read
  };
  void SetNarrow(std::string text);

  Data* data_ = nullptr;  // owned
};

struct DualStringLess {
  bool operator()(const DualString& a, const DualString& b) const { return a < b; }
};

}  // namespace zel
