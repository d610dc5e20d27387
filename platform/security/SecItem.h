// The platform keychain's item functions over a file of the sandbox that only the user can read:
// generic passwords keyed by service, account and access group, and key items by application tag
// and key type. Queries and attribute sets are dictionaries whose keys are the kSec... names below.
//
//   Value result;
//   OSStatus status = SecItemCopyMatching(Value::Dictionary{{kSecClass, kSecClassGenericPassword},
//       {kSecAttrService, "svc"}, {kSecAttrAccount, "key"}, {kSecReturnData, true},
//       {kSecMatchLimit, kSecMatchLimitOne}}, &result);       // errSecItemNotFound when absent
//
// Item values are never written to any log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;

// Item classes.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecClassKey = "keys";

// Attributes.
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrAccessGroup = "agrp";
inline constexpr const char* kSecAttrGeneric = "gena";
inline constexpr const char* kSecAttrAccessible = "pdmn";
inline constexpr const char* kSecAttrApplicationTag = "atag";
inline constexpr const char* kSecAttrKeyType = "type";
inline constexpr const char* kSecAttrKeyClass = "kcls";
inline constexpr const char* kSecAttrIsPermanent = "perm";
inline constexpr const char* kSecAttrKeyTypeRSA = "42";
inline constexpr const char* kSecAttrKeyClassPublic = "0";
inline constexpr const char* kSecAttrKeyClassPrivate = "1";

// Accessibility classes.
inline constexpr const char* kSecAttrAccessibleWhenUnlocked = "ak";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr const char* kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr const char* kSecAttrAccessibleAlwaysThisDeviceOnly = "dku";

// Values, results and search options.
inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecReturnAttributes = "r_Attributes";
inline constexpr const char* kSecReturnRef = "r_Ref";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecMatchLimitAll = "m_LimitAll";
inline constexpr const char* kSecUseDataProtectionKeychain = "nleg";

// Finds items matching every attribute the query names (an attribute the query leaves out matches
// any value). With kSecReturnData and limit one the result is the data; with kSecReturnAttributes
// a dictionary of attributes (the data too when both are asked); with limit all an array of those.
OSStatus SecItemCopyMatching(const Value::Dictionary& query, Value* result);
// Adds one item; errSecDuplicateItem when an item with the same primary key exists. The result, when
// asked, is as for SecItemCopyMatching.
OSStatus SecItemAdd(const Value::Dictionary& attributes, Value* result);
// Changes the given attributes (and data) of every matching item.
OSStatus SecItemUpdate(const Value::Dictionary& query, const Value::Dictionary& attributesToUpdate);
// Removes every matching item.
OSStatus SecItemDelete(const Value::Dictionary& query);
