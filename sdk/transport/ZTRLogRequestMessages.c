/* Descriptors of the upload request and response messages. */
#include "sdk/transport/ZTRLogRequestMessages.h"

#if PB_PROTO_HEADER_VERSION != 40
#error The protocol-buffer runtime does not match these field tables.
#endif

/* Expands the field lists of the header into the nanopb descriptors that encoding, decoding and
   releasing walk at run time. AUTO lets a field's type choose the size of its descriptor entry,
   whereas ztr_LogEvent asks for two words per field. A member renamed in a struct must be renamed
   in its list, or the expansion fails to compile. */
PB_BIND(ztr_NetworkConnectionInfo, ztr_NetworkConnectionInfo, AUTO)
PB_BIND(ztr_RequestContext, ztr_RequestContext, AUTO)
PB_BIND(ztr_PrivacyContext, ztr_PrivacyContext, AUTO)
PB_BIND(ztr_ProductContext, ztr_ProductContext, AUTO)
PB_BIND(ztr_LogEvent, ztr_LogEvent, 2)
PB_BIND(ztr_IosClientInfo, ztr_IosClientInfo, AUTO)
PB_BIND(ztr_SecondaryClientInfo, ztr_SecondaryClientInfo, AUTO)
PB_BIND(ztr_ClientInfo, ztr_ClientInfo, AUTO)
PB_BIND(ztr_LogRequest, ztr_LogRequest, AUTO)
PB_BIND(ztr_BatchedLogRequest, ztr_BatchedLogRequest, AUTO)
PB_BIND(ztr_QosTierConfiguration, ztr_QosTierConfiguration, AUTO)
PB_BIND(ztr_QosTiersOverride, ztr_QosTiersOverride, AUTO)
PB_BIND(ztr_LogResponse, ztr_LogResponse, AUTO)
