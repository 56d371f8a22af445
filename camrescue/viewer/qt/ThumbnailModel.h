#pragma once
// The thumbnail view's items: a caption and a picture file each. Pictures of
// the files themselves are decoded off the user-interface thread, scaled while
// decoding, and only when the view asks for them (the items on screen first);
// the placeholder pictures are loaded once and shared.

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QSize>
#include <QThreadPool>

#include <deque>
#include <memory>

namespace camrescue {

class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ThumbnailModel(QSize thumbSize, QObject* parent = nullptr);
    ~ThumbnailModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void clear();
    // sharedPicture: the picture is a placeholder shared by many items.
    void append(const QString& caption, const QString& picture, bool sharedPicture);
    // The check found the row's file damaged: a badge on its picture and the
    // check's words in its tooltip.
    // decoded: the part of the picture that decoded (-1: not known).
    void setDamaged(int row, const QString& detail, double decoded = -1);
    // A line under the file's name in its tooltip (a photo put back together).
    void setNote(int row, const QString& note);
    bool damaged(int row) const;

    QString caption(int row) const;
    QString picture(int row) const;
    // True once the row's picture is decoded (or failed to decode).
    bool pictureReady(int row) const;
    QSize thumbSize() const { return thumbSize_; }
    // Decodes every picture now, on the calling thread (screenshots, tests).
    void decodeAllNow();
    // How many pictures were handed to the workers since the last clear.
    int decodeRequests() const { return requests_; }
    // Waits until no decoding is queued or running.
    void waitForDecoding();

    // Decodes a picture file scaled to fit size (null when it cannot be read).
    static QImage decodeThumbnail(const QString& path, QSize size);

signals:
    void pictureDecoded(int row);

private:
    struct Item {
        QString caption;
        QString picture;
        bool shared = false;
        mutable bool requested = false;
        bool ready = false;
        bool damaged = false;
        double decoded = -1;
        QString detail;
        QPixmap pixmap;
    };
    struct Request {
        quint64 generation;
        int row;
        QString path;
    };
    void request(int row) const;
    void worker();
    void delivered(quint64 generation, int row, const QImage& image);
    QPixmap sharedPixmap(const QString& path) const;
    QPixmap framed(const QImage& image) const;
    QPixmap thumbnailOf(const Item& item, const QImage& image) const;

    QSize thumbSize_;
    std::vector<Item> items_;
    quint64 generation_ = 0;
    mutable int requests_ = 0;
    mutable QHash<QString, QPixmap> shared_;
    QPixmap loading_;
    QPixmap broken_;
    mutable QMutex mutex_;
    mutable std::deque<Request> queue_;
    mutable int workers_ = 0;
    QThreadPool pool_;
};

}  // namespace camrescue
