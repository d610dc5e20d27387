// Encoding the sample frames with the media library's own MPEG-4 encoder.
#include "platform/avfoundation/SampleMovieWriter.h"

#include <memory>

#include "platform/avfoundation/AVError.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

std::shared_ptr<AVMetadataItem> item(const char* keySpace, const char* key, const char* value) {
  return std::make_shared<AVMutableMetadataItem>(Value(key), keySpace, Value(value));
}

bool failed(Error* error, long code, const std::string& reason) {
  setError(error, Error(AVFoundationErrorDomain, code,
                        Value::Dictionary{{kLocalizedDescriptionKey, "The sample movie could not be written"},
                                          {kLocalizedFailureReasonErrorKey, reason}}));
  return false;
}

}  // namespace

AVMetadataItemList SampleMovieWriter::defaultMetadata() {
  const char* udta = AVMetadataKeySpaceQuickTimeUserData;
  const char* mdta = AVMetadataKeySpaceQuickTimeMetadata;
  return {
      item(udta, AVMetadataQuickTimeUserDataKeyMake, "Corvantis"),
      item(udta, AVMetadataQuickTimeUserDataKeyModel, "Sample Camera"),
      item(udta, AVMetadataQuickTimeUserDataKeyCreationDate, "2023-06-01T12:30:00+0200"),
      item(udta, AVMetadataQuickTimeUserDataKeyLocationISO6709, "+48.8584+002.2945+035.000/"),
      item(mdta, AVMetadataQuickTimeMetadataKeyMake, "Corvantis"),
      item(mdta, AVMetadataQuickTimeMetadataKeyModel, "Sample Camera"),
      item(mdta, AVMetadataQuickTimeMetadataKeySoftware, "Sample Maker 1.0"),
      item(mdta, AVMetadataQuickTimeMetadataKeyCreationDate, "2023-06-01T12:30:00+0200"),
      item(mdta, AVMetadataQuickTimeMetadataKeyLocationISO6709, "+48.8584+002.2945+035.000/"),
  };
}

SampleMovieWriter::Options SampleMovieWriter::defaultOptions() {
  Options options;
  options.metadata = defaultMetadata();
  return options;
}

bool SampleMovieWriter::writeMovie(const std::string& path, const Options& options, Error* error) {
  if (options.width <= 0 || options.height <= 0 || options.width % 2 || options.height % 2 || options.frameRate <= 0 ||
      options.frameCount <= 0)
    return failed(error, AVErrorExportFailed, "even positive sizes, a positive frame rate and frame count are needed");
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return failed(error, AVErrorExportFailed, "the MPEG-4 encoder is missing");

  AVFormatContext* rawOutput = nullptr;
  if (avformat_alloc_output_context2(&rawOutput, nullptr, "mov", path.c_str()) < 0 || !rawOutput)
    return failed(error, AVErrorExportFailed, "the QuickTime writer is missing");
  auto freeOutput = [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  };
  std::unique_ptr<AVFormatContext, decltype(freeOutput)> output(rawOutput, freeOutput);
  output->flags |= AVFMT_FLAG_BITEXACT;

  AVCodecContext* rawEncoder = avcodec_alloc_context3(codec);
  if (!rawEncoder) return failed(error, AVErrorOutOfMemory, "out of memory");
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoder(
      rawEncoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
  encoder->width = options.width;
  encoder->height = options.height;
  encoder->time_base = AVRational{1, options.frameRate};
  encoder->framerate = AVRational{options.frameRate, 1};
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->gop_size = options.frameRate;
  encoder->bit_rate = 400000;
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
    return failed(error, AVErrorExportFailed, "the encoder does not open");

  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
    return failed(error, AVErrorOutOfMemory, "out of memory");
  stream->time_base = encoder->time_base;
  if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    return failed(error, AVErrorExportFailed, "the file cannot be created");
  if (avformat_write_header(output.get(), nullptr) < 0)
    return failed(error, AVErrorExportFailed, "the movie cannot be started");

  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (!frame || !packet) return failed(error, AVErrorOutOfMemory, "out of memory");
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return failed(error, AVErrorOutOfMemory, "out of memory");

  auto drain = [&]() -> bool {
    for (;;) {
      int rc = avcodec_receive_packet(encoder.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      if (packet->duration == 0) packet->duration = 1;  // one frame, so that the last frame counts in the duration
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(output.get(), packet.get()) < 0) return false;
    }
  };
  for (int i = 0; i < options.frameCount; ++i) {
    if (av_frame_make_writable(frame.get()) < 0) return failed(error, AVErrorOutOfMemory, "out of memory");
    // A diagonal gradient that slides a little each frame, over a colour that changes with time.
    for (int y = 0; y < options.height; ++y)
      for (int x = 0; x < options.width; ++x)
        frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 4);
    for (int y = 0; y < options.height / 2; ++y)
      for (int x = 0; x < options.width / 2; ++x) {
        frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + y + i * 2);
        frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + x + i * 3);
      }
    frame->pts = i;
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || !drain())
      return failed(error, AVErrorExportFailed, "a frame cannot be encoded");
  }
  if (avcodec_send_frame(encoder.get(), nullptr) < 0 || !drain())
    return failed(error, AVErrorExportFailed, "the encoder cannot finish");
  if (av_write_trailer(output.get()) < 0) return failed(error, AVErrorExportFailed, "the movie cannot be finished");
  output.reset();

  std::string problem;
  if (!QuickTimeMetadataBoxes::replaceMetadata(path, options.metadata, &problem))
    return failed(error, AVErrorExportFailed, problem);
  return true;
}
