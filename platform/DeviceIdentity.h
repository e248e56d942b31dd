#pragma once

#include <string>

#include "foundation/Types.h"
#include "platform/DeviceIdentitySources.h"

// Device identifiers made of SHA-256 hashes of machine, disk and user values. Raw values never
// leave these functions, only their hash texts. Nothing is cached: every call reads the
// sources again, on the caller's thread. The overloads taking sources read those instead of
// the machine's own.
namespace zel {

// Markers of a part that no source answered.
inline constexpr const char kUnknownPart[] = "UNKNOWN";

inline constexpr i32 kDeviceIdBufferSize = 256;
inline constexpr i32 kSha256BufferSize = 128;

// Disk part "&" machine part "&" user part, copied into out (kDeviceIdBufferSize bytes with
// the terminator). Returns its length, or kDeviceIdBufferSize when out is null.
i32 GetDeviceID(char* out);
i32 GetDeviceID(char* out, const DeviceIdentitySources& sources);

// User part "_" product id part "_" system volume part, copied into out
// (kDeviceIdBufferSize bytes). Always returns kDeviceIdBufferSize.
i32 GetVOQDeviceID(char* out);
i32 GetVOQDeviceID(char* out, const DeviceIdentitySources& sources);

// Hash text of size bytes at data, copied into out (kSha256BufferSize bytes). Returns 0 and
// leaves out alone when data is null, size is below 1 or the bytes are not all committed
// readable memory; 64 when out is null; else the length written (64).
i32 GetSHA256Hash(const void* data, i32 size, char* out);

std::string GetDeviceIDString();
std::string GetVOQDeviceIDString();
// Empty when GetSHA256Hash refuses the arguments.
std::string GetSHA256HashString(const void* data, i32 size);

// Parts: a hash text, or kUnknownPart (user, product id, system volume), or empty (machine).
std::string GetUserNameHash(const DeviceIdentitySources& sources);
std::string GetProductIdHash(const DeviceIdentitySources& sources);
std::string GetSystemVolumeSerialHash(const DeviceIdentitySources& sources);
std::string GetMachineIdHash(const DeviceIdentitySources& sources);
// Ends with the system volume part when no disk source answers.
std::string GetDiskIdHash(const DeviceIdentitySources& sources);

// Single sources: a hash text, or empty when the source found nothing.
std::string GetWmiMachineUuidHash(const DeviceIdentitySources& sources);
std::string GetSmbiosUuidHash(const DeviceIdentitySources& sources);
std::string GetRegistryMachineIdHash(const DeviceIdentitySources& sources);
std::string GetWmiBootDiskSerialHash(const DeviceIdentitySources& sources);
std::string GetPhysicalDriveSerialHash(const DeviceIdentitySources& sources);
std::string GetScsiIdentifierHash(const DeviceIdentitySources& sources);

std::string GetUserNameHash();
std::string GetProductIdHash();
std::string GetSystemVolumeSerialHash();
std::string GetMachineIdHash();
std::string GetDiskIdHash();
std::string GetWmiMachineUuidHash();
std::string GetSmbiosUuidHash();
std::string GetRegistryMachineIdHash();
std::string GetWmiBootDiskSerialHash();
std::string GetScsiIdentifierHash();

}  // namespace zel
