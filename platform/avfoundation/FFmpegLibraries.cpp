// FFmpeg's libraries, loaded when a movie is first read or written rather than at every start of the
// process (they bring along a hundred libraries of their own). Each function the movie code calls is
// defined here as a call into the library loaded on first use; one the code starts to call is added
// to the lists below.
#include "platform/foundation/SharedLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

// Builds the versioned file names of three FFmpeg libraries and lists, library by library, the
// functions forwarded to them. An entry gives the return type, the name, the parameter list and
// the arguments to pass on. The movie code goes on calling these functions by their usual names
// and needs no loading step of its own. The major version comes from the headers this is compiled
// with, so the library asked for matches the structure layouts the movie code reads directly. With
// a major version of 60, the first name becomes libavformat.so.60.
#define CORV_LIBRARY_NAME(name, major) name ".so." AV_STRINGIFY(major)
// The parentheses around an entry's parameters and arguments keep their commas together, so each
// list travels as one macro argument; a function without parameters passes two empty pairs. Inline
// helpers from the headers, such as av_q2d, need no entry.
#define FORMAT(...) CORV_FORWARD_TO(CORV_LIBRARY_NAME("libavformat", LIBAVFORMAT_VERSION_MAJOR), __VA_ARGS__)
// An entry belongs under the library that exports the function, which its prefix does not always
// tell: the av_packet functions live in libavcodec, while av_codec_get_id lives in libavformat.
#define CODEC(...) CORV_FORWARD_TO(CORV_LIBRARY_NAME("libavcodec", LIBAVCODEC_VERSION_MAJOR), __VA_ARGS__)
// These short macro names are undefined after the lists, so they mean nothing beyond them.
#define UTIL(...) CORV_FORWARD_TO(CORV_LIBRARY_NAME("libavutil", LIBAVUTIL_VERSION_MAJOR), __VA_ARGS__)

// clang-format off
FORMAT(enum AVCodecID, av_codec_get_id, (const struct AVCodecTag * const *a0, unsigned int a1), (a0, a1))
FORMAT(const AVOutputFormat *, av_guess_format, (const char *a0, const char *a1, const char *a2), (a0, a1, a2))
FORMAT(int, av_interleaved_write_frame, (AVFormatContext *a0, AVPacket *a1), (a0, a1))
FORMAT(int, av_read_frame, (AVFormatContext *a0, AVPacket *a1), (a0, a1))
FORMAT(uint8_t *, av_stream_new_side_data, (AVStream *a0, enum AVPacketSideDataType a1, size_t a2), (a0, a1, a2))
FORMAT(int, av_write_trailer, (AVFormatContext *a0), (a0))
FORMAT(int, avformat_alloc_output_context2, (AVFormatContext **a0, const AVOutputFormat *a1, const char *a2, const char *a3), (a0, a1, a2, a3))
FORMAT(void, avformat_close_input, (AVFormatContext **a0), (a0))
FORMAT(int, avformat_find_stream_info, (AVFormatContext *a0, AVDictionary **a1), (a0, a1))
FORMAT(void, avformat_free_context, (AVFormatContext *a0), (a0))
FORMAT(AVStream *, avformat_new_stream, (AVFormatContext *a0, const AVCodec *a1), (a0, a1))
FORMAT(int, avformat_open_input, (AVFormatContext **a0, const char *a1, const AVInputFormat *a2, AVDictionary **a3), (a0, a1, a2, a3))
FORMAT(int, avformat_query_codec, (const AVOutputFormat *a0, enum AVCodecID a1, int a2), (a0, a1, a2))
FORMAT(int, avformat_write_header, (AVFormatContext *a0, AVDictionary **a1), (a0, a1))
FORMAT(int, avio_closep, (AVIOContext **a0), (a0))
FORMAT(int, avio_open, (AVIOContext **a0, const char *a1, int a2), (a0, a1, a2))
CODEC(AVPacket *, av_packet_alloc, (), ())
CODEC(void, av_packet_free, (AVPacket **a0), (a0))
CODEC(void, av_packet_rescale_ts, (AVPacket *a0, AVRational a1, AVRational a2), (a0, a1, a2))
CODEC(void, av_packet_unref, (AVPacket *a0), (a0))
CODEC(AVCodecContext *, avcodec_alloc_context3, (const AVCodec *a0), (a0))
CODEC(const AVCodecDescriptor *, avcodec_descriptor_get, (enum AVCodecID a0), (a0))
CODEC(const AVCodec *, avcodec_find_encoder, (enum AVCodecID a0), (a0))
CODEC(void, avcodec_free_context, (AVCodecContext **a0), (a0))
CODEC(int, avcodec_open2, (AVCodecContext *a0, const AVCodec *a1, AVDictionary **a2), (a0, a1, a2))
CODEC(int, avcodec_parameters_copy, (AVCodecParameters *a0, const AVCodecParameters *a1), (a0, a1))
CODEC(int, avcodec_parameters_from_context, (AVCodecParameters *a0, const AVCodecContext *a1), (a0, a1))
CODEC(int, avcodec_receive_packet, (AVCodecContext *a0, AVPacket *a1), (a0, a1))
CODEC(int, avcodec_send_frame, (AVCodecContext *a0, const AVFrame *a1), (a0, a1))
UTIL(AVFrame *, av_frame_alloc, (), ())
UTIL(void, av_frame_free, (AVFrame **a0), (a0))
UTIL(int, av_frame_get_buffer, (AVFrame *a0, int a1), (a0, a1))
UTIL(int, av_frame_make_writable, (AVFrame *a0), (a0))
UTIL(void, av_log_set_level, (int a0), (a0))
UTIL(int, av_strerror, (int a0, char *a1, size_t a2), (a0, a1, a2))
// clang-format on

#undef FORMAT
#undef CODEC
#undef UTIL
#undef CORV_LIBRARY_NAME
