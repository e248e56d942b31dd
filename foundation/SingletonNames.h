#pragma once

#include "foundation/Types.h"

namespace zel {

// Every singleton's registered name and registration number. Finalization releases them by
// number, largest first, equal numbers in name order; so this table, top to bottom, is the
// release order. A manager that uses another must carry the larger number.
struct SingletonName {
  const char* name;
  u32 number;
};

// Queues "CloseOpenSessions" with the task manager when released: it goes first.
constexpr SingletonName kSessionManagerSingleton{"SessionManager", 2000};
constexpr SingletonName kMessageHandlerSingleton{"ZelSDKCoreMessageHandler", 100};
constexpr SingletonName kTrackModuleSingleton{"ZELTrackModule", 95};
// TaskManager and TestingManager share 90 and go in name order.
constexpr SingletonName kTaskManagerSingleton{"TaskManager", 90};
constexpr SingletonName kTestingManagerSingleton{"TestingManager", 90};
constexpr SingletonName kEventManagerSingleton{"EventManager", 80};
constexpr SingletonName kUserConsentSingleton{"UserConsentSDKCore", 35};
constexpr SingletonName kConfigurationManagerSingleton{"ConfigurationManager", 30};
constexpr SingletonName kNotificationManagerWinSingleton{"NotificationSystemManagerWin", 21};
constexpr SingletonName kNotificationManagerSingleton{"NotificationSystemManager", 20};
constexpr SingletonName kFilterManagerSingleton{"FilterManager", 16};
constexpr SingletonName kFacetFilterManagerSingleton{"FacetFilterManager", 15};
// Stops its thread before the thread manager goes.
constexpr SingletonName kTimerManagerSingleton{"TimerManager", 12};
constexpr SingletonName kProcessManagerSingleton{"ProcessManager", 9};
// StdThreadManager and ZelIPCWrapperManager share 7 and go in name order.
constexpr SingletonName kStdThreadManagerSingleton{"StdThreadManager", 7};
constexpr SingletonName kIpcWrapperManagerSingleton{"ZelIPCWrapperManager", 7};
constexpr SingletonName kOperatorManagerSingleton{"OperatorManager", 5};
// Last of all, so every manager may log while it is released.
constexpr SingletonName kLoggerSingleton{"Logger", 1};

// The table above in release order.
constexpr SingletonName kSingletonReleaseOrder[] = {
    kSessionManagerSingleton,         kMessageHandlerSingleton,
    kTrackModuleSingleton,            kTaskManagerSingleton,
    kTestingManagerSingleton,         kEventManagerSingleton,
    kUserConsentSingleton,            kConfigurationManagerSingleton,
    kNotificationManagerWinSingleton, kNotificationManagerSingleton,
    kFilterManagerSingleton,          kFacetFilterManagerSingleton,
    kTimerManagerSingleton,           kProcessManagerSingleton,
    kStdThreadManagerSingleton,       kIpcWrapperManagerSingleton,
    kOperatorManagerSingleton,        kLoggerSingleton,
};

}  // namespace zel
