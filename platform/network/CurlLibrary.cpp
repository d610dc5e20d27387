// libcurl, loaded when the process first makes a request rather than at every start
// of the process: it brings along 26 libraries of its own (TLS, Kerberos, LDAP, SSH, IDN...), about
// half of what the process would map and relocate before main, at every launch whether it goes to
// the network or not. Each function the transfer code calls is defined here as a call into the
// library loaded on first use; one the code starts to call is added below.
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "platform/foundation/SharedLibrary.h"
#include "platform/network/CurlTransfer.h"
#include "platform/network/URLError.h"

namespace {
// The library's interface number has been 4 since 2006; a new one would change the header too.
const std::string kCurlLibrary = "libcurl.so.4";
}  // namespace

#define CURL_FORWARD(...) CORV_FORWARD_TO(kCurlLibrary, __VA_ARGS__)

// clang-format off
CURL_FORWARD(CURLcode, curl_global_init, (long a0), (a0))
CURL_FORWARD(CURL*, curl_easy_init, (), ())
CURL_FORWARD(CURLcode, curl_easy_perform, (CURL* a0), (a0))
CURL_FORWARD(void, curl_easy_cleanup, (CURL* a0), (a0))
CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode a0), (a0))
CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist* a0, const char* a1), (a0, a1))
CURL_FORWARD(void, curl_slist_free_all, (struct curl_slist* a0), (a0))
CURL_FORWARD(void, curl_free, (void* a0), (a0))
CURL_FORWARD(CURLM*, curl_multi_init, (), ())
CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM* a0, CURL* a1), (a0, a1))
CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM* a0, CURL* a1), (a0, a1))
CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM* a0, int* a1), (a0, a1))
CURL_FORWARD(CURLMcode, curl_multi_poll, (CURLM* a0, struct curl_waitfd* a1, unsigned int a2, int a3, int* a4), (a0, a1, a2, a3, a4))
CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM* a0, int* a1), (a0, a1))
CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM* a0), (a0))
// clang-format on

// The two variadic calls take one value after the option; its type follows from the option's
// number, as the library reads it: a long, a curl_off_t, or a pointer (to an object, a string, a
// function or a blob). The header fixes their signatures, with an enumeration before the values;
// its type is int-sized, so va_start over it is well defined, which clang cannot tell.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int));

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static auto* const real =
      reinterpret_cast<decltype(&curl_easy_setopt)>(SharedLibrary::symbol(kCurlLibrary, "curl_easy_setopt"));
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(curl, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = real(curl, option, va_arg(arguments, curl_off_t));
  } else {
    result = real(curl, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static auto* const real =
      reinterpret_cast<decltype(&curl_easy_getinfo)>(SharedLibrary::symbol(kCurlLibrary, "curl_easy_getinfo"));
  va_list arguments;
  va_start(arguments, info);
  CURLcode result = real(curl, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#undef CURL_FORWARD

// The platform's URL-loading error code for a library failure.
int64_t codeForCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kURLErrorCannotConnectToHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return kURLErrorNetworkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR: return kURLErrorSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL: return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_BAD_CONTENT_ENCODING: return kURLErrorCannotDecodeContentData;
    case CURLE_WEIRD_SERVER_REPLY: return kURLErrorBadServerResponse;
    case CURLE_WRITE_ERROR: return kURLErrorCannotWriteToFile;
    default: return kURLErrorUnknown;
  }
}
