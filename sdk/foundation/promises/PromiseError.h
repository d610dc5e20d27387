// The typed promise layer's own failures and their form as platform errors.
#pragma once

#include <optional>

#include "platform/foundation/Error.h"

enum class PromiseError { timedOut, validationFailure };

// The platform error of a failure: the promise library's domain, code 1 or 2, no user info.
Error promiseErrorAsError(PromiseError failure);
// The failure an error stands for, or nothing when it is an error of another domain or code.
std::optional<PromiseError> promiseErrorFromError(const Error& error);

inline bool operator==(const Error& error, PromiseError failure) { return promiseErrorFromError(error) == failure; }
