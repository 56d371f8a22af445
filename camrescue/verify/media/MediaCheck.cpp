// Video and audio containers through libavformat: the container must open,
// every entry of its index (an MP4's sample tables, an AVI's idx1, ...) must
// point inside the file, and every packet must be read to the end without the
// demuxer reporting broken data or a packet reaching past the file's end.
// Nothing is decoded: reading the packets is what shows a cut or broken
// container, and costs no more than reading the file once.

#include "camrescue/verify/FormatChecks.h"
#include "camrescue/verify/media/MediaLibrary.h"

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace camrescue::verify::detail {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

FileCheck CheckMediaFile(const std::string& path, std::int64_t size, const std::string& kind) {
    QuietMediaLibrary();
    AVFormatContext* raw = nullptr;
    MediaErrorCount errors;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        FileCheck c;
        c.kind = kind;
        c.problem = "unsupported";
        c.detail = "the container cannot be opened";
        return c;
    }
    std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);

    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        AVStream* st = ctx->streams[s];
        const int entries = avformat_index_get_entries_count(st);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (!e || e->pos < 0) continue;
            if (e->pos + e->size > size) {
                return Damaged(kind, "index",
                               "the index points past the file's end: entry " + std::to_string(i + 1) + " of " +
                                   std::to_string(entries) + " of stream " + std::to_string(s + 1) + " lies at byte " +
                                   std::to_string(e->pos) + ", the file ends at byte " + std::to_string(size),
                               size);
            }
        }
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::int64_t packets = 0;
    for (;;) {
        const int rc = av_read_frame(ctx.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            const std::int64_t at = ctx->pb ? avio_tell(ctx->pb) : -1;
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(rc, text, sizeof text);
            return Damaged(kind, "corrupt",
                           "packet " + std::to_string(packets + 1) + " cannot be read (" + text + ")", at);
        }
        ++packets;
        const std::int64_t pos = packet->pos;
        const bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        const int packetSize = packet->size;
        av_packet_unref(packet.get());
        if (pos >= 0 && pos + packetSize > size)
            return Damaged(kind, "truncated",
                           "packet " + std::to_string(packets) + " runs past the file's end (byte " +
                               std::to_string(size) + ")",
                           size);
        if (corrupt)
            return Damaged(kind, "corrupt",
                           "packet " + std::to_string(packets) + " at byte " + std::to_string(pos) + " is broken", pos);
    }
    if (errors.count() > 0) {
        return Damaged(kind, "corrupt", "the container holds broken data (" + errors.first() + ")", errors.firstOffset());
    }
    if (packets == 0) return Damaged(kind, "corrupt", "the container holds no packet");
    return Whole(kind);
}

}  // namespace camrescue::verify::detail
