// libplist, loaded when the process first writes an XML property list rather than at every start:
// both forms are read, and the binary form written, by code of our own, so a start that reads its
// bundle's lists and its preferences never calls the library. Each function the property-list code
// calls is defined here as a call into the library loaded on first use; one the code starts to call
// is added below.
#include <plist/plist.h>

#include <string>

#include "platform/foundation/SharedLibrary.h"

namespace {
const std::string kPlistLibrary = "libplist-2.0.so.3";
}  // namespace

#define PLIST_FORWARD(...) CORV_FORWARD_TO(kPlistLibrary, __VA_ARGS__)

// clang-format off
PLIST_FORWARD(plist_t, plist_new_dict, (void), ())
PLIST_FORWARD(plist_t, plist_new_array, (void), ())
PLIST_FORWARD(plist_t, plist_new_string, (const char* val), (val))
PLIST_FORWARD(plist_t, plist_new_bool, (uint8_t val), (val))
PLIST_FORWARD(plist_t, plist_new_uint, (uint64_t val), (val))
PLIST_FORWARD(plist_t, plist_new_real, (double val), (val))
PLIST_FORWARD(plist_t, plist_new_data, (const char* val, uint64_t length), (val, length))
PLIST_FORWARD(plist_t, plist_new_date, (int32_t sec, int32_t usec), (sec, usec))
PLIST_FORWARD(void, plist_free, (plist_t plist), (plist))
PLIST_FORWARD(void, plist_array_append_item, (plist_t node, plist_t item), (node, item))
PLIST_FORWARD(void, plist_dict_set_item, (plist_t node, const char* key, plist_t item), (node, key, item))
PLIST_FORWARD(void, plist_to_xml, (plist_t plist, char** plist_xml, uint32_t* length), (plist, plist_xml, length))
PLIST_FORWARD(void, plist_to_xml_free, (char* plist_xml), (plist_xml))
PLIST_FORWARD(void, plist_from_xml, (const char* plist_xml, uint32_t length, plist_t* plist), (plist_xml, length, plist))
// clang-format on

#undef PLIST_FORWARD
