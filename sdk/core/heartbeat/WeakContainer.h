// A weak reference held as a value, for registries that must not keep their objects alive.
#pragma once

#include <memory>

template <class T> struct WeakContainer { std::weak_ptr<T> object; };
