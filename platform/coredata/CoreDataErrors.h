// Error codes and user-info keys of the object store, with the platform's values.
#pragma once

#include <cstdint>

inline constexpr int64_t NSManagedObjectValidationError = 1550;
inline constexpr int64_t NSValidationMultipleErrorsError = 1560;
inline constexpr int64_t NSValidationMissingMandatoryPropertyError = 1570;
inline constexpr int64_t NSPersistentStoreInvalidTypeError = 134000;
inline constexpr int64_t NSPersistentStoreSaveError = 134030;
inline constexpr int64_t NSCoreDataError = 134060;
inline constexpr int64_t NSPersistentStoreOperationError = 134070;
inline constexpr int64_t NSPersistentStoreOpenError = 134080;
inline constexpr int64_t NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr int64_t NSMigrationError = 134110;
inline constexpr int64_t NSSQLiteError = 134180;

inline constexpr const char* NSDetailedErrorsKey = "NSDetailedErrors";
inline constexpr const char* NSValidationKeyErrorKey = "NSValidationErrorKey";
inline constexpr const char* NSValidationValueErrorKey = "NSValidationErrorValue";
inline constexpr const char* NSValidationObjectErrorKey = "NSValidationErrorObject";
inline constexpr const char* NSSQLiteErrorDomain = "NSSQLiteErrorDomain";
