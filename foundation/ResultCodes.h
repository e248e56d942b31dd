#pragma once

#include "foundation/Types.h"

namespace zel {

// The result codes that travel between components and reach hosts in "_returnCode". The values
// are those of the public header's ZELSDK_* names (tied to them at compile time where the
// exports are defined); no component writes a bare number instead.
constexpr i32 kResultOk = 0;
// No operation for the message name, or an invalid "_callback".
constexpr i32 kResultNoHandler = 2;
// Invalid arguments, a session id that names no session, or an operation that failed.
constexpr i32 kResultInvalidArgs = 3;
// The user has opted out.
constexpr i32 kResultOptedOut = 4;
// Waiting for a task failed.
constexpr i32 kResultWaitFailed = 7;
// Collection disabled, or a heart beat too soon after the previous one of its kind.
constexpr i32 kResultDisabled = 8;
// The event would be filtered out.
constexpr i32 kResultFiltered = 9;
// No open session; for the consent queries: the consent state is not ready.
constexpr i32 kResultNoSession = 10;
constexpr i32 kResultConsentNotReady = 10;
// The consent state asks for the user's decision (a consent never answered).
constexpr i32 kResultUserActionRequired = 11;
// What Initialize_ZelSDKCore answers when it does not initialize.
constexpr u32 kResultNotInitialized = 0xFFFFFFFFu;

// Results of a sibling library's sender.
constexpr i32 kSiblingLoadFailed = 1;
// The library's reply held no "_returnCode".
constexpr i32 kSiblingNoReturnCode = 2;
constexpr i32 kSiblingNotLoaded = 8;
// The library declined initialization.
constexpr i32 kSiblingDeclined = 12;

}  // namespace zel
