/* Field tables of the upload request (BatchedLogRequest) and its answer (LogResponse) for the
 * protocol-buffer runtime: byte fields and repeated fields are owned heap buffers, every optional
 * scalar or sub-message has a presence flag. Release a filled or decoded message with pb_release. */
#pragma once

#include <pb.h>

#ifdef __cplusplus
extern "C" {
#endif

// Lays out two message trees for nanopb: a batch of log requests, which carry client information
// and events, and the backend's answer with a wait time and tier settings. A struct holds the
// values, and the field list of the same name gives nanopb their types and wire tags. The PB_BIND
// lines join the two into a descriptor. Code that fills a message must set the has_ flag along
// with the value, because the encoder skips an optional STATIC field whose flag is false, whatever
// it holds. Repeated fields need their pointer and count kept in step.
typedef struct _ztr_NetworkConnectionInfo {
  bool has_network_type;
  int32_t network_type;
  bool has_mobile_subtype;
  uint32_t mobile_subtype;
} ztr_NetworkConnectionInfo;

// Innermost level of the product chain. For product_id to reach the wire, has_product_context,
// has_privacy_context, has_request_context and has_product_id must all be true; one false flag
// drops everything below it.
typedef struct _ztr_RequestContext {
  bool has_product_id;
  int32_t product_id;
} ztr_RequestContext;

typedef struct _ztr_PrivacyContext {
  bool has_request_context;
  ztr_RequestContext request_context;
} ztr_PrivacyContext;

typedef struct _ztr_ProductContext {
  bool has_privacy_context;
  ztr_PrivacyContext privacy_context;
  bool has_product_id_origin;
  uint32_t product_id_origin;
} ztr_ProductContext;

// One event inside a log request. The encode function set in payload has to write the field's tag
// and length as well as its bytes. nanopb sizes a sub-message before writing it, so that function
// runs more than once per event and must produce the same bytes each time. pb_release does not
// free the callback's argument; whoever sets it keeps ownership.
typedef struct _ztr_LogEvent {
  bool has_event_time_ms;
  int64_t event_time_ms;
  // The event's bytes, streamed by a callback: an event (a crash report with its record files) can
  // be far larger than the runtime's 16-bit counted arrays.
  pb_callback_t payload;
  bool has_event_code;
  int32_t event_code;
  bool has_timezone_offset_seconds;
  // Signed offset, sent in zigzag form so that negative values stay short: -3600 becomes 7199 and
  // takes two bytes, where a plain INT64 would take ten.
  int64_t timezone_offset_seconds;
  bool has_event_uptime_ms;
  int64_t event_uptime_ms;
  bool has_network_connection_info;
  ztr_NetworkConnectionInfo network_connection_info;
  bool has_product_context;
  ztr_ProductContext product_context;
} ztr_LogEvent;

// These byte fields have no has_ flag: a null pointer means absent, while an allocated array of
// size 0 is sent as a present, empty field. pb_release frees the arrays, so they must come from
// the heap and must not be shared between two messages.
typedef struct _ztr_IosClientInfo {
  pb_bytes_array_t* os_major_version;
  pb_bytes_array_t* os_full_version;
  pb_bytes_array_t* application_build;
  pb_bytes_array_t* country;
  pb_bytes_array_t* model;
  pb_bytes_array_t* language_code;
  pb_bytes_array_t* application_bundle_id;
} ztr_IosClientInfo;

// The member names carry their wire tags, 1, 2, 3 and 7. As in ztr_IosClientInfo, a null pointer
// leaves the field out.
typedef struct _ztr_SecondaryClientInfo {
  pb_bytes_array_t* field_1;
  pb_bytes_array_t* field_2;
  pb_bytes_array_t* field_3;
  pb_bytes_array_t* field_7;
} ztr_SecondaryClientInfo;

typedef struct _ztr_ClientInfo {
  bool has_client_type;
  uint32_t client_type;
  bool has_ios_client_info;
  ztr_IosClientInfo ios_client_info;
  bool has_secondary_client_info;
  ztr_SecondaryClientInfo secondary_client_info;
} ztr_ClientInfo;

// The events sit in one heap array that pb_release frees after releasing what its elements own.
// New elements have to start zeroed, since a stray pointer or flag would be encoded and a stray
// pointer freed.
typedef struct _ztr_LogRequest {
  bool has_client_info;
  ztr_ClientInfo client_info;
  bool has_log_source;
  int32_t log_source;
  // Number of valid elements in log_event. With nanopb's default 16-bit pb_size_t the largest
  // count is 65535, and one more would wrap to 0, so check the size before assigning. A count of 0
  // writes no events.
  pb_size_t log_event_count;
  struct _ztr_LogEvent* log_event;
  bool has_request_time_ms;
  int64_t request_time_ms;
  bool has_request_uptime_ms;
  int64_t request_uptime_ms;
  bool has_qos_tier;
  uint32_t qos_tier;
} ztr_LogRequest;

// Root of the upload. Releasing it walks down through the requests to their events and client
// information, so nested messages need no release of their own.
typedef struct _ztr_BatchedLogRequest {
  pb_size_t log_request_count;
  struct _ztr_LogRequest* log_request;
} ztr_BatchedLogRequest;

typedef struct _ztr_QosTierConfiguration {
  bool has_qos_tier;
  uint32_t qos_tier;
  bool has_log_source;
  int32_t log_source;
} ztr_QosTierConfiguration;

// Part of the answer. Decoding allocates the configuration array, so even a caller that wants only
// the wait time has to release the whole response.
typedef struct _ztr_QosTiersOverride {
  pb_size_t qos_tier_configuration_count;
  struct _ztr_QosTierConfiguration* qos_tier_configuration;
  bool has_qos_tier_fingerprint;
  int64_t qos_tier_fingerprint;
} ztr_QosTiersOverride;

// The flag beside the wait time tells an answer without a wait from one that asks for a wait of 0
// ms.
typedef struct _ztr_LogResponse {
  bool has_next_request_wait_millis;
  int64_t next_request_wait_millis;
  bool has_qos_tier_config;
  ztr_QosTiersOverride qos_tier_config;
} ztr_LogResponse;

/* Field lists: (allocation, cardinality, type, name, tag). */
#define ztr_NetworkConnectionInfo_FIELDLIST(X, a) \
  X(a, STATIC, OPTIONAL, INT32, network_type, 1)  \
  X(a, STATIC, OPTIONAL, UINT32, mobile_subtype, 2)
// NULL here means the message has no callback fields to dispatch.
#define ztr_NetworkConnectionInfo_CALLBACK NULL
// NULL means there are no encoded default values, so a decode starts from zeros and cleared flags.
#define ztr_NetworkConnectionInfo_DEFAULT NULL

#define ztr_RequestContext_FIELDLIST(X, a) X(a, STATIC, OPTIONAL, INT32, product_id, 13)
#define ztr_RequestContext_CALLBACK NULL
#define ztr_RequestContext_DEFAULT NULL

#define ztr_PrivacyContext_FIELDLIST(X, a) X(a, STATIC, OPTIONAL, MESSAGE, request_context, 2)
#define ztr_PrivacyContext_CALLBACK NULL
#define ztr_PrivacyContext_DEFAULT NULL
// Names the struct behind a MESSAGE field; nanopb derives the sub-message's descriptor from it, so
// each MESSAGE entry needs such a line.
#define ztr_PrivacyContext_request_context_MSGTYPE ztr_RequestContext

#define ztr_ProductContext_FIELDLIST(X, a)             \
  X(a, STATIC, OPTIONAL, MESSAGE, privacy_context, 1) \
  X(a, STATIC, OPTIONAL, UINT32, product_id_origin, 2)
#define ztr_ProductContext_CALLBACK NULL
#define ztr_ProductContext_DEFAULT NULL
#define ztr_ProductContext_privacy_context_MSGTYPE ztr_PrivacyContext

// The last number is the wire tag and must stay as it is for the receiver to recognise the field;
// the C name is free to change together with the struct. The list is in ascending tag order, the
// order in which the encoder writes it. Tags up to 15 need a one-byte key, and 17, 23 and 33 need
// two.
#define ztr_LogEvent_FIELDLIST(X, a)                            \
  X(a, STATIC, OPTIONAL, INT64, event_time_ms, 1)               \
  X(a, CALLBACK, OPTIONAL, BYTES, payload, 6)                   \
  X(a, STATIC, OPTIONAL, INT32, event_code, 11)                 \
  X(a, STATIC, OPTIONAL, SINT64, timezone_offset_seconds, 15)   \
  X(a, STATIC, OPTIONAL, INT64, event_uptime_ms, 17)            \
  X(a, STATIC, OPTIONAL, MESSAGE, network_connection_info, 23)  \
  X(a, STATIC, OPTIONAL, MESSAGE, product_context, 33)
// Passes payload on to the function stored in its pb_callback_t. With NULL here the encoder would
// leave payload out without reporting an error.
#define ztr_LogEvent_CALLBACK pb_default_field_callback
#define ztr_LogEvent_DEFAULT NULL
#define ztr_LogEvent_network_connection_info_MSGTYPE ztr_NetworkConnectionInfo
#define ztr_LogEvent_product_context_MSGTYPE ztr_ProductContext

#define ztr_IosClientInfo_FIELDLIST(X, a)                   \
  X(a, POINTER, OPTIONAL, BYTES, os_major_version, 3)       \
  X(a, POINTER, OPTIONAL, BYTES, os_full_version, 4)        \
  X(a, POINTER, OPTIONAL, BYTES, application_build, 5)      \
  X(a, POINTER, OPTIONAL, BYTES, country, 6)                \
  X(a, POINTER, OPTIONAL, BYTES, model, 7)                  \
  X(a, POINTER, OPTIONAL, BYTES, language_code, 8)          \
  X(a, POINTER, OPTIONAL, BYTES, application_bundle_id, 11)
#define ztr_IosClientInfo_CALLBACK NULL
#define ztr_IosClientInfo_DEFAULT NULL

#define ztr_SecondaryClientInfo_FIELDLIST(X, a) \
  X(a, POINTER, OPTIONAL, BYTES, field_1, 1)    \
  X(a, POINTER, OPTIONAL, BYTES, field_2, 2)    \
  X(a, POINTER, OPTIONAL, BYTES, field_3, 3)    \
  X(a, POINTER, OPTIONAL, BYTES, field_7, 7)
#define ztr_SecondaryClientInfo_CALLBACK NULL
#define ztr_SecondaryClientInfo_DEFAULT NULL

#define ztr_ClientInfo_FIELDLIST(X, a)                        \
  X(a, STATIC, OPTIONAL, UINT32, client_type, 1)              \
  X(a, STATIC, OPTIONAL, MESSAGE, ios_client_info, 4)         \
  X(a, STATIC, OPTIONAL, MESSAGE, secondary_client_info, 13)
#define ztr_ClientInfo_CALLBACK NULL
#define ztr_ClientInfo_DEFAULT NULL
#define ztr_ClientInfo_ios_client_info_MSGTYPE ztr_IosClientInfo
#define ztr_ClientInfo_secondary_client_info_MSGTYPE ztr_SecondaryClientInfo

// For the repeated entry nanopb looks for a member called log_event_count, and for the optional
// ones a has_ member, so these prefixes and suffixes are part of the contract.
#define ztr_LogRequest_FIELDLIST(X, a)                  \
  X(a, STATIC, OPTIONAL, MESSAGE, client_info, 1)       \
  X(a, STATIC, OPTIONAL, INT32, log_source, 2)          \
  X(a, POINTER, REPEATED, MESSAGE, log_event, 3)        \
  X(a, STATIC, OPTIONAL, INT64, request_time_ms, 4)     \
  X(a, STATIC, OPTIONAL, INT64, request_uptime_ms, 8)   \
  X(a, STATIC, OPTIONAL, UINT32, qos_tier, 9)
#define ztr_LogRequest_CALLBACK NULL
#define ztr_LogRequest_DEFAULT NULL
#define ztr_LogRequest_client_info_MSGTYPE ztr_ClientInfo
#define ztr_LogRequest_log_event_MSGTYPE ztr_LogEvent

#define ztr_BatchedLogRequest_FIELDLIST(X, a) X(a, POINTER, REPEATED, MESSAGE, log_request, 1)
#define ztr_BatchedLogRequest_CALLBACK NULL
#define ztr_BatchedLogRequest_DEFAULT NULL
#define ztr_BatchedLogRequest_log_request_MSGTYPE ztr_LogRequest

#define ztr_QosTierConfiguration_FIELDLIST(X, a) \
  X(a, STATIC, OPTIONAL, UINT32, qos_tier, 2)    \
  X(a, STATIC, OPTIONAL, INT32, log_source, 3)
#define ztr_QosTierConfiguration_CALLBACK NULL
#define ztr_QosTierConfiguration_DEFAULT NULL

#define ztr_QosTiersOverride_FIELDLIST(X, a)                       \
  X(a, POINTER, REPEATED, MESSAGE, qos_tier_configuration, 1)      \
  X(a, STATIC, OPTIONAL, INT64, qos_tier_fingerprint, 2)
#define ztr_QosTiersOverride_CALLBACK NULL
#define ztr_QosTiersOverride_DEFAULT NULL
#define ztr_QosTiersOverride_qos_tier_configuration_MSGTYPE ztr_QosTierConfiguration

// The decoder skips tags that are not listed, such as 2, so an answer with additional fields still
// decodes.
#define ztr_LogResponse_FIELDLIST(X, a)                          \
  X(a, STATIC, OPTIONAL, INT64, next_request_wait_millis, 1)     \
  X(a, STATIC, OPTIONAL, MESSAGE, qos_tier_config, 3)
#define ztr_LogResponse_CALLBACK NULL
#define ztr_LogResponse_DEFAULT NULL
#define ztr_LogResponse_qos_tier_config_MSGTYPE ztr_QosTiersOverride

// Defined by the PB_BIND lines in the C source. The C linkage around them lets C++ callers link to
// the same symbols.
extern const pb_msgdesc_t ztr_NetworkConnectionInfo_msg;
extern const pb_msgdesc_t ztr_RequestContext_msg;
extern const pb_msgdesc_t ztr_PrivacyContext_msg;
extern const pb_msgdesc_t ztr_ProductContext_msg;
extern const pb_msgdesc_t ztr_LogEvent_msg;
extern const pb_msgdesc_t ztr_IosClientInfo_msg;
extern const pb_msgdesc_t ztr_SecondaryClientInfo_msg;
extern const pb_msgdesc_t ztr_ClientInfo_msg;
extern const pb_msgdesc_t ztr_LogRequest_msg;
extern const pb_msgdesc_t ztr_BatchedLogRequest_msg;
extern const pb_msgdesc_t ztr_QosTierConfiguration_msg;
extern const pb_msgdesc_t ztr_QosTiersOverride_msg;
extern const pb_msgdesc_t ztr_LogResponse_msg;

#ifdef __cplusplus
}
#endif
