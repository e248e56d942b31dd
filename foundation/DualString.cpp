/*
 * Keeps text as UTF-8 in a heap record and derives the UTF-16 form from it on demand. Wide input
 * is converted to UTF-8 first, so the narrow text is the one source of truth. Changes go through
 * SetNarrow, which drops the cached wide form, while a missing record stands for null.
 */
#include "foundation/DualString.h"

#include <cstring>
#include <utility>

#include "foundation/TextConversion.h"

namespace zel {

namespace {
// Cuts at the first NUL so that Length agrees with what a reader of CStr sees: "ab", NUL, "cd" is
// kept as "ab" with length 2.
std::string UpToFirstNul(const std::string& text) {
  size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}
}  // namespace

DualString::DualString(const char* text) {
  if (text) data_ = new Data{text, {}};
}

DualString::DualString(const std::string& text) : data_(new Data{UpToFirstNul(text), {}}) {}

DualString::DualString(std::string&& text) {
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  data_ = new Data{std::move(text), {}};
}

DualString::DualString(const wchar_t* text) { Assign(text); }

DualString::DualString(const std::wstring& text) { Assign(text.c_str()); }

DualString::DualString(const DualString& other) {
  // The wide cache is not copied; the copy builds its own when first asked.
  if (other.data_) data_ = new Data{other.data_->narrow, {}};
}

DualString::DualString(DualString&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }

DualString::~DualString() { delete data_; }

DualString& DualString::operator=(const DualString& other) {
  if (this == &other) return *this;
  if (!other.data_) {
    delete data_;
    data_ = nullptr;
  } else {
    SetNarrow(other.data_->narrow);
  }
  return *this;
}

DualString& DualString::operator=(DualString&& other) noexcept {
  // Self-move keeps the value; otherwise free ours and take theirs.
  if (this == &other) return *this;
  delete data_;
  data_ = other.data_;
  other.data_ = nullptr;
  return *this;
}

void DualString::SetNarrow(std::string text) {
  if (data_) {
    data_->narrow = std::move(text);
    // Without this WCStr would go on returning the previous text.
    data_->wide.clear();
  } else {
    data_ = new Data{std::move(text), {}};
  }
}

void DualString::Assign(const char* text) {
  if (!text) {
    delete data_;
    data_ = nullptr;
    return;
  }
  // The argument is copied into a string before the old text is replaced, so text may point into
  // this object's own CStr.
  SetNarrow(text);
}

void DualString::Assign(const wchar_t* text) {
  if (!text) {
    delete data_;
    data_ = nullptr;
    return;
  }
  std::string narrow;
  Utf16ToUtf8(text, narrow);
  SetNarrow(std::move(narrow));
}

const char* DualString::CStr() const { return data_ ? data_->narrow.c_str() : nullptr; }

const wchar_t* DualString::WCStr() const {
  if (!data_) return nullptr;
  // An empty cache beside non-empty narrow text means it was not built yet; empty text needs no
  // conversion.
  if (data_->wide.empty() && !data_->narrow.empty()) Utf8ToUtf16(data_->narrow, data_->wide);
  return data_->wide.c_str();
}

std::string DualString::ToString() const { return data_ ? data_->narrow : std::string(); }

std::wstring DualString::ToWString() const {
  const wchar_t* wide = WCStr();
  return wide ? std::wstring(wide) : std::wstring();
}

size_t DualString::Length() const { return data_ ? data_->narrow.size() : 0; }

char DualString::FirstChar() const { return IsEmpty() ? 0 : data_->narrow[0]; }

int DualString::Compare(const DualString& other) const {
  if (this == &other) return 0;
  bool thisEmpty = IsEmpty();
  bool otherEmpty = other.IsEmpty();
  if (thisEmpty && otherEmpty) return 0;
  // At least one side has text by now, so a null side is the smaller one. Null against "" has
  // already returned 0.
  if (!data_) return -1;
  if (!other.data_) return 1;
  int c = data_->narrow.compare(other.data_->narrow);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The result is not null even when both operands are: null + null gives "".
DualString DualString::operator+(const DualString& other) const {
  return DualString(ToString() + other.ToString());
}

DualString& DualString::operator+=(const DualString& other) {
  // The sum is complete before the old text is replaced, so appending a string to itself works.
  SetNarrow(ToString() + other.ToString());
  return *this;
}

void DualString::Swap(DualString& other) noexcept { std::swap(data_, other.data_); }

}  // namespace zel
