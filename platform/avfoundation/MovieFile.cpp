// Movie facts and the passthrough copy over libavformat.
#include "platform/avfoundation/MovieFile.h"

#include <memory>
#include <string_view>
#include <utility>

#include "platform/avfoundation/AVError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace MovieFile {
namespace {

// Opens movies through libavformat to report their tracks and durations, to test whether a
// container can hold their codecs, and to copy their packets into a new movie without re-encoding.
// Each of these jobs opens the file afresh and keeps the context in an owning pointer, so every
// return closes it. Stream and codec pointers taken from a context are borrowed and end with it.
// Library failures come back as error text, or as a plain false from the container test.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

std::string errorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// A caller that needs no reason may pass a null problem. When opening fails the library has
// already released the context, so there is nothing to close.
Input open(const std::string& path, std::string* problem) {
  // The library's own log lines would go to standard error; its failures reach callers as errors.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  AVFormatContext* context = nullptr;
  int rc = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    if (problem) *problem = errorText(rc);
    return nullptr;
  }
  return Input(context);
}

// The library packs a code's first character into the lowest byte, so avc1 arrives as 0x31637661
// and leaves as 0x61766331.
uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// Expects the code already swapped. The code is tried before the codec because one codec can cover
// several names: both ProRes entries share a codec id. Other codes take the library's long name
// for the codec, or an empty string if it has none.
std::string formatNameFor(uint32_t subType, AVCodecID codec) {
  switch (subType) {
    case 0x61766331:
    case 0x61766333: return "H.264";  // avc1, avc3
    case 0x68766331:
    case 0x68657631: return "HEVC";               // hvc1, hev1
    case 0x6D703476: return "MPEG-4 Video";       // mp4v
    case 0x6A706567: return "Photo - JPEG";       // jpeg
    case 0x6D6A7061: return "Motion JPEG A";      // mjpa
    case 0x61703463: return "Apple ProRes 4444";  // ap4c
    case 0x6170636E: return "Apple ProRes 422";   // apcn
    case 0x6D703461: return "AAC";                // mp4a
    default: break;
  }
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  return descriptor && descriptor->long_name ? descriptor->long_name : "";
}

const char* mediaTypeFor(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "vide";
    case AVMEDIA_TYPE_AUDIO: return "soun";
    case AVMEDIA_TYPE_SUBTITLE: return "sbtl";
    default: return "meta";
  }
}

// Whether the container's header tells every track's facts that read() gives: a QuickTime or MPEG-4
// movie's sample descriptions name each codec and picture size, and its time tables the frame rate
// and the durations.
bool describedByHeader(const AVFormatContext* input) {
  // The demuxer's name is a comma-separated list of formats, hence a search within it rather than
  // a comparison.
  if (!input->iformat || std::string_view(input->iformat->name).find("mov") == std::string_view::npos) return false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    // An unknown duration is a large negative number in this library, so this test catches it as
    // well as zero.
    if (stream->duration <= 0) return false;
    bool picture = par->codec_type == AVMEDIA_TYPE_VIDEO, sound = par->codec_type == AVMEDIA_TYPE_AUDIO;
    if ((picture || sound) && par->codec_id == AV_CODEC_ID_NONE) return false;
    if (picture &&
        (par->width <= 0 || par->height <= 0 || stream->avg_frame_rate.num <= 0 || stream->avg_frame_rate.den <= 0))
      return false;
    if (sound && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) return false;
  }
  return input->nb_streams > 0;
}

}  // namespace

