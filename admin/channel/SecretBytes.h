#pragma once
// Overwriting what held a secret (a password, a key, deciphered text) so that
// it does not stay behind in freed memory. The writes are not optimised away.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

void wipeSecret(void* data, size_t size);
void wipeSecret(std::string& text);
void wipeSecret(std::vector<uint8_t>& bytes);
