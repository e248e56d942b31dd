#pragma once

namespace zel {

class ZelSDKCoreMessageHandler;

// Binds the messages of the sibling-library parts to their operations:
// "InternalMessageEnableBeacon" (records a session's Beacon state and, when Beacon is on, tells
// the Beacon core where this library lies). Called once by the handler's constructor.
void RegisterSiblingMessages(ZelSDKCoreMessageHandler& handler);

}  // namespace zel
