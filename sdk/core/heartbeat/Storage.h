// A byte store for one heartbeat bundle, and what makes one for a heartbeat id.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"

enum class StorageError {
  readError,
  writeError,
};

class Storage {
 public:
  virtual ~Storage() = default;
  // The stored bytes; nullopt with *error readError when there are none to read.
  virtual std::optional<Data> read(StorageError* error = nullptr) = 0;
  // Stores the bytes (nothing: an empty store); false with *error writeError on failure.
  virtual bool write(const std::optional<Data>& data, StorageError* error = nullptr) = 0;
};

// A storage kind that can make its store for a heartbeat id.
template <class T>
concept StorageFactory = requires(const std::string& id) {
  { T::storage(id) } -> std::convertible_to<std::shared_ptr<Storage>>;
};
