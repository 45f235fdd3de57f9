#pragma once
// A server's answer to an enciphered administration request, with the
// connection it came on: only that connection's administration window reads it.

#include "payloads/ConnectionBytes.h"

class RemoteExecResponse : public ConnectionBytes { };
