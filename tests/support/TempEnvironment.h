#pragma once

#include <string>

namespace zel::test {

// Points TMP and TEMP at a folder while it lives, then puts back what they held (or leaves
// them unset where they were unset). What the process starts meanwhile inherits the folder.
class TempEnvironment {
 public:
  explicit TempEnvironment(const std::wstring& folder);
  ~TempEnvironment();
  TempEnvironment(const TempEnvironment&) = delete;
  TempEnvironment& operator=(const TempEnvironment&) = delete;

 private:
  struct Saved {
    bool set = false;
    std::wstring value;
  };
  static Saved Save(const wchar_t* name);
  static void Restore(const wchar_t* name, const Saved& saved);

  Saved tmp_;
  Saved temp_;
};

}  // namespace zel::test
