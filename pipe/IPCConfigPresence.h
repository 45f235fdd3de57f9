#pragma once
// "CONFIG_HAS_KEY,<key>": whether the configuration holds the key, "TRUE"
// or "FALSE". The pipe's reads all answer with a value (the default where
// the key is absent), so a client that must tell a stored value from a
// default asks this first.

#include "pipe/IPCCommandTable.h"

inline constexpr const char* kConfigHasKeyCommand = "CONFIG_HAS_KEY";

wxString configHasKey(IPCCommandContext& context);
