// Field tables of the crash report message.
#include "sdk/crash/reports/rodovadiruz_report.pb.h"

PB_BIND(zoderi_rodovadiruz_Report, zoderi_rodovadiruz_Report, AUTO)
PB_BIND(zoderi_rodovadiruz_FilesPayload, zoderi_rodovadiruz_FilesPayload, AUTO)
PB_BIND(zoderi_rodovadiruz_FilesPayload_File, zoderi_rodovadiruz_FilesPayload_File, AUTO)
