#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <string>

namespace zel {

// One connection to WMI's ROOT\CIMV2 namespace on the calling thread. Construction initialises
// COM (single-threaded apartment) unless the thread already has another apartment, then
// connects; the destructor releases every interface and ends COM only when this object began
// it. Not copyable, not shared between threads.
class WmiQuery {
 public:
  WmiQuery();
  ~WmiQuery();
  WmiQuery(const WmiQuery&) = delete;
  WmiQuery& operator=(const WmiQuery&) = delete;

  // Locator and services both held.
  bool IsConnected() const { return locator_ != nullptr && services_ != nullptr; }

  // Text of property in the first result of "SELECT property FROM wmiClass", followed by
  // " WHERE condition" when one is given, trimmed. Empty when not connected, when property or
  // class is empty, or when there is no such result.
  std::wstring QueryValue(const std::wstring& property, const std::wstring& wmiClass,
                          const std::wstring& condition);

  // Strings as they are, integers in decimal (VT_I1 as one character), booleans as "true" or
  // "false", also by reference; floating-point values in %g form; other types give empty.
  static std::wstring VariantToText(const VARIANT& value);

 private:
  void ReleaseResult();
  void Disconnect();

  IEnumWbemClassObject* enumerator_ = nullptr;
  IWbemClassObject* object_ = nullptr;
  bool initializedCom_ = false;
  IWbemLocator* locator_ = nullptr;
  IWbemServices* services_ = nullptr;
};

}  // namespace zel
