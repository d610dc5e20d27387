// The transport's platform services: its root directory, archiving functions, device model and
// the reachability-flag tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr const char* kZTREventsRootDirectoryName = "zoderi-sdks-events";

// "<caches>/zoderi-sdks-events" of the current sandbox home, created (errors ignored) on every call.
std::string ZTREventsRootURL();
// The device's hardware model ("Unknown" when it cannot be read).
std::string ZTRHardwareModel();

// Archives object (a Value::object of a registered class) with secure coding; with a non-empty
// path also writes it atomically (parent folders made). The data is returned when archiving worked.
std::optional<Data> ZTRArchiveObject(const Value& object, const std::string& path, Error* error = nullptr);
// Reads the file and unarchives one object of className; null when unreadable or refused.
Value ZTRUnarchiveObjectAtPath(const std::string& className, const std::string& path, Error* error = nullptr);
// Writes data atomically to path, parent folders made; false for an empty path or a failure. Durable
// unless the caller says otherwise: an event's file is written without a sync (a new one owes the
// disk nothing, one that replaced a file is synced at the end of the process: PendingFileSyncs.h),
// since a file that a power cut left empty or cut short is read as no event and removed, as any
// unreadable event file is, and a missing one was never stored.
bool ZTRWriteArchiveData(const Data& data, const std::string& path, Error* error = nullptr, bool durable = true);
// An atomic write that survives a power loss once it returned true: the file is synced before
// the rename (FileManager) and its folder after it, so the new name itself is on disk.
bool ZTRWriteDataDurably(const Data& data, const std::string& path, Error* error = nullptr);
// One entry met by ZTRRemoveHiddenFilesMeasuringTheRest: its folder's path relative to the walked
// root ("" for the root itself) and its name, both valid during the visit only.
struct ZTRWalkEntry {
  std::string_view folder;
  std::string_view name;
  bool isDirectory = false;
  // A hidden name (the entry's own or a folder's above it) leads to it.
  bool hidden = false;
};
// Removes the hidden files (temporary files of atomic writes cut short by a kill) below folder, a
// folder below root, and returns the size of the regular files below root that no hidden name
// leads to (what ZTRDirectorySizeTracker counts), all in one walk of root. visit, when given, sees
// every entry of the walk. The walk reads each folder's listing once and asks for the size of
// regular files only (the listing tells a folder from a file): a start pays one size query per
// stored file and nothing else per file.
uint64_t ZTRRemoveHiddenFilesMeasuringTheRest(const std::string& root, const std::string& folder,
                                              const std::function<void(const ZTRWalkEntry&)>& visit = {});

// Of the reachable (2) and connection-required (4) bits, exactly the reachable one is set.
bool ZTRIsReachable(uint32_t flags);
// The cellular bit (0x40000) is set.
bool ZTRIsCellular(uint32_t flags);
