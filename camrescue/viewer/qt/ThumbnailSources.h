#pragma once
// The picture a thumbnail is made from, by the kind of file: a photo itself,
// a raw's embedded preview, a video's THM file beside it or its first frame,
// an audio file's icon with its playing time. Kinds without a picture of
// their own, and files whose picture cannot be read, get their kind's
// placeholder. Safe to call from worker threads.

#include <QImage>
#include <QSize>
#include <QString>

#include <string>

namespace camrescue {

// Whether a file of this name gets a picture of its own; the others share the
// placeholder of unknown files.
bool HasOwnThumbnail(const std::string& fileName);

// path: the file; size: the box the picture is scaled to fit.
QImage LoadThumbnailImage(const QString& path, QSize size);

// A picture file scaled to fit size (JPEG decodes at the reduced size); null
// when it cannot be read.
QImage ReadScaledImage(const QString& path, QSize size);

}  // namespace camrescue
