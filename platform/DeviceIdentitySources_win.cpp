#include "platform/DeviceIdentitySources.h"

#include <windows.h>
#include <winioctl.h>
#define SECURITY_WIN32
#include <security.h>

#include <cwchar>

#include "foundation/ScopedHandle.h"
#include "foundation/WindowsError.h"
#include "platform/DeviceIdentityParsers.h"
#include "platform/WmiQuery.h"

namespace zel {
namespace {

constexpr DWORD kRawSmbiosProvider = 0x52534D42;  // 'RSMB'
constexpr DWORD kBoundedValueSize = 512;
constexpr DWORD kStorageOutputSize = 1024;
constexpr DWORD kSubKeyNameSize = 256;

// Each source has a fall-back after it, so its failures are warnings; a registry key or value
// that is not there is an expected answer and no failure at all.
constexpr i32 kSourceLevel = kLogWarn;

void ReportRegistryFailure(const char* where, const char* api, LSTATUS status) {
  if (status == ERROR_FILE_NOT_FOUND) return;  // a key or value this machine does not have
  LogWindowsError(where, api, static_cast<u32>(status), kSourceLevel);
}

// Owns the WmiQuery it forwards to, so users of the interface need not know that class.
class RealWmiConnection : public WmiConnection {
 public:
  bool IsConnected() const { return query_.IsConnected(); }
  std::wstring QueryValue(const std::wstring& property, const std::wstring& wmiClass,
                          const std::wstring& condition) override {
    return query_.QueryValue(property, wmiClass, condition);
  }

 private:
  WmiQuery query_;
};

std::optional<std::wstring> ReadUserName() {
  ULONG size = 0;
  // The sizing call fails by design (ERROR_MORE_DATA); only a missing size is a failure.
  GetUserNameExW(NameSamCompatible, nullptr, &size);
  if (size == 0) {
    LogLastWindowsError("ReadUserName", "GetUserNameExW", kSourceLevel);
    return std::nullopt;
  }
  std::wstring name(size, L'\0');
  if (!GetUserNameExW(NameSamCompatible, &name[0], &size)) {
    LogLastWindowsError("ReadUserName", "GetUserNameExW", kSourceLevel);
    return std::nullopt;
  }
  // On success size counts the characters without the terminator.
  name.resize(wcsnlen(name.c_str(), size < name.size() ? size : name.size()));
  return name;
}

std::optional<u32> ReadSystemVolumeSerial() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0) {
    LogLastWindowsError("ReadSystemVolumeSerial", "GetSystemWindowsDirectoryW", kSourceLevel);
  }
  const std::wstring windows = length > 0 && length < MAX_PATH ? std::wstring(folder, length)
                                                               : std::wstring();
  const std::wstring root = VolumeRootOf(windows);
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    LogLastWindowsError("ReadSystemVolumeSerial", "GetVolumeInformationW", kSourceLevel);
    return std::nullopt;
  }
  return static_cast<u32>(serial);
}

std::unique_ptr<WmiConnection> OpenWmi() {
  auto connection = std::make_unique<RealWmiConnection>();
  // An unconnected session is dropped here, so callers have just null to test for.
  if (!connection->IsConnected()) return nullptr;
  return connection;
}

std::vector<u8> ReadSmbiosTable() {
  const UINT size = GetSystemFirmwareTable(kRawSmbiosProvider, 0, nullptr, 0);
  if (size == 0) {
    LogLastWindowsError("ReadSmbiosTable", "GetSystemFirmwareTable", kSourceLevel);
    return {};
  }
  if (size < 8) return {};
  std::vector<u8> table(size);
  const UINT returned = GetSystemFirmwareTable(kRawSmbiosProvider, 0, table.data(), size);
  if (returned == 0) {
    LogLastWindowsError("ReadSmbiosTable", "GetSystemFirmwareTable", kSourceLevel);
  }
  // A table that grew between the two calls is not written: the answer is then its new size.
  if (returned < 4 || returned > size) return {};
  table.resize(returned);
  return table;
}

std::vector<u8> QueryStorageDescriptor(const std::wstring& devicePath) {
  // No access rights are needed for a property query, so no elevation either.
  ScopedFileHandle device(CreateFileW(devicePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) {
    LogLastWindowsError("QueryStorageDescriptor", "CreateFileW", kSourceLevel);
    return {};
  }
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<u8> descriptor(kStorageOutputSize);
  DWORD returned = 0;
  if (!DeviceIoControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                       descriptor.data(), kStorageOutputSize, &returned, nullptr)) {
    LogLastWindowsError("QueryStorageDescriptor", "DeviceIoControl", kSourceLevel);
    return {};
  }
  descriptor.resize(returned < kStorageOutputSize ? returned : kStorageOutputSize);
  return descriptor;
}

std::optional<std::vector<u8>> ReadRegistryValue(const std::wstring& keyPath,
                                                 const std::wstring& valueName,
                                                 RegistryRead how) {
  const REGSAM access =
      how == RegistryRead::kWholeValue64 ? (KEY_QUERY_VALUE | KEY_WOW64_64KEY) : KEY_READ;
  ScopedRegistryKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, key.Receive());
  if (status != ERROR_SUCCESS) {
    ReportRegistryFailure("ReadRegistryValue", "RegOpenKeyExW", status);
    return std::nullopt;
  }
  DWORD size = kBoundedValueSize;
  if (how == RegistryRead::kWholeValue64) {
    size = 0;
    status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) {
      ReportRegistryFailure("ReadRegistryValue", "RegQueryValueExW", status);
      return std::nullopt;
    }
  }
  std::vector<u8> data(size);
  status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr,
                            data.empty() ? nullptr : data.data(), &size);
  if (status != ERROR_SUCCESS) {
    // ERROR_MORE_DATA: a bounded read of a longer value; it is not used.
    if (status != ERROR_MORE_DATA) {
      ReportRegistryFailure("ReadRegistryValue", "RegQueryValueExW", status);
    }
    return std::nullopt;
  }
  if (size < data.size()) data.resize(size);
  return data;
}

std::vector<std::wstring> ListRegistrySubKeys(const std::wstring& keyPath) {
  std::vector<std::wstring> names;
  ScopedRegistryKey key;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.Receive());
  if (opened != ERROR_SUCCESS) {
    ReportRegistryFailure("ListRegistrySubKeys", "RegOpenKeyExW", opened);
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[kSubKeyNameSize] = {};
    DWORD length = kSubKeyNameSize;
    const LSTATUS status =
        RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // a longer name is skipped, the rest still count
    if (status != ERROR_SUCCESS) {
      // ERROR_NO_MORE_ITEMS ends every listing.
      if (status != ERROR_NO_MORE_ITEMS) {
        ReportRegistryFailure("ListRegistrySubKeys", "RegEnumKeyExW", status);
      }
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace

const DeviceIdentitySources& RealDeviceIdentitySources() {
  // A function-local static is initialised once even when several threads arrive together, so no
  // lock is needed here.
  static const DeviceIdentitySources sources = [] {
    DeviceIdentitySources s;
    s.userName = ReadUserName;
    s.systemVolumeSerial = ReadSystemVolumeSerial;
    s.openWmi = OpenWmi;
    s.smbiosTable = ReadSmbiosTable;
    s.storageDescriptor = QueryStorageDescriptor;
    s.registryValue = ReadRegistryValue;
    s.registrySubKeys = ListRegistrySubKeys;
    return s;
  }();
  return sources;
}

}  // namespace zel
