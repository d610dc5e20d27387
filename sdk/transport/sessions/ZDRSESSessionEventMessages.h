/* Field tables of the session-start event message for the protocol-buffer runtime. Every field
 * is a singular field without presence flag: numbers are written when not zero, byte strings
 * whenever their pointer is set (also when empty), sub-messages when any of their fields is. */
#pragma once

#include <pb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Describes a session-start event twice: as C structs that hold the values and as X-macro field
   lists from which nanopb builds the descriptors it encodes and decodes by. SessionEvent is the
   root and embeds SessionData and ApplicationInfo by value, which in turn embed their own
   sub-messages. Byte strings alone live outside the structs, behind pointers. A struct, its field
   list, its MSGTYPE macros and its descriptor must change together, because the macros find
   members by name and the wire knows them only by tag. */
typedef enum _zodevozo_appquality_sessions_EventType {
  zodevozo_appquality_sessions_EventType_UNKNOWN = 0,
  zodevozo_appquality_sessions_EventType_SESSION_START = 1
} zodevozo_appquality_sessions_EventType;

/* The sessions component picks 2 for a subscriber that collects data and 3 for one that does not.
   UNKNOWN is 0 and so is not written, which makes a state nobody filled in look the same as an
   explicit UNKNOWN. */
typedef enum _zodevozo_appquality_sessions_DataCollectionState {
  zodevozo_appquality_sessions_DataCollectionState_UNKNOWN = 0,
  zodevozo_appquality_sessions_DataCollectionState_SDK_NOT_INSTALLED = 1,
  zodevozo_appquality_sessions_DataCollectionState_ENABLED = 2,
  zodevozo_appquality_sessions_DataCollectionState_DISABLED = 3,
  zodevozo_appquality_sessions_DataCollectionState_DISABLED_REMOTE = 4,
  zodevozo_appquality_sessions_DataCollectionState_SAMPLED = 5
} zodevozo_appquality_sessions_DataCollectionState;

/* The values are wire numbers, so existing ones must keep their meaning; a new environment takes
   the next free number. */
typedef enum _zodevozo_appquality_sessions_LogEnvironment {
  zodevozo_appquality_sessions_LogEnvironment_UNKNOWN = 0,
  zodevozo_appquality_sessions_LogEnvironment_CANARY = 1,
  zodevozo_appquality_sessions_LogEnvironment_STAGING = 2,
  zodevozo_appquality_sessions_LogEnvironment_PROD = 3
} zodevozo_appquality_sessions_LogEnvironment;

/* Two members stand for no definite system, but they differ on the wire: UNKNOWN_OSNAME is 0 and
   is left out, while UNSPECIFIED is 8 and is written. */
typedef enum _zodevozo_appquality_sessions_OsName {
  zodevozo_appquality_sessions_OsName_UNKNOWN_OSNAME = 0,
  zodevozo_appquality_sessions_OsName_MACOS = 1,
  zodevozo_appquality_sessions_OsName_MACCATALYST = 2,
  zodevozo_appquality_sessions_OsName_IOS_ON_MAC = 3,
  zodevozo_appquality_sessions_OsName_IOS = 4,
  zodevozo_appquality_sessions_OsName_TVOS = 5,
  zodevozo_appquality_sessions_OsName_WATCHOS = 6,
  zodevozo_appquality_sessions_OsName_IPADOS = 7,
  zodevozo_appquality_sessions_OsName_UNSPECIFIED = 8
} zodevozo_appquality_sessions_OsName;

/* With both numbers at 0 the whole message is left out of its parent; network_type 1 with
   mobile_subtype 0 writes the message with tag 1 alone. */
typedef struct _zodevozo_appquality_sessions_NetworkConnectionInfo {
  uint32_t network_type;
  uint32_t mobile_subtype;
} zodevozo_appquality_sessions_NetworkConnectionInfo;

/* The three pointers start as null in a zeroed struct and are then skipped by the encoder. The
   network info is embedded, so it needs no allocation and no null check. */
typedef struct _zodevozo_appquality_sessions_AppleApplicationInfo {
  pb_bytes_array_t* bundle_short_version;
  zodevozo_appquality_sessions_NetworkConnectionInfo network_connection_info;
  zodevozo_appquality_sessions_OsName os_name;
  pb_bytes_array_t* tag5_text;
  pb_bytes_array_t* app_build_version;
} zodevozo_appquality_sessions_AppleApplicationInfo;

typedef struct _zodevozo_appquality_sessions_AlternatePlatformInfo {
  pb_bytes_array_t* field_1;
  pb_bytes_array_t* field_3;
} zodevozo_appquality_sessions_AlternatePlatformInfo;

/* A plain struct copy shares the byte arrays with the original, so just one of the copies may be
   released. */
