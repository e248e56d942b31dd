/*
 * Hands a channel's events to plain function pointers along with the channel id; an event whose
 * pointer is null is dropped.
 */
#include "ipc/IPCReactor.h"

#include <string>

namespace zel::ipc {

void IPCReactor::OnConnected() {
  if (callbacks_.connected) callbacks_.connected(channelId_);
}

void IPCReactor::OnDisconnected() {
  if (callbacks_.disconnected) callbacks_.disconnected(channelId_);
}

void IPCReactor::OnMessage(const Message& received, Message& reply) {
  if (!callbacks_.message) return;
  std::string text = received.GetContent();
  const char* answer = nullptr;
  callbacks_.message(text.c_str(), &answer, channelId_);
  // Otherwise the reply stays as it was passed in.
  if (answer && *answer) reply.SetContent(std::string(answer));
}

}  // namespace zel::ipc
