/*
 * Serves thumbnails without blocking the view. When data() is asked for a picture that is not
 * ready it queues a request and answers with a blank tile; a worker decodes the file to a QImage,
 * and a queued call brings that back to the model's thread, where delivered() makes the pixmap and
 * announces the change. The mutex guards only the queue and the worker count, while the items are
 * touched on the model's thread alone. A generation number ties each request to the list it was
 * made for.
 */
#include "camrescue/viewer/qt/ThumbnailModel.h"

#include "camrescue/viewer/qt/ThumbnailBadge.h"
#include "camrescue/viewer/qt/ThumbnailSources.h"

#include <QImageReader>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace camrescue {

namespace {
// Limits both the pool's threads and the worker loops that request() starts, so no loop waits for
// a free thread.
constexpr int kWorkers = 2;
}  // namespace

ThumbnailModel::ThumbnailModel(QSize thumbSize, QObject* parent) : QAbstractListModel(parent), thumbSize_(thumbSize) {
    pool_.setMaxThreadCount(kWorkers);
    loading_ = QPixmap(thumbSize_);
    loading_.fill(Qt::transparent);
    {
        QPainter p(&loading_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(232, 237, 243));
        p.drawRoundedRect(QRectF(loading_.rect()).adjusted(4, 4, -4, -4), 6, 6);
    }
    // Starts from the finished blank tile, whose painter has ended with its block, and adds a
    // cross. On a 100 by 100 tile the margins of 40 and 35 percent leave a cross 20 wide and 30
    // high.
    broken_ = loading_;
    {
        QPainter p(&broken_);
        p.setPen(QPen(QColor(170, 178, 188), 2));
        const QRectF r = QRectF(broken_.rect()).adjusted(thumbSize_.width() * 0.4, thumbSize_.height() * 0.35,
                                                         -thumbSize_.width() * 0.4, -thumbSize_.height() * 0.35);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
}

ThumbnailModel::~ThumbnailModel() {
    {
        QMutexLocker lock(&mutex_);
        // Workers hold a plain pointer to this model. With the queue emptied each stops after the
        // picture in hand, and the wait below keeps the members alive until then.
        queue_.clear();
    }
    pool_.waitForDone();
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Item& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return item.caption;
        case Qt::ToolTipRole: return item.detail.isEmpty() ? item.caption : item.caption + "\n" + item.detail;
        case Qt::DecorationRole:
            if (item.shared && item.damaged) {
                // A copy of the cached placeholder: painting detaches it, so other items that
                // share the picture stay unmarked.
                QPixmap pm = sharedPixmap(item.picture);
                PaintDamagedBadge(pm);
                return pm;
            }
            if (item.shared) return sharedPixmap(item.picture);
            if (item.ready) return item.pixmap;
            request(index.row());
            return loading_;
        default: return {};
    }
}

void ThumbnailModel::clear() {
    beginResetModel();
    // Row numbers are used again after a clear, so a picture still being decoded for the old row 3
    // must not land on the new row 3; delivered() compares this number. Placeholders in shared_
    // are kept.
    ++generation_;
    requests_ = 0;
    items_.clear();
    {
        QMutexLocker lock(&mutex_);
        queue_.clear();
    }
    endResetModel();
}

void ThumbnailModel::append(const QString& caption, const QString& picture, bool sharedPicture) {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    Item item;
    item.caption = caption;
    item.picture = picture;
    item.shared = sharedPicture;
    // Shared pictures never go through the queue, so they count as ready at once, though the file
    // is loaded only when first drawn.
    item.ready = sharedPicture;
    items_.push_back(std::move(item));
    endInsertRows();
}

void ThumbnailModel::setDamaged(int row, const QString& detail, double decoded) {
    if (row < 0 || row >= rowCount()) return;
    Item& item = items_[static_cast<std::size_t>(row)];
    item.damaged = true;
    item.decoded = decoded;
    item.detail = detail;
    // A picture not decoded yet gets its badge in thumbnailOf() when it arrives, so the check may
    // report before or after the decoding.
    if (item.ready && !item.shared) PaintDamagedBadge(item.pixmap, decoded);
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole, Qt::ToolTipRole});
}

void ThumbnailModel::setNote(int row, const QString& note) {
    if (row < 0 || row >= rowCount()) return;
    // Uses the same field as the words of setDamaged(), so the later of the two calls decides the
    // tooltip.
    items_[static_cast<std::size_t>(row)].detail = note;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::ToolTipRole});
}

