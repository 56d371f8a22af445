// Video and audio containers through libavformat: the container must open,
// every entry of its index (an MP4's sample tables, an AVI's idx1, ...) must
// point inside the file, and every packet must be read to the end without the
// demuxer reporting broken data or a packet reaching past the file's end.
// Then the packets are decoded with libavcodec, one thread each (the checks
// of several files run side by side): sound always in full, video in full or
// its key frames only (CheckDepth). A decoder that fails a packet, marks a
// frame corrupt or logs an error names the packet: its byte and its time.

#include "camrescue/verify/FormatChecks.h"
#include "camrescue/verify/media/MediaLibrary.h"
#include "camrescue/verify/media/Mp3Layout.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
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
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// "0:03.24"
std::string timeText(double seconds) {
    if (seconds < 0) seconds = 0;
    const auto minutes = static_cast<long>(seconds / 60);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%05.2f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

// One decoder per video and audio stream a codec here knows, opened when the
// stream's first packet comes (an MPEG program stream makes its streams as
// they appear).
class Decoders {
public:
    Decoders(AVFormatContext* ctx, bool keyFramesOnly) : ctx_(ctx), keyFramesOnly_(keyFramesOnly), frame_(av_frame_alloc()) {}
    int open() const { return open_; }

    // Decodes a packet of stream s (nullptr: the end); false when the decoder
    // refused it or a frame it gave is marked corrupt.
    bool decode(unsigned s, const AVPacket* packet) {
        if (packet && s >= decoders_.size() && s < ctx_->nb_streams) openUpTo(s);
        if (s >= decoders_.size() || !decoders_[s]) return true;
        AVCodecContext* c = decoders_[s].get();
        const int sent = avcodec_send_packet(c, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) return false;
        for (;;) {
            const int got = avcodec_receive_frame(c, frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            const bool corrupt = (frame_->flags & AV_FRAME_FLAG_CORRUPT) || frame_->decode_error_flags != 0;
            av_frame_unref(frame_.get());
            if (corrupt) return false;
        }
    }
    // The end of every stream: frames the decoders still hold.
    bool drain() {
        bool ok = true;
        for (unsigned s = 0; s < decoders_.size(); ++s) ok = decode(s, nullptr) && ok;
        return ok;
    }

private:
    void openUpTo(unsigned last) {
        while (decoders_.size() <= last) {
            const unsigned s = static_cast<unsigned>(decoders_.size());
            decoders_.emplace_back();
            const AVStream* st = ctx_->streams[s];
            const AVCodecParameters* par = st->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            if (!codec) continue;
            std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
            if (!c || avcodec_parameters_to_context(c.get(), par) < 0) continue;
            c->thread_count = 1;
            c->err_recognition |= AV_EF_CRCCHECK;
            if (keyFramesOnly_ && par->codec_type == AVMEDIA_TYPE_VIDEO) c->skip_frame = AVDISCARD_NONKEY;
            if (avcodec_open2(c.get(), codec, nullptr) < 0) continue;
            decoders_.back() = std::move(c);
            ++open_;
        }
    }

    AVFormatContext* ctx_;
    bool keyFramesOnly_;
    std::vector<std::unique_ptr<AVCodecContext, CodecFree>> decoders_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    int open_ = 0;
};

// An index entry (of any stream) that points past the file's end: the file
// is cut short.
std::optional<FileCheck> indexPastEnd(AVFormatContext* ctx, std::int64_t size, const std::string& kind) {
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        AVStream* st = ctx->streams[s];
        const int entries = avformat_index_get_entries_count(st);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (!e || e->pos < 0 || e->pos + e->size <= size) continue;
            return Damaged(kind, "index",
                           "the index points past the file's end: entry " + std::to_string(i + 1) + " of " +
                               std::to_string(entries) + " of stream " + std::to_string(s + 1) + " lies at byte " +
                               std::to_string(e->pos) + ", the file ends at byte " + std::to_string(size),
                           size);
        }
    }
    return std::nullopt;
}

// Frames missing from the count an MP3's Info frame gives (one either way
// where the encoder is not known to count them exactly): where the file ends
// right behind its last frame (an ID3v1 tag aside) it is cut short; where
// bytes follow that are no frames, its last frames are lost there.
struct Mp3Shortfall {
    const char* problem;
    std::string detail;
    std::int64_t offset;
};
std::optional<Mp3Shortfall> framesLost(const Mp3Layout& mp3, std::int64_t soundPackets, std::int64_t nextPos,
                                       std::int64_t size) {
    if (!mp3.frames || soundPackets + (mp3.exactCount ? 0 : 1) >= static_cast<std::int64_t>(*mp3.frames))
        return std::nullopt;
    const std::string counted = "its Info frame counts " + std::to_string(*mp3.frames) + " frames, " +
                                std::to_string(soundPackets) + " are in the file";
    if (nextPos < 0 || nextPos + 128 >= size) return Mp3Shortfall{"truncated", counted + ": it is cut short", size};
    return Mp3Shortfall{"corrupt", counted + ": bytes " + std::to_string(nextPos) + " to its end are not sound", nextPos};
}

}  // namespace

