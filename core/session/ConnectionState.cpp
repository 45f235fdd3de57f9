/*
 * Defines the destructor, which frees the recorded event and devices.
 */
#include "core/session/ConnectionState.h"

ConnectionState::~ConnectionState() = default;
