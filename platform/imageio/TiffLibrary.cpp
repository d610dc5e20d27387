// libtiff, loaded when a TIFF image is first read or written rather than at every start of the
// process: it brings along six codec libraries (WebP, LZMA, Zstandard, LERC, JBIG, libdeflate) that
// a process listing or saving JPEG photos never calls. Each function the image code calls is defined
// here as a call into the library loaded on first use; one the code starts to call is added below.
#include <cstdarg>
#include <string>
#include <tiffio.h>

#include "platform/foundation/SharedLibrary.h"

#if !TIFFLIB_AT_LEAST(4, 5, 0)
#error "libtiff before 4.5 has another interface number"
#endif

namespace {
const std::string kTiffLibrary = "libtiff.so.6";
}  // namespace

#define TIFF_FORWARD(...) CORV_FORWARD_TO(kTiffLibrary, __VA_ARGS__)

// clang-format off
TIFF_FORWARD(TIFF*, TIFFClientOpen, (const char* a0, const char* a1, thandle_t a2, TIFFReadWriteProc a3, TIFFReadWriteProc a4, TIFFSeekProc a5, TIFFCloseProc a6, TIFFSizeProc a7, TIFFMapFileProc a8, TIFFUnmapFileProc a9), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
TIFF_FORWARD(void, TIFFClose, (TIFF* a0), (a0))
TIFF_FORWARD(TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler a0), (a0))
TIFF_FORWARD(TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler a0), (a0))
TIFF_FORWARD(int, TIFFIsCODECConfigured, (uint16_t a0), (a0))
TIFF_FORWARD(uint32_t, TIFFDefaultStripSize, (TIFF* a0, uint32_t a1), (a0, a1))
TIFF_FORWARD(int, TIFFWriteScanline, (TIFF* a0, void* a1, uint32_t a2, uint16_t a3), (a0, a1, a2, a3))
TIFF_FORWARD(int, TIFFWriteDirectory, (TIFF* a0), (a0))
TIFF_FORWARD(int, TIFFReadRGBAImageOriented, (TIFF* a0, uint32_t a1, uint32_t a2, uint32_t* a3, int a4, int a5), (a0, a1, a2, a3, a4, a5))
TIFF_FORWARD(int, TIFFVGetField, (TIFF* a0, uint32_t a1, va_list a2), (a0, a1, a2))
TIFF_FORWARD(int, TIFFVSetField, (TIFF* a0, uint32_t a1, va_list a2), (a0, a1, a2))
// clang-format on

// The variadic calls hand their values on through the library's own va_list forms.
#define TIFF_FORWARD_VARIADIC(name, vname)                                                                             \
  extern "C" int name(TIFF* tiff, uint32_t tag, ...) {                                                                 \
    va_list arguments;                                                                                                 \
    va_start(arguments, tag);                                                                                          \
    int result = vname(tiff, tag, arguments);                                                                          \
    va_end(arguments);                                                                                                 \
    return result;                                                                                                     \
  }

TIFF_FORWARD_VARIADIC(TIFFGetField, TIFFVGetField)
TIFF_FORWARD_VARIADIC(TIFFSetField, TIFFVSetField)

#undef TIFF_FORWARD_VARIADIC
#undef TIFF_FORWARD
