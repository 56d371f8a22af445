// A video's first frame and a file's playing time through libavformat,
// libavcodec and libswscale.

#include "camrescue/verify/Previews.h"
#include "camrescue/verify/media/MediaLibrary.h"

#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace camrescue::verify::detail {

namespace {

// The deleter gets its pointer by value, so the null that avformat_close_input writes back lands
// in that copy.
struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Returns an open container with its stream details filled in, or null. The pointer gets its owner
// only after the open succeeds, because avformat_open_input frees the context itself when it
// fails. Stream info is read here since some formats carry no usable codec parameters or duration
// in their header.
std::unique_ptr<AVFormatContext, InputCloser> openMedia(const std::string& path) {
    QuietMediaLibrary();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return nullptr;
    return ctx;
}

}  // namespace

// Feeds packets of the best video stream to its decoder until one frame comes out, then scales
// that frame to RGB; a failure on the way gives nullopt.
std::optional<VideoFrameImage> VideoFrameOf(const std::string& path, int maxWidth, int maxHeight) {
    if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
    auto ctx = openMedia(path);
    if (!ctx) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), ctx->streams[stream]->codecpar) < 0) return std::nullopt;
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return std::nullopt;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    bool got = false;
    // A few hundred packets at most: a broken stream never holds the viewer.
    for (int tries = 0; tries < 400 && !got; ++tries) {
        const int rc = av_read_frame(ctx.get(), packet.get());
        if (rc < 0) {
            // A decoder that delays its output, for instance to reorder frames, may hold the only
            // frame of a short video until this null packet arrives.
            avcodec_send_packet(dec.get(), nullptr);  // drain what the decoder holds
            got = avcodec_receive_frame(dec.get(), frame.get()) == 0;
            break;
        }
        if (packet->stream_index == stream && avcodec_send_packet(dec.get(), packet.get()) >= 0)
            got = avcodec_receive_frame(dec.get(), frame.get()) == 0;
        // The same packet is filled again in the next round, so its data is released even when it
        // belonged to another stream. Such skipped packets use up a try too.
        av_packet_unref(packet.get());
    }
    if (!got || frame->width <= 0 || frame->height <= 0) return std::nullopt;

    // The smaller ratio fits both sides: 1920x1080 into 320x320 gives min(0.167, 0.296), so
    // 320x180. The cap at 1 below keeps a small video at its own size.
    double scale = std::min(static_cast<double>(maxWidth) / frame->width, static_cast<double>(maxHeight) / frame->height);
    if (scale > 1) scale = 1;
    VideoFrameImage image;
    image.width = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
    // A very flat picture could round to no rows at all: 4000x10 into 100x100 scales by 0.025 to
    // 0.25 rows, which becomes 1.
    image.height = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
    std::unique_ptr<SwsContext, ScaleFree> sws(sws_getContext(frame->width, frame->height,
                                                               static_cast<AVPixelFormat>(frame->format), image.width,
                                                               image.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                                                               nullptr, nullptr));
    if (!sws) return std::nullopt;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    std::uint8_t* dst[4] = {image.rgb.data(), nullptr, nullptr, nullptr};
    // RGB24 is a single plane, and a stride of exactly width*3 leaves no padding between the rows.
    int dstStride[4] = {image.width * 3, 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0) return std::nullopt;
    return image;
}

std::optional<double> MediaSecondsOf(const std::string& path) {
    auto ctx = openMedia(path);
    if (!ctx || ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return std::nullopt;
    // The duration counts in units of AV_TIME_BASE, a millionth of a second, so 65500000 becomes
    // 65.5.
    return static_cast<double>(ctx->duration) / AV_TIME_BASE;
}

}  // namespace camrescue::verify::detail