Facts read(const std::string& path) {
  Facts facts;
  Input input = open(path, &facts.problem);
  if (!input) return facts;
  facts.readable = true;
  // Some sample descriptions leave the picture size to the stream itself: only then are the
  // streams probed, which opens a decoder for each and decodes its first frames.
  if (!describedByHeader(input.get())) avformat_find_stream_info(input.get(), nullptr);
  // The library counts this duration in microseconds: 5000000 becomes 5.0 seconds. An unknown one
  // leaves 0, which a track can still raise below.
  if (input->duration > 0) facts.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    TrackFacts track;
    // Containers without track numbers get the position counted from 1, so the ID is never zero.
    track.trackID = stream->id > 0 ? stream->id : static_cast<int32_t>(i + 1);
    track.mediaType = mediaTypeFor(par->codec_type);
    track.mediaSubType = swap32(par->codec_tag);
    track.formatName = formatNameFor(track.mediaSubType, par->codec_id);
    track.width = par->width;
    track.height = par->height;
    // The denominator is checked first because the conversion divides by it; 30000/1001 gives
    // about 29.97.
    if (stream->avg_frame_rate.den > 0) track.nominalFrameRate = av_q2d(stream->avg_frame_rate);
    if (stream->duration > 0) track.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    // The movie lasts at least as long as its longest track: 9.9 seconds in the header and a track
    // of 10 give 10.
    if (track.duration > facts.duration) facts.duration = track.duration;
    facts.tracks.push_back(track);
  }
  return facts;
}

std::string containerForFileType(const std::string& fileType) {
  static const std::pair<const char*, const char*> kinds[] = {{"com.apple.quicktime-movie", "mov"},
                                                              {"public.mpeg-4", "mp4"},
                                                              {"com.apple.m4v-video", "ipod"},
                                                              {"public.3gpp", "3gp"},
                                                              {"public.3gpp2", "3g2"}};
  for (const auto& [type, container] : kinds)
    if (fileType == type) return container;
  return "";
}

// Tracks that are neither picture nor sound do not count against the container. An unknown
// container or an unreadable file gives false.
bool containerHoldsEveryTrack(const std::string& path, const std::string& container) {
  const AVOutputFormat* format = av_guess_format(container.c_str(), nullptr, nullptr);
  if (!format) return false;
  Input input = open(path, nullptr);
  if (!input || avformat_find_stream_info(input.get(), nullptr) < 0) return false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // The query can also answer that it does not know, with a negative code; only a definite 1
    // counts as yes.
    if (avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) return false;
  }
  return true;
}