typedef struct _zodevozo_appquality_sessions_ApplicationInfo {
  pb_bytes_array_t* app_id;
  pb_bytes_array_t* device_model;
  pb_bytes_array_t* development_platform_name;
  pb_bytes_array_t* development_platform_version;
  /* Holds the tag of the union member in use: 5 for alternate_platform_info, 6 for apple_app_info.
     Set it together with the member, since the encoder goes by this tag and not by the union's
     contents; with 0 neither member is written. */
  pb_size_t which_platform_info;
  /* Both members share the same storage. Writing one overwrites the pointers of the other, so
     release the old member's byte arrays before changing over. */
  union {
    zodevozo_appquality_sessions_AlternatePlatformInfo alternate_platform_info;
    zodevozo_appquality_sessions_AppleApplicationInfo apple_app_info;
  } platform_info;
  pb_bytes_array_t* session_sdk_version;
  zodevozo_appquality_sessions_LogEnvironment log_environment;
  pb_bytes_array_t* os_version;
} zodevozo_appquality_sessions_ApplicationInfo;

/* A sampling rate of 0.0 is a zero number and is not written; a reader gets 0 back for the absent
   field, so the value itself survives. */
typedef struct _zodevozo_appquality_sessions_DataCollectionStatus {
  zodevozo_appquality_sessions_DataCollectionState performance;
  zodevozo_appquality_sessions_DataCollectionState rodovadiruz;
  double session_sampling_rate;
} zodevozo_appquality_sessions_DataCollectionStatus;

/* Zeroing the struct before filling it matters, because any pointer left with garbage counts as
   set and would be followed by the encoder. */
typedef struct _zodevozo_appquality_sessions_SessionData {
  pb_bytes_array_t* session_id;
  pb_bytes_array_t* zodevozo_installation_id;
  int64_t event_timestamp_us;
  zodevozo_appquality_sessions_DataCollectionStatus data_collection_status;
  pb_bytes_array_t* first_session_id;
  /* An index of 0 leaves the field off the wire and decodes to 0 again. As an INT32 varint, a
     negative index would take ten bytes. */
  int32_t session_index;
  pb_bytes_array_t* zodevozo_authentication_token;
} zodevozo_appquality_sessions_SessionData;

/* The struct to zero, fill and pass to the encoder together with the SessionEvent_fields macro;
   releasing it through the same descriptor also reaches the byte arrays of the embedded messages. */
typedef struct _zodevozo_appquality_sessions_SessionEvent {
  zodevozo_appquality_sessions_EventType event_type;
  zodevozo_appquality_sessions_SessionData session_data;
  zodevozo_appquality_sessions_ApplicationInfo application_info;
} zodevozo_appquality_sessions_SessionEvent;

/* Each X entry gives storage, repetition rule, wire type, member name and tag. STATIC means the
   value sits in the struct itself, so the member's C type must fit the wire type named here. */
#define zodevozo_appquality_sessions_NetworkConnectionInfo_FIELDLIST(X, a) \
  X(a, STATIC, SINGULAR, UINT32, network_type, 1)                         \
  X(a, STATIC, SINGULAR, UINT32, mobile_subtype, 2)
/* NULL for CALLBACK says that the message has no callback fields, and NULL for DEFAULT that its
   fields start from zero. The same holds for the other messages below. */
#define zodevozo_appquality_sessions_NetworkConnectionInfo_CALLBACK NULL
#define zodevozo_appquality_sessions_NetworkConnectionInfo_DEFAULT NULL

/* Tag 2 is not used here: the tags go from 1 to 3. Members and tags need not be numbered alike,
   but entries stay in ascending tag order, which is also the order of encoding. */
#define zodevozo_appquality_sessions_AppleApplicationInfo_FIELDLIST(X, a) \
  X(a, POINTER, SINGULAR, BYTES, bundle_short_version, 1)                \
  X(a, STATIC, SINGULAR, MESSAGE, network_connection_info, 3)            \
  X(a, STATIC, SINGULAR, UENUM, os_name, 4)                              \
  X(a, POINTER, SINGULAR, BYTES, tag5_text, 5)                           \
  X(a, POINTER, SINGULAR, BYTES, app_build_version, 6)
#define zodevozo_appquality_sessions_AppleApplicationInfo_CALLBACK NULL
#define zodevozo_appquality_sessions_AppleApplicationInfo_DEFAULT NULL
/* nanopb pastes message name, field name and _MSGTYPE together to find the sub-message's type, and
   from that its _msg descriptor. Renaming the field without this macro breaks the build of the
   descriptor. */
#define zodevozo_appquality_sessions_AppleApplicationInfo_network_connection_info_MSGTYPE \
  zodevozo_appquality_sessions_NetworkConnectionInfo

#define zodevozo_appquality_sessions_AlternatePlatformInfo_FIELDLIST(X, a) \
  X(a, POINTER, SINGULAR, BYTES, field_1, 1)                              \
  X(a, POINTER, SINGULAR, BYTES, field_3, 3)
#define zodevozo_appquality_sessions_AlternatePlatformInfo_CALLBACK NULL
#define zodevozo_appquality_sessions_AlternatePlatformInfo_DEFAULT NULL

/* The two ONEOF entries name the union, the member and the full path to it. Both use the one
   which_platform_info member, so a decoded message keeps whichever of tags 5 and 6 came last. */
