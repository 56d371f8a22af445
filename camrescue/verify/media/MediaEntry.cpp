// The media module's one entry point: the checks and previews that need the
// media libraries.

#include "camrescue/verify/MediaModule.h"
#include "camrescue/verify/FormatChecks.h"

namespace camrescue::verify::detail {
FileCheck CheckMediaFile(const std::string& path, std::int64_t size, std::int64_t mediaEnd, const std::string& kind,
                         CheckDepth depth);
std::optional<VideoFrameImage> VideoFrameOf(const std::string& path, int maxWidth, int maxHeight);
std::optional<double> MediaSecondsOf(const std::string& path);
}  // namespace camrescue::verify::detail

extern "C" __attribute__((visibility("default"))) const camrescue::verify::MediaFunctions* camrescue_media_functions() {
    using namespace camrescue::verify;
    static const MediaFunctions functions{kMediaModuleVersion, detail::CheckMediaFile, detail::VideoFrameOf,
                                          detail::MediaSecondsOf};
    return &functions;
}
