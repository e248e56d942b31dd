#include "platform/DeviceIdentity.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "foundation/Guard.h"
#include "platform/DeviceIdentityParsers.h"
#include "platform/ReadableMemory.h"
#include "platform/Sha256.h"
#include "platform/SmbiosParser.h"

namespace zel {
namespace {

// Characters in a hash as hex text, without the terminating NUL.
constexpr i32 kHashLength = 64;

// Hash of a raw text; an empty text found nothing and must not become 64 zeros, or the
// fall-back chains would stop at it.
std::string HashIfAny(const std::wstring& text) {
  return text.empty() ? std::string() : Sha256HexOfWide(text);
}

// The first source that answers with a non-empty text; a source that throws answers nothing.
template <typename Source>
std::string FirstNonEmpty(std::initializer_list<Source> chain) {
  for (const Source& source : chain) {
    std::string part;
    try {
      part = source();
    } catch (...) {
      LogCaughtException("FirstNonEmpty");
      part.clear();
    }
    if (!part.empty()) return part;
  }
  return {};
}

std::optional<std::vector<u8>> ReadRegistry(const DeviceIdentitySources& sources,
                                            const std::wstring& key, const std::wstring& value,
                                            RegistryRead how) {
  // A source function that is not set counts as a missing value, so a caller may supply only some
  // of them.
  if (!sources.registryValue) return std::nullopt;
  return sources.registryValue(key, value, how);
}

std::wstring ReadRegistryText(const DeviceIdentitySources& sources, const std::wstring& key,
                              const std::wstring& value) {
  std::optional<std::vector<u8>> bytes = ReadRegistry(sources, key, value, RegistryRead::kBounded512);
  if (!bytes) return {};
  return RegistryBytesToText(bytes->data(), bytes->size());
}

i32 CopyBounded(const std::string& text, char* out, size_t capacity) {
  // Always leaves room for the NUL: with a capacity of 8, a text of 7 is copied whole and one of
  // 10 is cut to 7. The capacity must be at least 1, or capacity - 1 would wrap around.
  const size_t length = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<i32>(length);
}

std::string ComposeDeviceId(const DeviceIdentitySources& sources) {
  std::string user = GetUserNameHash(sources);
  std::string machine = GetMachineIdHash(sources);
  std::string disk = GetDiskIdHash(sources);
  // The order and the separators are part of the identifier. The machine part may be empty, and
  // both separators stay: disk D and user U without a machine give D&&U.
  return disk + "&" + machine + "&" + user;
}

std::string ComposeVoqDeviceId(const DeviceIdentitySources& sources) {
  std::string volume = GetSystemVolumeSerialHash(sources);
  std::string productId = GetProductIdHash(sources);
  std::string user = GetUserNameHash(sources);
  // Uses the volume serial directly instead of the disk chain. Each of these parts falls back to
  // kUnknownPart on its own, so one failing source leaves the other two intact.
  return user + "_" + productId + "_" + volume;
}

}  // namespace

std::string GetUserNameHash(const DeviceIdentitySources& sources) {
  try {
    std::optional<std::wstring> name;
    if (sources.userName) name = sources.userName();
    if (name) return Sha256HexOfWide(*name);
  } catch (...) {
    LogCaughtException("GetUserNameHash");
  }
  return kUnknownPart;
}

std::string GetProductIdHash(const DeviceIdentitySources& sources) {
  try {
    std::optional<std::vector<u8>> bytes =
        ReadRegistry(sources, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductId",
                     RegistryRead::kWholeValue64);
    // The stored bytes as they are, terminating NUL included.
    if (bytes) return Sha256Hex(bytes->data(), static_cast<i32>(bytes->size()));
  } catch (...) {
    LogCaughtException("GetProductIdHash");
  }
  return kUnknownPart;
}

std::string GetSystemVolumeSerialHash(const DeviceIdentitySources& sources) {
  try {
    std::optional<u32> serial;
    if (sources.systemVolumeSerial) serial = sources.systemVolumeSerial();
    if (serial) {
      const u8 bytes[4] = {static_cast<u8>(*serial), static_cast<u8>(*serial >> 8),
                           static_cast<u8>(*serial >> 16), static_cast<u8>(*serial >> 24)};
      return Sha256Hex(bytes, 4);
    }
  } catch (...) {
    LogCaughtException("GetSystemVolumeSerialHash");
  }
  return kUnknownPart;
}

std::string GetWmiMachineUuidHash(const DeviceIdentitySources& sources) {
  try {
    if (!sources.openWmi) return {};
    std::unique_ptr<WmiConnection> wmi = sources.openWmi();
    if (!wmi) return {};
    return HashIfAny(wmi->QueryValue(L"UUID", L"Win32_ComputerSystemProduct", L""));
  } catch (...) {
    LogCaughtException("GetWmiMachineUuidHash");
    return {};
  }
}

std::string GetSmbiosUuidHash(const DeviceIdentitySources& sources) {
  if (!sources.smbiosTable) return {};
  // Not caught here: in the machine chain FirstNonEmpty turns an exception into no answer, but a
  // direct caller receives it.
  std::vector<u8> table = sources.smbiosTable();
  std::string uuid = FindSmbiosSystemUuid(table.data(), table.size());
  // Each character is widened so that the UUID passes through the same wide-text hash as the WMI
  // and registry values.
  return uuid.empty() ? std::string() : Sha256HexOfWide(std::wstring(uuid.begin(), uuid.end()));
}

std::string GetRegistryMachineIdHash(const DeviceIdentitySources& sources) {
  // Tried from top to bottom, and the first non-empty value wins. Reordering or inserting rows can
  // change the identifier of a device that has several of these values.
  static const wchar_t* const kValues[][2] = {
      {L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemUuid"},
      {L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation", L"SystemUuid"},
      {L"SYSTEM\\HardwareConfig\\Current", L"SystemUuid"},
      {L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e97d-e325-11ce-bfc1-08002be10318}\\0000",
       L"SystemUuid"},
      {L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation", L"ComputerHardwareId"},
      {L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid"},
  };
  for (const auto& entry : kValues) {
    std::string hash = HashIfAny(ReadRegistryText(sources, entry[0], entry[1]));
    if (!hash.empty()) return hash;
  }
  return {};
}

std::string GetWmiBootDiskSerialHash(const DeviceIdentitySources& sources) {
  try {
    if (!sources.openWmi) return {};
    std::unique_ptr<WmiConnection> wmi = sources.openWmi();
    if (!wmi) return {};
    // The partition's own Index, not its DiskIndex: identifiers already stored depend on it.
    const i32 index = ParseWmiIndex(
        wmi->QueryValue(L"Index", L"Win32_DiskPartition", L"BootPartition ='TRUE'"));
    if (index == -1) return {};
    return HashIfAny(wmi->QueryValue(L"SerialNumber", L"Win32_DiskDrive",
                                     L"Index=" + std::to_wstring(index)));
  } catch (...) {
    LogCaughtException("GetWmiBootDiskSerialHash");
    return {};
  }
}

std::string GetPhysicalDriveSerialHash(const DeviceIdentitySources& sources) {
  if (!sources.storageDescriptor) return {};
  // Always drive 0, whichever disk the system started from, so this can hash a different disk's
  // serial than the WMI query above.
  std::vector<u8> descriptor = sources.storageDescriptor(L"\\\\.\\PhysicalDrive0");
  return HashIfAny(ParseStorageDeviceSerial(descriptor.data(), descriptor.size()));
}

std::string GetScsiIdentifierHash(const DeviceIdentitySources& sources) {
  if (!sources.registrySubKeys) return {};
  const std::wstring root = L"HARDWARE\\DEVICEMAP\\Scsi";
  // Takes the subkeys in the order the source lists them. One without an Identifier gives an empty
  // text and is passed over.
  for (const std::wstring& name : sources.registrySubKeys(root)) {
    std::string hash = HashIfAny(ReadRegistryText(sources, root + L"\\" + name, L"Identifier"));
    if (!hash.empty()) return hash;
  }
  return {};
}

std::string GetMachineIdHash(const DeviceIdentitySources& sources) {
  using Source = std::function<std::string()>;
  return FirstNonEmpty<Source>({
      [&] { return GetWmiMachineUuidHash(sources); },
      [&] { return GetSmbiosUuidHash(sources); },
      [&] { return GetRegistryMachineIdHash(sources); },
  });
}

std::string GetDiskIdHash(const DeviceIdentitySources& sources) {
  using Source = std::function<std::string()>;
  // The last source answers kUnknownPart instead of an empty text when it fails. It must stay
  // last, because a non-empty placeholder would end the chain before any source placed after it.
  return FirstNonEmpty<Source>({
      [&] { return GetWmiBootDiskSerialHash(sources); },
      [&] { return GetPhysicalDriveSerialHash(sources); },
      [&] { return GetScsiIdentifierHash(sources); },
      [&] { return GetSystemVolumeSerialHash(sources); },
  });
}

i32 GetDeviceID(char* out, const DeviceIdentitySources& sources) {
  if (out == nullptr) return kDeviceIdBufferSize;
  try {
    return CopyBounded(ComposeDeviceId(sources), out, kDeviceIdBufferSize);
  } catch (...) {
    LogCaughtException("GetDeviceID");
    // Only memory exhaustion gets here; the sources catch their own failures.
    out[0] = '\0';
    return 0;
  }
}

i32 GetVOQDeviceID(char* out, const DeviceIdentitySources& sources) {
  if (out == nullptr) return kDeviceIdBufferSize;
  try {
    CopyBounded(ComposeVoqDeviceId(sources), out, kDeviceIdBufferSize);
  } catch (...) {
    LogCaughtException("GetVOQDeviceID");
    out[0] = '\0';
  }
  return kDeviceIdBufferSize;
}

i32 GetSHA256Hash(const void* data, i32 size, char* out) {
  // Rejecting sizes below 1 also protects the cast below, where -1 would become a huge size_t.
  if (data == nullptr || size < 1) return 0;
  // The address comes from the host's message; a wrong one must not crash the host.
  if (!IsReadableMemory(data, static_cast<size_t>(size))) return 0;
  // Comes after the checks on the data, so asking for the length with unreadable data gives 0, not
  // 64. The 64 leaves out the NUL that the buffer must also hold.
  if (out == nullptr) return kHashLength;
  return CopyBounded(Sha256Hex(data, size), out, kSha256BufferSize);
}

i32 GetDeviceID(char* out) { return GetDeviceID(out, RealDeviceIdentitySources()); }
i32 GetVOQDeviceID(char* out) { return GetVOQDeviceID(out, RealDeviceIdentitySources()); }

std::string GetDeviceIDString() {
  char buffer[kDeviceIdBufferSize] = {};
  GetDeviceID(buffer);
  return buffer;
}

std::string GetVOQDeviceIDString() {
  char buffer[kDeviceIdBufferSize] = {};
  GetVOQDeviceID(buffer);
  return buffer;
}

std::string GetSHA256HashString(const void* data, i32 size) {
  // Zeroed because GetSHA256Hash writes nothing when it rejects the data; the result is then an
  // empty string.
  char buffer[kSha256BufferSize] = {};
  GetSHA256Hash(data, size, buffer);
  return buffer;
}

// From here on, each overload passes the real sources to the function of the same name above, with
// the same fall-backs.
std::string GetUserNameHash() { return GetUserNameHash(RealDeviceIdentitySources()); }
std::string GetProductIdHash() { return GetProductIdHash(RealDeviceIdentitySources()); }
std::string GetSystemVolumeSerialHash() {
  return GetSystemVolumeSerialHash(RealDeviceIdentitySources());
}
std::string GetMachineIdHash() { return GetMachineIdHash(RealDeviceIdentitySources()); }
std::string GetDiskIdHash() { return GetDiskIdHash(RealDeviceIdentitySources()); }
std::string GetWmiMachineUuidHash() { return GetWmiMachineUuidHash(RealDeviceIdentitySources()); }
std::string GetSmbiosUuidHash() { return GetSmbiosUuidHash(RealDeviceIdentitySources()); }
std::string GetRegistryMachineIdHash() {
  return GetRegistryMachineIdHash(RealDeviceIdentitySources());
}
std::string GetWmiBootDiskSerialHash() {
  return GetWmiBootDiskSerialHash(RealDeviceIdentitySources());
}
std::string GetScsiIdentifierHash() { return GetScsiIdentifierHash(RealDeviceIdentitySources()); }

}  // namespace zel