#define zodevozo_appquality_sessions_ApplicationInfo_FIELDLIST(X, a)                                              \
  X(a, POINTER, SINGULAR, BYTES, app_id, 1)                                                                      \
  X(a, POINTER, SINGULAR, BYTES, device_model, 2)                                                                \
  X(a, POINTER, SINGULAR, BYTES, development_platform_name, 3)                                                   \
  X(a, POINTER, SINGULAR, BYTES, development_platform_version, 4)                                                \
  X(a, STATIC, ONEOF, MESSAGE, (platform_info, alternate_platform_info, platform_info.alternate_platform_info), 5) \
  X(a, STATIC, ONEOF, MESSAGE, (platform_info, apple_app_info, platform_info.apple_app_info), 6)                  \
  X(a, POINTER, SINGULAR, BYTES, session_sdk_version, 7)                                                         \
  X(a, STATIC, SINGULAR, UENUM, log_environment, 8)                                                              \
  X(a, POINTER, SINGULAR, BYTES, os_version, 9)
#define zodevozo_appquality_sessions_ApplicationInfo_CALLBACK NULL
#define zodevozo_appquality_sessions_ApplicationInfo_DEFAULT NULL
/* For a member of a oneof the pasted name also contains the union's name, hence platform_info
   before the member name. */
#define zodevozo_appquality_sessions_ApplicationInfo_platform_info_alternate_platform_info_MSGTYPE \
  zodevozo_appquality_sessions_AlternatePlatformInfo
#define zodevozo_appquality_sessions_ApplicationInfo_platform_info_apple_app_info_MSGTYPE \
  zodevozo_appquality_sessions_AppleApplicationInfo

#define zodevozo_appquality_sessions_DataCollectionStatus_FIELDLIST(X, a) \
  X(a, STATIC, SINGULAR, UENUM, performance, 1)                          \
  X(a, STATIC, SINGULAR, UENUM, rodovadiruz, 2)                          \
  X(a, STATIC, SINGULAR, DOUBLE, session_sampling_rate, 3)
#define zodevozo_appquality_sessions_DataCollectionStatus_CALLBACK NULL
#define zodevozo_appquality_sessions_DataCollectionStatus_DEFAULT NULL

/* Tags 2 and 5 are skipped. The 64-bit timestamp needs a protobuf runtime built with 64-bit
   support. */
#define zodevozo_appquality_sessions_SessionData_FIELDLIST(X, a)     \
  X(a, POINTER, SINGULAR, BYTES, session_id, 1)                     \
  X(a, POINTER, SINGULAR, BYTES, zodevozo_installation_id, 3)       \
  X(a, STATIC, SINGULAR, INT64, event_timestamp_us, 4)              \
  X(a, STATIC, SINGULAR, MESSAGE, data_collection_status, 6)        \
  X(a, POINTER, SINGULAR, BYTES, first_session_id, 7)               \
  X(a, STATIC, SINGULAR, INT32, session_index, 8)                   \
  X(a, POINTER, SINGULAR, BYTES, zodevozo_authentication_token, 9)
#define zodevozo_appquality_sessions_SessionData_CALLBACK NULL
#define zodevozo_appquality_sessions_SessionData_DEFAULT NULL
#define zodevozo_appquality_sessions_SessionData_data_collection_status_MSGTYPE \
  zodevozo_appquality_sessions_DataCollectionStatus

#define zodevozo_appquality_sessions_SessionEvent_FIELDLIST(X, a) \
  X(a, STATIC, SINGULAR, UENUM, event_type, 1)                   \
  X(a, STATIC, SINGULAR, MESSAGE, session_data, 2)               \
  X(a, STATIC, SINGULAR, MESSAGE, application_info, 3)
#define zodevozo_appquality_sessions_SessionEvent_CALLBACK NULL
#define zodevozo_appquality_sessions_SessionEvent_DEFAULT NULL
#define zodevozo_appquality_sessions_SessionEvent_session_data_MSGTYPE zodevozo_appquality_sessions_SessionData
#define zodevozo_appquality_sessions_SessionEvent_application_info_MSGTYPE zodevozo_appquality_sessions_ApplicationInfo

/* These are declarations; PB_BIND defines such a descriptor from the matching FIELDLIST, and each
   needs exactly one definition in the program. */
extern const pb_msgdesc_t zodevozo_appquality_sessions_NetworkConnectionInfo_msg;
extern const pb_msgdesc_t zodevozo_appquality_sessions_AppleApplicationInfo_msg;
extern const pb_msgdesc_t zodevozo_appquality_sessions_AlternatePlatformInfo_msg;
extern const pb_msgdesc_t zodevozo_appquality_sessions_ApplicationInfo_msg;
extern const pb_msgdesc_t zodevozo_appquality_sessions_DataCollectionStatus_msg;
extern const pb_msgdesc_t zodevozo_appquality_sessions_SessionData_msg;
extern const pb_msgdesc_t zodevozo_appquality_sessions_SessionEvent_msg;

/* Gives the descriptor's address in the form that pb_encode and pb_decode take. The root alone has
   this macro here, as the nested messages are reached through their MSGTYPE entries. */
#define zodevozo_appquality_sessions_SessionEvent_fields &zodevozo_appquality_sessions_SessionEvent_msg

#ifdef __cplusplus
}
#endif
