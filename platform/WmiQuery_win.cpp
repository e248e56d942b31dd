#include "platform/WmiQuery.h"

#include <oleauto.h>

#include <cwchar>

#include "foundation/WindowsError.h"
#include "platform/DeviceIdentityParsers.h"

namespace zel {
namespace {

// Owner of a BSTR handed to a COM call.
class ScopedBstr {
 public:
  // The text is copied only up to its first null character, because c_str() carries no length.
  explicit ScopedBstr(const std::wstring& text) : value_(SysAllocString(text.c_str())) {}
  ~ScopedBstr() { SysFreeString(value_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR Get() const { return value_; }

 private:
  BSTR value_;
};

// Owner of a VARIANT filled by a COM call.
class ScopedVariant {
 public:
  // VariantInit marks the value as empty, so that VariantClear in the destructor is valid even
  // when the COM call failed and filled nothing.
  ScopedVariant() { VariantInit(&value_); }
  ~ScopedVariant() { VariantClear(&value_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* Receive() { return &value_; }
  const VARIANT& Get() const { return value_; }

 private:
  VARIANT value_;
};

// Takes the pointer by reference and nulls it, so a second release of the same member does
// nothing.
template <typename Interface>
void ReleaseInterface(Interface*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

std::wstring Number(long long value) { return std::to_wstring(value); }
std::wstring Number(unsigned long long value) { return std::to_wstring(value); }

}  // namespace

WmiQuery::WmiQuery() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE: the thread already lives in another apartment, where COM works
  // without a start of our own (and must not be ended by us).
  if (SUCCEEDED(init)) {
    initializedCom_ = true;
  } else if (init != RPC_E_CHANGED_MODE) {
    LogWindowsError("WmiQuery::WmiQuery", "CoInitializeEx", static_cast<u32>(init), kLogWarn);
    return;
  }
  // Warnings: every WMI answer has a fall-back source.
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWbemLocator, reinterpret_cast<void**>(&locator_));
  const char* api = "CoCreateInstance";
  if (SUCCEEDED(hr)) {
    ScopedBstr path(L"ROOT\\CIMV2");
    hr = locator_->ConnectServer(path.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                 &services_);
    api = "IWbemLocator::ConnectServer";
  }
  if (SUCCEEDED(hr)) {
    hr = CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                           EOAC_NONE);
    api = "CoSetProxyBlanket";
  }
  if (FAILED(hr)) {
    LogWindowsError("WmiQuery::WmiQuery", api, static_cast<u32>(hr), kLogWarn);
    Disconnect();
  }
}

WmiQuery::~WmiQuery() { Disconnect(); }

void WmiQuery::ReleaseResult() {
  ReleaseInterface(object_);
  ReleaseInterface(enumerator_);
}

void WmiQuery::Disconnect() {
  // Interfaces go before CoUninitialize, since none may be used once COM has ended on the thread.
  // The flag is cleared so that a repeated call cannot end COM twice.
  ReleaseResult();
  ReleaseInterface(services_);
  ReleaseInterface(locator_);
  if (initializedCom_) {
    initializedCom_ = false;
    CoUninitialize();
  }
}

std::wstring WmiQuery::QueryValue(const std::wstring& property, const std::wstring& wmiClass,
                                  const std::wstring& condition) {
  if (property.empty() || wmiClass.empty() || !IsConnected()) return {};
  // A second query on the same connection must not leak the first one's result.
  ReleaseResult();
  std::wstring text = L"SELECT " + property + L" FROM " + wmiClass;
  if (!condition.empty()) text += L" WHERE " + condition;
  ScopedBstr language(L"WQL");
  ScopedBstr query(text);
  HRESULT hr = services_->ExecQuery(language.Get(), query.Get(),
                                    WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                    nullptr, &enumerator_);
  if (FAILED(hr) || enumerator_ == nullptr) {
    LogWindowsError("WmiQuery::QueryValue", "IWbemServices::ExecQuery", static_cast<u32>(hr),
                    kLogWarn);
    return {};
  }
  ULONG returned = 0;
  hr = enumerator_->Next(WBEM_INFINITE, 1, &object_, &returned);
  if (FAILED(hr)) {
    LogWindowsError("WmiQuery::QueryValue", "IEnumWbemClassObject::Next", static_cast<u32>(hr),
                    kLogWarn);
    return {};
  }
  if (returned == 0 || object_ == nullptr) return {};  // no such object: no value
  ScopedVariant value;
  hr = object_->Get(property.c_str(), 0, value.Receive(), nullptr, nullptr);
  if (FAILED(hr)) {
    LogWindowsError("WmiQuery::QueryValue", "IWbemClassObject::Get", static_cast<u32>(hr),
                    kLogWarn);
    return {};
  }
  return TrimWhitespace(VariantToText(value.Get()));
}

std::wstring WmiQuery::VariantToText(const VARIANT& value) {
  const VARTYPE type = V_VT(&value);
  const bool byRef = (type & VT_BYREF) != 0;
  if (byRef && V_BYREF(&value) == nullptr) return {};
  // Only the by-reference bit is masked off. Arrays keep their VT_ARRAY bit and so reach the
  // default case, as do VT_NULL and VT_EMPTY.
  switch (type & ~VT_BYREF) {
    case VT_BSTR: {
      BSTR text = byRef ? *V_BSTRREF(&value) : V_BSTR(&value);
      return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    }
    case VT_I1:
      // The value is taken as a character code: 65 gives "A", not "65".
      return std::wstring(1, static_cast<wchar_t>(byRef ? *V_I1REF(&value) : V_I1(&value)));
    case VT_UI1:
      return Number(static_cast<unsigned long long>(byRef ? *V_UI1REF(&value) : V_UI1(&value)));
    case VT_I2:
      return Number(static_cast<long long>(byRef ? *V_I2REF(&value) : V_I2(&value)));
    case VT_UI2:
      return Number(static_cast<unsigned long long>(byRef ? *V_UI2REF(&value) : V_UI2(&value)));
    case VT_I4:
      return Number(static_cast<long long>(byRef ? *V_I4REF(&value) : V_I4(&value)));
    case VT_UI4:
      return Number(static_cast<unsigned long long>(byRef ? *V_UI4REF(&value) : V_UI4(&value)));
    case VT_INT:
      return Number(static_cast<long long>(byRef ? *V_INTREF(&value) : V_INT(&value)));
    case VT_UINT:
      return Number(static_cast<unsigned long long>(byRef ? *V_UINTREF(&value) : V_UINT(&value)));
    case VT_I8:
      return Number(static_cast<long long>(byRef ? *V_I8REF(&value) : V_I8(&value)));
    case VT_UI8:
      return Number(static_cast<unsigned long long>(byRef ? *V_UI8REF(&value) : V_UI8(&value)));
    case VT_BOOL:
      return (byRef ? *V_BOOLREF(&value) : V_BOOL(&value)) != VARIANT_FALSE ? L"true" : L"false";
    case VT_R4:
    case VT_R8: {
      double number = (type & ~VT_BYREF) == VT_R4 ? (byRef ? *V_R4REF(&value) : V_R4(&value))
                                                  : (byRef ? *V_R8REF(&value) : V_R8(&value));
      wchar_t buffer[64] = {};
      // %g keeps six significant digits: 0.5 gives "0.5", 1234567 gives "1.23457e+06".
      std::swprintf(buffer, 64, L"%g", number);
      return buffer;
    }
    default:
      return {};
  }
}

}  // namespace zel
