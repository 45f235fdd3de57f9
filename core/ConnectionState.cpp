/*
 * Defines the destructor of ConnectionState out of line, with default behaviour.
 */
#include "core/ConnectionState.h"

ConnectionState::~ConnectionState() = default;