bool ThumbnailModel::damaged(int row) const {
    return row >= 0 && row < rowCount() && items_[static_cast<std::size_t>(row)].damaged;
}

QPixmap ThumbnailModel::thumbnailOf(const Item& item, const QImage& image) const {
    QPixmap pm = image.isNull() ? broken_ : framed(image);
    if (item.damaged) PaintDamagedBadge(pm, item.decoded);
    return pm;
}

QString ThumbnailModel::caption(int row) const {
    return row >= 0 && row < rowCount() ? items_[static_cast<std::size_t>(row)].caption : QString();
}

QString ThumbnailModel::picture(int row) const {
    return row >= 0 && row < rowCount() ? items_[static_cast<std::size_t>(row)].picture : QString();
}

bool ThumbnailModel::pictureReady(int row) const {
    return row >= 0 && row < rowCount() && items_[static_cast<std::size_t>(row)].ready;
}

QImage ThumbnailModel::decodeThumbnail(const QString& path, QSize size) { return LoadThumbnailImage(path, size); }

QPixmap ThumbnailModel::sharedPixmap(const QString& path) const {
    auto it = shared_.find(path);
    if (it != shared_.end()) return *it;
    const QImage image = decodeThumbnail(path, thumbSize_);
    QPixmap pm = image.isNull() ? broken_ : framed(image);
    // A placeholder that could not be read is cached as the cross, so it is not tried again on
    // each repaint.
    shared_.insert(path, pm);
    return pm;
}

QPixmap ThumbnailModel::framed(const QImage& image) const {
    // Centred on a thumbnail-sized transparent canvas, so every item lines up.
    QPixmap pm(thumbSize_);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // A 90 by 120 image on a 160 by 120 canvas starts at x = 35, y = 0.
    const QPoint at((thumbSize_.width() - image.width()) / 2, (thumbSize_.height() - image.height()) / 2);
    p.drawImage(at, image);
    p.setPen(QColor(0, 0, 0, 40));
    p.drawRect(QRect(at, image.size()).adjusted(0, 0, -1, -1));
    return pm;
}

void ThumbnailModel::request(int row) const {
    Item& item = const_cast<Item&>(items_[static_cast<std::size_t>(row)]);
    // The view asks again on each repaint; the flag keeps an item to one request.
    if (item.requested) return;
    item.requested = true;
    ++requests_;
    QMutexLocker lock(&mutex_);
    // Newest first: the items the view asks for last are the ones on screen now.
    queue_.push_front(Request{generation_, row, item.picture});
    // With both loops running nothing is started, as one of them will find the new request before
    // it ends.
    if (workers_ < kWorkers) {
        ++workers_;
        auto* self = const_cast<ThumbnailModel*>(this);
        (void)QtConcurrent::run(&self->pool_, [self] { self->worker(); });
    }
}

void ThumbnailModel::worker() {
    for (;;) {
        Request r;
        {
            QMutexLocker lock(&mutex_);
            if (queue_.empty()) {
                // Counted down under the same lock that found the queue empty. Otherwise request()
                // could add an entry while still counting this loop as running, and nobody would
                // take it.
                --workers_;
                return;
            }
            r = queue_.front();
            queue_.pop_front();
        }
        // Decoded outside the lock, so that the view can go on queueing requests.
        const QImage image = decodeThumbnail(r.path, thumbSize_);
        QMetaObject::invokeMethod(
            this, [this, r, image] { delivered(r.generation, r.row, image); }, Qt::QueuedConnection);
    }
}

void ThumbnailModel::delivered(quint64 generation, int row, const QImage& image) {
    if (generation != generation_ || row >= rowCount()) return;  // the view was emptied since
    Item& item = items_[static_cast<std::size_t>(row)];
    item.pixmap = thumbnailOf(item, image);
    // Set for a failed decode too, which shows the cross and is not tried again.
    item.ready = true;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole});
    emit pictureDecoded(row);
}

void ThumbnailModel::decodeAllNow() {
    for (int row = 0; row < rowCount(); ++row) {
        Item& item = items_[static_cast<std::size_t>(row)];
        if (item.ready) continue;
        const QImage image = decodeThumbnail(item.picture, thumbSize_);
        item.pixmap = thumbnailOf(item, image);
        item.ready = true;
        // Keeps a later repaint from queueing the row.
        item.requested = true;
    }
    if (rowCount()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

// Waits for the workers only. Their results are still queued calls, so pictureReady() turns true
// once the event loop has run them.
void ThumbnailModel::waitForDecoding() { pool_.waitForDone(); }

}  // namespace camrescue
