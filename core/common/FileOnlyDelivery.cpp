#include "core/common/FileOnlyDelivery.h"

namespace zel {

namespace {
thread_local int t_fileOnly = 0;
}  // namespace

FileOnlyDeliveryScope::FileOnlyDeliveryScope() { ++t_fileOnly; }

FileOnlyDeliveryScope::~FileOnlyDeliveryScope() { --t_fileOnly; }

bool IsFileOnlyDelivery() { return t_fileOnly > 0; }

}  // namespace zel
