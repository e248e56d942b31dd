#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Types.h"

namespace zel {

// One connection to WMI (ROOT\CIMV2). QueryValue gives the property's text in the first
// result of "SELECT property FROM wmiClass [WHERE condition]", trimmed; empty when none.
class WmiConnection {
 public:
  virtual ~WmiConnection() = default;
  virtual std::wstring QueryValue(const std::wstring& property, const std::wstring& wmiClass,
                                  const std::wstring& condition) = 0;
};

// How a registry value is read.
enum class RegistryRead {
  kWholeValue64,  // KEY_QUERY_VALUE in the 64-bit view, buffer sized by a first query
  kBounded512,    // KEY_READ into a 512-byte buffer; a longer value cannot be read
};

// The platform operations device identity reads, one replaceable function each. Every
// function answers "nothing" (nullopt, empty or null) when the platform withholds the value; a
// function left empty also answers nothing, so a test sets only what it needs.
struct DeviceIdentitySources {
  // The logon name as DOMAIN\user.
  std::function<std::optional<std::wstring>()> userName;
  // Serial number of the volume that holds the Windows folder.
  std::function<std::optional<u32>()> systemVolumeSerial;
  // A connected WMI session, or null when COM or WMI cannot be reached.
  std::function<std::unique_ptr<WmiConnection>()> openWmi;
  // The raw 'RSMB' firmware table as returned (8-byte header, then the structures).
  std::function<std::vector<u8>()> smbiosTable;
  // The STORAGE_DEVICE_DESCRIPTOR bytes a storage property query returns for the device.
  std::function<std::vector<u8>(const std::wstring& devicePath)> storageDescriptor;
  // A value's bytes under HKEY_LOCAL_MACHINE; nullopt when it cannot be read.
  std::function<std::optional<std::vector<u8>>(const std::wstring& key,
                                               const std::wstring& valueName, RegistryRead how)>
      registryValue;
  // Names of the sub-keys of an HKEY_LOCAL_MACHINE key in index order.
  std::function<std::vector<std::wstring>(const std::wstring& key)> registrySubKeys;
};

// The sources of this machine (WMI, GetSystemFirmwareTable, IOCTL_STORAGE_QUERY_PROPERTY,
// the registry, GetUserNameExW, GetVolumeInformationW).
const DeviceIdentitySources& RealDeviceIdentitySources();

}  // namespace zel