// Sets up the output's tracks, then the file and its header, then moves the packets and closes
// with the trailer. The error code and problem are written only on failure, and both pointers may
// be null. Nothing here deletes the output, so a failed or cancelled copy can leave part of a
// movie at its path.
CopyResult copyTracks(const std::string& inputPath, const std::string& outputPath, const std::string& container,
                      const std::function<bool()>& cancelled, const std::function<void(double)>& progress,
                      long* errorCode, std::string* problem) {
  auto fail = [&](long code, std::string why) {
    if (errorCode) *errorCode = code;
    if (problem) *problem = std::move(why);
    return CopyResult::failed;
  };
  std::string why;
  Input input = open(inputPath, &why);
  if (!input) return fail(AVErrorFileFormatNotRecognized, "the source cannot be read: " + why);
  if (avformat_find_stream_info(input.get(), nullptr) < 0)
    return fail(AVErrorFileFailedToParse, "the source's tracks cannot be read");

  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, container.c_str(), outputPath.c_str()) < 0 || !raw)
    return fail(AVErrorExportFailed, "the " + container + " writer is missing");
  // Freeing the context does not close its file, so that comes first; the handle is still null if
  // the copy fails before the file is opened.
  auto freeOutput = [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  };
  std::unique_ptr<AVFormatContext, decltype(freeOutput)> output(raw, freeOutput);
  // No writer tag, no dates: the movie's metadata is exactly what the caller writes afterwards.
  output->flags |= AVFMT_FLAG_BITEXACT;

  // Maps source track numbers to output ones, with -1 for a track left out: video, data and sound
  // become 0, -1 and 1.
  std::vector<int> map(input->nb_streams, -1);
  double total = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
  int copied = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* in = input->streams[i];
    const AVCodecParameters* par = in->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (avformat_query_codec(output->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, par) < 0) return fail(AVErrorOutOfMemory, "out of memory");
    // The source's sample description code stays when the writer knows it for this codec.
    unsigned tag = par->codec_tag;
    // Zero lets the writer choose its own code; a foreign code could make it refuse the header.
    if (tag == 0 || av_codec_get_id(output->oformat->codec_tag, tag) != par->codec_id) out->codecpar->codec_tag = 0;
    // This is only a request: writing the header may change the time base, which is why each
    // packet is rescaled later.
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    // Side data holds facts outside the codec parameters, such as the display matrix that rotates
    // a picture. The new stream owns its buffers, so the bytes are copied.
    for (int s = 0; s < in->nb_side_data; ++s) {
      const AVPacketSideData& side = in->side_data[s];
      uint8_t* copy = av_stream_new_side_data(out, side.type, side.size);
      if (copy) memcpy(copy, side.data, side.size);
    }
    map[i] = out->index;
    ++copied;
  }
  if (copied == 0) return fail(AVErrorInvalidSourceMedia, "the source has no track a " + container + " movie can hold");

  // The file is created only once a track is known to fit, so an unsuitable source leaves an
  // existing output untouched.
  int rc = avio_open(&output->pb, outputPath.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0)
    return fail(rc == AVERROR(ENOSPC) ? AVErrorDiskFull : AVErrorExportFailed,
                "the output cannot be created: " + errorText(rc));
  rc = avformat_write_header(output.get(), nullptr);
  if (rc < 0) return fail(AVErrorExportFailed, "the movie cannot be started: " + errorText(rc));

  AVPacket* packet = av_packet_alloc();
  if (!packet) return fail(AVErrorOutOfMemory, "out of memory");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packetGuard(packet, [](AVPacket* p) { av_packet_free(&p); });
  for (;;) {
    if (cancelled && cancelled()) return CopyResult::cancelled;
    rc = av_read_frame(input.get(), packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(AVErrorFileFailedToParse, "the source breaks off: " + errorText(rc));
    int index = packet->stream_index;
    // The map covers the tracks known when copying began, so a track that turns up later is
    // skipped too. A skipped packet has to be released here because no writer takes it over.
    if (index < 0 || static_cast<unsigned>(index) >= map.size() || map[index] < 0) {
      av_packet_unref(packet);
      continue;
    }
    const AVStream* in = input->streams[index];
    AVStream* out = output->streams[map[index]];
    if (progress && total > 0 && packet->pts != AV_NOPTS_VALUE) {
      // With a time base of 1/90000 and a total of 2 seconds, a pts of 45000 reports 0.25. Packets
      // come in decoding order, so the value can step back slightly.
      double at = static_cast<double>(packet->pts) * av_q2d(in->time_base) / total;
      progress(at < 0 ? 0 : (at > 1 ? 1 : at));
    }
    av_packet_rescale_ts(packet, in->time_base, out->time_base);
    packet->stream_index = map[index];
    // The byte position belonged to the source file, so it is marked unknown.
    packet->pos = -1;
    // The writer takes over the packet's data and leaves the packet blank for the next read. It
    // may hold packets back to interleave the tracks by decoding time.
    rc = av_interleaved_write_frame(output.get(), packet);
    if (rc < 0)
      return fail(rc == AVERROR(ENOSPC) ? AVErrorDiskFull : AVErrorExportFailed,
                  "a sample cannot be written: " + errorText(rc));
  }
  // This flushes packets still held back and completes the movie's index, so it must follow the
  // last write.
  rc = av_write_trailer(output.get());
  if (rc < 0) return fail(AVErrorExportFailed, "the movie cannot be finished: " + errorText(rc));
  if (progress) progress(1);
  return CopyResult::completed;
}

}  // namespace MovieFile
