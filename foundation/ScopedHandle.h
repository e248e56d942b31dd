#pragma once

#include <utility>

#include "foundation/Types.h"
#include "foundation/WinTypes.h"

namespace zel {

// Owner of one Windows resource, closed by Traits::Close. Moves by value. Every close keeps the
// thread's last error, so an owner can be released between a failing call and its error
// report, and a close that fails is logged (the owner cannot do more about it).
//
// Traits: Type, Invalid(), IsValid(value), and Close(value) -> bool, defined with the close
// call in ScopedHandle_win.cpp: the one place where Windows resources are closed or freed.
template <typename Traits>
class ScopedResource {
 public:
  using Type = typename Traits::Type;

  ScopedResource() = default;
  explicit ScopedResource(Type value) : value_(value) {}
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;
  ScopedResource(ScopedResource&& other) noexcept : value_(other.Release()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedResource() { Reset(); }

  Type Get() const { return value_; }
  bool IsValid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return IsValid(); }

  // For out-parameters: closes the current value and hands out the slot.
  Type* Receive() {
    Reset();
    return &value_;
  }

  Type Release() {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }

  void Reset(Type value = Traits::Invalid()) {
    if (value_ == value) return;
    // The owner lets go before it closes: whatever the close logs never sees a closed value.
    Type old = value_;
    value_ = value;
    if (Traits::IsValid(old)) Traits::Close(old);
  }

  // Closes the value now; false when there was none or the close failed.
  bool Close() {
    if (!IsValid()) return false;
    return Traits::Close(Release());
  }

 private:
  Type value_ = Traits::Invalid();
};

// Kernel objects whose failure value is null (events, mutexes, threads, processes, tokens).
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr && h != InvalidHandleValue(); }
  static bool Close(Type h);
  static Type InvalidHandleValue() {
    return reinterpret_cast<Type>(static_cast<std::intptr_t>(-1));
  }
};

// File and pipe handles whose failure value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return KernelHandleTraits::InvalidHandleValue(); }
  static bool IsValid(Type h) { return KernelHandleTraits::IsValid(h); }
  static bool Close(Type h) { return KernelHandleTraits::Close(h); }
};

// A resource that a pointer stands for and that is gone once freed: the failure value is null.
template <typename T>
struct PointerTraits {
  using Type = T;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type p) { return p != nullptr; }
};

// FindFirstFileW searches.
struct FindHandleTraits : FileHandleTraits {
  static bool Close(Type h);
};
// LocalAlloc memory and what the system hands out to be freed with LocalFree.
struct LocalMemoryTraits : PointerTraits<HLOCAL> {
  static bool Close(Type h);
};
// SIDs of AllocateAndInitializeSid.
struct AllocatedSidTraits : PointerTraits<PSID> {
  static bool Close(Type h);
};
struct RegistryKeyTraits : PointerTraits<HKEY> {
  static bool Close(Type h);
};
// Libraries loaded by this code (FreeLibrary).
struct ModuleTraits : PointerTraits<HMODULE> {
  static bool Close(Type h);
};
// Buffers of the terminal services (WTSFreeMemory).
struct WtsMemoryTraits : PointerTraits<void*> {
  static bool Close(Type p);
};
// A terminal-services server handle (WTSCloseServer); the current server is never closed.
struct WtsServerTraits : PointerTraits<HANDLE> {
  static bool IsValid(Type h) { return h != nullptr; }
  static bool Close(Type h);
};
// Buffers of the LSA (LsaFreeReturnBuffer).
struct LsaBufferTraits : PointerTraits<void*> {
  static bool Close(Type p);
};
// COM task memory (CoTaskMemFree).
struct CoTaskMemoryTraits : PointerTraits<void*> {
  static bool Close(Type p);
};
// Environment blocks of CreateEnvironmentBlock.
struct EnvironmentBlockTraits : PointerTraits<void*> {
  static bool Close(Type p);
};

using ScopedKernelHandle = ScopedResource<KernelHandleTraits>;
using ScopedFileHandle = ScopedResource<FileHandleTraits>;
using ScopedFindHandle = ScopedResource<FindHandleTraits>;
using ScopedLocalMemory = ScopedResource<LocalMemoryTraits>;
using ScopedAllocatedSid = ScopedResource<AllocatedSidTraits>;
using ScopedRegistryKey = ScopedResource<RegistryKeyTraits>;
using ScopedModule = ScopedResource<ModuleTraits>;
using ScopedWtsMemory = ScopedResource<WtsMemoryTraits>;
using ScopedWtsServer = ScopedResource<WtsServerTraits>;
using ScopedLsaBuffer = ScopedResource<LsaBufferTraits>;
using ScopedCoTaskMemory = ScopedResource<CoTaskMemoryTraits>;
using ScopedEnvironmentBlock = ScopedResource<EnvironmentBlockTraits>;

}  // namespace zel
