/*
 * Holds the process-wide choice of identity provider in a slot that is swapped atomically, where
 * null means the real one.
 */
#include "ipc/IdentityProvider.h"

#include <atomic>

namespace zel::ipc {

namespace {

std::shared_ptr<IdentityProvider>& ProviderSlot() {
  static std::shared_ptr<IdentityProvider> slot;
  return slot;
}

}  // namespace

std::shared_ptr<IdentityProvider> CurrentIdentityProvider() {
  // Built once, on the first call, even while another provider is installed.
  static const std::shared_ptr<IdentityProvider> real = MakeRealIdentityProvider();
  std::shared_ptr<IdentityProvider> installed = std::atomic_load(&ProviderSlot());
  return installed ? installed : real;
}

std::shared_ptr<IdentityProvider> SetIdentityProviderForTesting(
    std::shared_ptr<IdentityProvider> provider) {
  return std::atomic_exchange(&ProviderSlot(), std::move(provider));
}

}  // namespace zel::ipc
