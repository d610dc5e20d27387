// A hash map keyed by text that is looked up by a string view, without making a string of the key:
// for tables read with constant keys on hot paths.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct StringKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

template <class T> using StringKeyedMap = std::unordered_map<std::string, T, StringKeyHash, std::equal_to<>>;