FileCheck CheckMediaFile(const std::string& path, std::int64_t size, std::int64_t mediaEnd, const std::string& kind,
                         CheckDepth depth) {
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

    if (std::optional<FileCheck> index = indexPastEnd(ctx.get(), size, kind)) return *index;

    // The container's own errors while it was opened: broken before any decode.
    if (errors.count() > 0) {
        return Damaged(kind, "corrupt", "the container holds broken data (" + errors.first() + ")", errors.firstOffset());
    }
    Decoders decoders(ctx.get(), depth == CheckDepth::KeyFrames);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::int64_t packets = 0;
    std::int64_t soundPackets = 0;   // of an MP3's sound stream (not a cover picture's)
    int goodPastEnd = 0;   // packets past mediaEnd in a row that decode
    const std::string format = ctx->iformat && ctx->iformat->name ? ctx->iformat->name : "";
    const bool bareFrames = format == "mp3" || format == "aac" || format == "amr" || format == "ac3";
    // An MP3's own headers: where its frames begin, and how many its Info frame counts.
    const std::optional<Mp3Layout> mp3 = format == "mp3" ? ReadMp3Layout(path) : std::nullopt;
    std::int64_t nextPos = -1;
    int retries = 0;
    // A finding once decoding began: it says how deep the check went.
    const auto found = [&](const char* problem, const std::string& detail, std::int64_t offset) {
        FileCheck c = Damaged(kind, problem, detail, offset);
        c.depth = DepthName(depth, decoders.open() > 0);
        return c;
    };
    // The first packet a decoder could not take (or logged an error on).
    const auto undecodable = [&](std::int64_t pos, double seconds, const AVStream* st) {
        const bool video = st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        std::string detail = std::string(video ? "the picture" : "the sound") + " at " + timeText(seconds) +
                             " does not decode";
        if (pos >= 0) detail += " (packet " + std::to_string(packets) + " at byte " + std::to_string(pos) + ")";
        if (errors.count() > 0) detail += ": " + errors.first();
        return found("corrupt", detail, pos);
    };
    for (;;) {
        const int rc = av_read_frame(ctx.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        // A demuxer that found nothing to give this time (a transport
        // stream's packets with no payload) is asked again.
        if (rc == AVERROR(EAGAIN) && ++retries < 1000) continue;
        retries = 0;
        if (rc < 0) {
            const std::int64_t at = ctx->pb ? avio_tell(ctx->pb) : -1;
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(rc, text, sizeof text);
            return Damaged(kind, "corrupt",
                           "packet " + std::to_string(packets + 1) + " cannot be read (" + text + ")", at);
        }
        ++packets;
        const std::int64_t pos = packet->pos;
        const unsigned stream = static_cast<unsigned>(packet->stream_index);
        const AVStream* st = stream < ctx->nb_streams ? ctx->streams[stream] : nullptr;
        if (pos >= mediaEnd) {
            // Past where the file's own structure ends: bytes behind the file
            // are no damage, unless they go on as its media (a hole inside it
            // ended the structure early).
            errors.reset();
            const bool decoded = decoders.decode(stream, packet.get());
            av_packet_unref(packet.get());
            goodPastEnd = decoded && errors.count() == 0 ? goodPastEnd + 1 : 0;
            errors.reset();
            if (goodPastEnd >= 3)
                return found("corrupt",
                             "the media breaks off at byte " + std::to_string(mediaEnd) +
                                 " and goes on behind it: the bytes there are not its media",
                             mediaEnd);
            continue;
        }
        if (errors.count() > 0) {
            av_packet_unref(packet.get());
            return Damaged(kind, "corrupt", "the container holds broken data (" + errors.first() + ") near byte " +
                           std::to_string(pos), pos);
        }
        const bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        const int packetSize = packet->size;
        const double seconds =
            st && packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * av_q2d(st->time_base) : 0.0;
        if (pos >= 0 && pos + packetSize > size) {
            av_packet_unref(packet.get());
            return Damaged(kind, "truncated",
                           "packet " + std::to_string(packets) + " runs past the file's end (byte " +
                               std::to_string(size) + ")",
                           size);
        }
        if (corrupt) {
            av_packet_unref(packet.get());
            return Damaged(kind, "corrupt",
                           "packet " + std::to_string(packets) + " at byte " + std::to_string(pos) + " is broken", pos);
        }
        // A stream of bare frames (an MP3) has one frame right behind the
        // other: bytes between two are a hole the demuxer went over.
        if (bareFrames && pos >= 0 && nextPos >= 0 && pos > nextPos) {
            av_packet_unref(packet.get());
            return found("corrupt",
                         "bytes " + std::to_string(nextPos) + " to " + std::to_string(pos - 1) +
                             " between two of its frames are not sound",
                         nextPos);
        }
        // Before the first frame the demuxer gives: the tag, an Info frame,
        // nothing else (frames the demuxer went over are a hole).
        if (mp3 && pos >= 0 && nextPos < 0) {
            if (const std::int64_t hole = FirstHoleBefore(path, *mp3, pos); hole >= 0) {
                av_packet_unref(packet.get());
                return found("corrupt",
                             "bytes " + std::to_string(hole) + " to " + std::to_string(pos - 1) +
                                 " before its first whole frame are not sound",
                             hole);
            }
        }
        if (pos >= 0) nextPos = pos + packetSize;
        if (st && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++soundPackets;
        const bool decoded = decoders.decode(stream, packet.get());
        av_packet_unref(packet.get());
        if (!decoded || errors.count() > 0) return undecodable(pos, seconds, st);
    }
    errors.reset();
    const bool drained = decoders.drain();
    // What the decoders still held came from packets inside the file when none lay past its end.
    if ((!drained || errors.count() > 0) && goodPastEnd == 0 && mediaEnd >= size) return undecodable(-1, 0, nullptr);
    if (packets == 0) return Damaged(kind, "corrupt", "the container holds no packet");
    if (mp3 && goodPastEnd == 0)
        if (const std::optional<Mp3Shortfall> lost = framesLost(*mp3, soundPackets, nextPos, size))
            return found(lost->problem, lost->detail, lost->offset);
    FileCheck whole = Whole(kind);
    whole.depth = DepthName(depth, decoders.open() > 0);
    return whole;
}

}  // namespace camrescue::verify::detail
