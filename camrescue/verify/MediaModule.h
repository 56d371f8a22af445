#pragma once
// The video and audio checks and previews live in a module of their own,
// camrescue-media.so, loaded the first time one is needed: the media
// libraries behind them (libavformat, libavcodec and the codecs they bring)
// take tens of megabytes of memory the moment they are loaded, which a run
// that checks no video, or a scan with checks off, never pays.
//
// The module is looked for beside the program (a build folder), then in the
// installed library folder; CAMRESCUE_MEDIA_MODULE names another file. A
// program without it still runs: video and audio files stay unchecked, with
// the reason, and get no thumbnail frame.

#include "camrescue/verify/FileCheck.h"
#include "camrescue/verify/Previews.h"

#include <cstdint>
#include <optional>
#include <string>

namespace camrescue::verify {

// What the module offers; its entry point camrescue_media_functions returns it.
struct MediaFunctions {
    int version = 0;   // kMediaModuleVersion of the module's build
    // size: the file's bytes; mediaEnd: where its own structure ends (size when
    // not known), past which bytes are no damage.
    FileCheck (*checkMedia)(const std::string& path, std::int64_t size, std::int64_t mediaEnd, const std::string& kind,
                            CheckDepth depth) = nullptr;
    std::optional<VideoFrameImage> (*videoFrame)(const std::string& path, int maxWidth, int maxHeight) = nullptr;
    std::optional<double> (*mediaSeconds)(const std::string& path) = nullptr;
};

// Raised whenever MediaFunctions or the types it passes change, so a module of
// another build is refused rather than called.
constexpr int kMediaModuleVersion = 2;

// The module's functions, loaded once; nullptr when it cannot be loaded, with
// the reason in whyNot.
const MediaFunctions* MediaModule(std::string* whyNot = nullptr);

}  // namespace camrescue::verify

extern "C" const camrescue::verify::MediaFunctions* camrescue_media_functions();
