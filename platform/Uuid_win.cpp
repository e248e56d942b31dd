#include "platform/Uuid.h"

#include <windows.h>

#include <rpc.h>

#include "foundation/Guard.h"
#include "foundation/TextConversion.h"

namespace zel {

std::string NewUuidString() {
  UUID uuid = {};
  UuidCreate(&uuid);
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text) return std::string();
  std::string result;
  try {
    result = WStringToUtf8(reinterpret_cast<const wchar_t*>(text));
  } catch (...) {
    LogCaughtException("NewUuidString");
    result.clear();
  }
  RpcStringFreeW(&text);
  return result;
}

}  // namespace zel
