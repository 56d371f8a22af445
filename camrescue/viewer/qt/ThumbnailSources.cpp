/*
 * Finds a picture for any file, choosing the source by the kind its name gives: the image itself,
 * an embedded preview, a camera thumbnail beside it, a video frame, or an icon with the playing
 * time. When a source yields nothing, most kinds fall back to their placeholder. Everything works
 * on QImage rather than QPixmap, because the thumbnail model calls it from worker threads.
 */
#include "camrescue/viewer/qt/ThumbnailSources.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/verify/FileCheck.h"
#include "camrescue/verify/Previews.h"
#include "camrescue/viewer/ViewerLogic.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace camrescue {

namespace {

// Only ever shrinks; a smaller image keeps its size.
QImage fitted(QImage image, QSize size) {
    if (image.isNull()) return image;
    if (image.width() > size.width() || image.height() > size.height())
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage placeholder(PictureKind kind, QSize size) {
    return ReadScaledImage(QString::fromStdString(PlaceholderPicture(kind, programFolder())), size);
}

QImage rawPreview(const QString& path, QSize size) {
    const std::optional<verify::RawPreviewImage> p = verify::RawPreview(path.toStdString());
    if (!p) return {};
    if (p->jpeg) {
        QImage image;
        image.loadFromData(p->bytes.data(), static_cast<int>(p->bytes.size()), "JPEG");
        return fitted(image, size);
    }
    // The row length is given because QImage otherwise expects rows padded to four bytes: 101
    // pixels take 303 bytes here, not 304. The view does not own the bytes, so it is copied before
    // p goes away.
    const QImage view(p->bytes.data(), p->width, p->height, p->width * 3, QImage::Format_RGB888);
    return fitted(view.copy(), size);
}

// A THM file beside a video (the camera's own thumbnail of it).
QImage besideThm(const QString& path, QSize size) {
    const QFileInfo info(path);
    // Both spellings are tried for file systems that tell case apart. Only the last extension is
    // replaced: clip.a.avi looks for clip.a.THM.
    for (const char* ext : {".THM", ".thm"}) {
        const QString thm = info.path() + "/" + info.completeBaseName() + ext;
        if (QFileInfo::exists(thm)) {
            const QImage image = ReadScaledImage(thm, size);
            if (!image.isNull()) return image;
        }
    }
    return {};
}

QImage heifPicture(const QString& path, QSize size) {
    const std::optional<verify::VideoFrameImage> f = verify::HeifPicture(path.toStdString(), size.width(), size.height());
    if (!f) return {};
    const QImage view(f->rgb.data(), f->width, f->height, f->width * 3, QImage::Format_RGB888);
    return view.copy();
}

QImage videoFrame(const QString& path, QSize size) {
    const std::optional<verify::VideoFrameImage> f = verify::VideoFrame(path.toStdString(), size.width(), size.height());
    if (!f) return {};
    const QImage view(f->rgb.data(), f->width, f->height, f->width * 3, QImage::Format_RGB888);
    // The copy owns its pixels; the view would point into f, which ends with this function.
    return view.copy();
}

// The kind's icon with the playing time written on it.
QImage withDuration(QImage icon, const QString& path) {
    const std::optional<double> seconds = verify::MediaSeconds(path.toStdString());
    if (icon.isNull() || !seconds) return icon;
    // QPainter cannot draw on palette images, which an icon file may hold.
    icon = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setBold(true);
    // An icon 120 high gets 17-pixel text in a band 34 high; the lower limit of 10 keeps small
    // icons readable.
    font.setPixelSize(std::max(10, icon.height() / 7));
    p.setFont(font);
    const QString text = QString::fromStdString(verify::DurationText(*seconds));
    // Across the top: the icon's own label is at its foot.
    const QRect box(0, 0, icon.width(), font.pixelSize() * 2);
    p.fillRect(box, QColor(0, 0, 0, 150));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
    return icon;
}

}  // namespace

bool HasOwnThumbnail(const std::string& fileName) {
    // Sound counts as well: its icon carries the file's own playing time, so it cannot be shared
    // between items.
    if (PictureKindOf(fileName) != PictureKind::Unknown) return true;
    const std::string kind = verify::KindOfName(fileName);
    return kind == "jpeg" || kind == "png" || kind == "picture" || kind == "video" || kind == "audio";
}

QImage ReadScaledImage(const QString& path, QSize size) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // The reader reports and scales the size before the turn. A 4000 by 3000 photo stored sideways
    // is read at 160 by 120 for that box, turns to 120 by 160, and fitted() then brings it to 90
    // by 120. If the size is unknown the whole image is read first.
    if (full.isValid() && (full.width() > size.width() || full.height() > size.height()))
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio));
    return fitted(reader.read(), size);
}

QImage LoadThumbnailImage(const QString& path, QSize size) {
    const PictureKind kind = PictureKindOf(QFileInfo(path).fileName().toStdString());
    QImage image;
    switch (kind) {
        // Returns a null image on failure, with no placeholder, and the thumbnail model then draws
        // its cross.
        case PictureKind::Itself: return ReadScaledImage(path, size);
        case PictureKind::Heif: image = heifPicture(path, size); break;
        case PictureKind::Raw: image = rawPreview(path, size); break;
        case PictureKind::Movie:
            // Tried first, as reading a small picture spares decoding the video.
            image = besideThm(path, size);
            if (image.isNull()) image = videoFrame(path, size);
            break;
        case PictureKind::Music: return withDuration(placeholder(kind, size), path);
        case PictureKind::Unknown: {
            // Beyond the kinds above: any picture the image readers know (a
            // camera's THM thumbnail, PNG, GIF), and videos and sound of the
            // other containers (MP4, MTS, 3GP, M4A ...) like their kind.
            if (QImageReader(path).canRead()) return ReadScaledImage(path, size);
            const std::string checkKind = verify::KindOfName(path.toStdString());
            if (checkKind == "video") {
                image = videoFrame(path, size);
                // Returns here because the fallback at the end would use the icon of the unknown
                // kind.
                return image.isNull() ? placeholder(PictureKind::Movie, size) : image;
            }
            if (checkKind == "audio") return withDuration(placeholder(PictureKind::Music, size), path);
            break;
        }
    }
    return image.isNull() ? placeholder(kind, size) : image;
}

}  // namespace camrescue
