// Test controls of the keychain stand-in: forced failures, call counts and the file in use.
#pragma once

#include <cstdint>
#include <string>

#include "platform/security/SecItem.h"

enum class SecItemFunction { copyMatching, add, update, remove };

namespace SecItemTesting {

// Every later call of the function returns status (without touching the items) until cleared.
void setForcedStatus(SecItemFunction function, OSStatus status);
void clearForcedStatuses();
// How many times each function has been called since the last reset.
uint64_t callCount(SecItemFunction function);
void resetCallCounts();
// The keychain file of the current sandbox home.
std::string keychainFilePath();
// Removes every item (the file) of the current sandbox home.
void removeAllItems();

}  // namespace SecItemTesting
