#include "core/ProtocolHandler.h"

#include <cstdlib>

// Interim frame until the dispatcher lands: messages are only released.
ProtocolHandler::ProtocolHandler(Connection*, DriverSlot*) {}
ProtocolHandler::~ProtocolHandler() = default;
void ProtocolHandler::enqueueReceivedMessage(uint8_t* message) { std::free(message); }
void ProtocolHandler::joinRxThread() {}
void ProtocolHandler::unbindRequestHandlers() {}
