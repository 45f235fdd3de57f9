#pragma once
// An enciphered request of the server administration window for the server
// of one connection; only that connection's protocol handler sends it.

#include "payloads/ConnectionBytes.h"

class EncryptedRequest : public ConnectionBytes { };
