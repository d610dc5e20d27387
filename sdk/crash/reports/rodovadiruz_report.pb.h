// Field tables of the crash report message (zoderi.rodovadiruz.Report and its file payload), in
// the layout the protocol-buffer generator gives them.
#pragma once

#include <pb.h>

// Describes the crash report as nanopb messages: the structs hold the values, the FIELDLIST macros
// tie each struct member to a tag and a wire type, and the descriptors declared at the end let
// nanopb walk a struct through those ties. A Report embeds one FilesPayload, which points to an
// array of File entries, so a whole report is reached from one Report value. A member, its
// FIELDLIST row and its place in the positional initialiser must change together.
typedef struct _zoderi_rodovadiruz_FilesPayload_File {
  pb_bytes_array_t* filename;
  pb_bytes_array_t* contents;
} zoderi_rodovadiruz_FilesPayload_File;

typedef struct _zoderi_rodovadiruz_FilesPayload {
  // Element count of files. nanopb reads the count and the pointer together, so 0 goes with NULL.
  pb_size_t files_count;
  struct _zoderi_rodovadiruz_FilesPayload_File* files;
} zoderi_rodovadiruz_FilesPayload;

// These numbers go on the wire, so the gap between 2 and 5 has to stay.
typedef enum _zoderi_rodovadiruz_Platforms {
  zoderi_rodovadiruz_Platforms_UNKNOWN_PLATFORM = 0,
  zoderi_rodovadiruz_Platforms_IOS = 1,
  zoderi_rodovadiruz_Platforms_TVOS = 2,
  zoderi_rodovadiruz_Platforms_MAC_OS_X = 5,
} zoderi_rodovadiruz_Platforms;

typedef struct _zoderi_rodovadiruz_Report {
  pb_bytes_array_t* sdk_version;
  pb_bytes_array_t* zud_app_id;
  zoderi_rodovadiruz_Platforms platform;
  pb_bytes_array_t* installation_uuid;
  pb_bytes_array_t* build_version;
  pb_bytes_array_t* display_version;
  zoderi_rodovadiruz_FilesPayload apple_payload;
  pb_bytes_array_t* zodevozo_installation_id;
  pb_bytes_array_t* app_quality_session_id;
  pb_bytes_array_t* zodevozo_authentication_token;
} zoderi_rodovadiruz_Report;

#define zoderi_rodovadiruz_Report_init_default \
  {NULL, NULL, zoderi_rodovadiruz_Platforms_UNKNOWN_PLATFORM, NULL, NULL, NULL, {0, NULL}, NULL, NULL, NULL}

// The last column is the wire tag, which must not be renumbered or reused. POINTER rows match the
// pb_bytes_array_t* members, where NULL means absent; STATIC rows are stored inside the struct
// itself.
#define zoderi_rodovadiruz_Report_FIELDLIST(X, a)                  \
  X(a, POINTER, SINGULAR, BYTES, sdk_version, 1)                   \
  X(a, POINTER, SINGULAR, BYTES, zud_app_id, 3)                    \
  X(a, STATIC, SINGULAR, UENUM, platform, 4)                       \
  X(a, POINTER, SINGULAR, BYTES, installation_uuid, 5)             \
  X(a, POINTER, SINGULAR, BYTES, build_version, 6)                 \
  X(a, POINTER, SINGULAR, BYTES, display_version, 7)               \
  X(a, STATIC, SINGULAR, MESSAGE, apple_payload, 10)               \
  X(a, POINTER, SINGULAR, BYTES, zodevozo_installation_id, 16)     \
  X(a, POINTER, SINGULAR, BYTES, app_quality_session_id, 17)       \
  X(a, POINTER, SINGULAR, BYTES, zodevozo_authentication_token, 19)
// No field is encoded through a callback, and none has a default other than zero.
#define zoderi_rodovadiruz_Report_CALLBACK NULL
#define zoderi_rodovadiruz_Report_DEFAULT NULL
// nanopb builds the submessage's descriptor name from this type name, so it must match the
// member's struct.
#define zoderi_rodovadiruz_Report_apple_payload_MSGTYPE zoderi_rodovadiruz_FilesPayload

#define zoderi_rodovadiruz_FilesPayload_FIELDLIST(X, a) X(a, POINTER, REPEATED, MESSAGE, files, 1)
#define zoderi_rodovadiruz_FilesPayload_CALLBACK NULL
#define zoderi_rodovadiruz_FilesPayload_DEFAULT NULL
#define zoderi_rodovadiruz_FilesPayload_files_MSGTYPE zoderi_rodovadiruz_FilesPayload_File

#define zoderi_rodovadiruz_FilesPayload_File_FIELDLIST(X, a) \
  X(a, POINTER, SINGULAR, BYTES, filename, 1)                \
  X(a, POINTER, SINGULAR, BYTES, contents, 2)
#define zoderi_rodovadiruz_FilesPayload_File_CALLBACK NULL
#define zoderi_rodovadiruz_FilesPayload_File_DEFAULT NULL

extern const pb_msgdesc_t zoderi_rodovadiruz_Report_msg;
extern const pb_msgdesc_t zoderi_rodovadiruz_FilesPayload_msg;
extern const pb_msgdesc_t zoderi_rodovadiruz_FilesPayload_File_msg;

#define zoderi_rodovadiruz_Report_fields &zoderi_rodovadiruz_Report_msg
#define zoderi_rodovadiruz_FilesPayload_fields &zoderi_rodovadiruz_FilesPayload_msg
#define zoderi_rodovadiruz_FilesPayload_File_fields &zoderi_rodovadiruz_FilesPayload_File_msg
