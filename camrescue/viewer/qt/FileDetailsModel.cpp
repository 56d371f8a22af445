/*
 * Puts the viewer's files in order and lays them out as a four-column list through two stacked
 * proxy models. SortedFiles orders single-column rows by comparing names, or sizes and dates read
 * from disk by path. FileDetailsModel sits on top with the same row numbers, passes the name
 * column through and works out the other three from the row's path. Changes travel upwards by
 * signals: resets, inserts, removals and reorderings of the sorted model are repeated here, so
 * both models must agree on rows at every moment.
 */
#include "camrescue/viewer/qt/FileDetailsModel.h"

#include "camrescue/verify/TakenTime.h"

#include <QCollator>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QPixmap>

namespace camrescue {

// Kilobytes round up, so 1025 bytes give (1025 + 1023) / 1024 = 2 KB and a file just over a step
// is not understated; megabytes round to one decimal.
QString SizeText(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

SortedFiles::SortedFiles(std::function<QString(int)> pathOf, QObject* parent)
    : QSortFilterProxyModel(parent), pathOf_(std::move(pathOf)) {
    setDynamicSortFilter(true);
}

void SortedFiles::setOrder(FileOrder order) {
    order_ = order;
    // Date and Size both sort column 0 descending, so for a switch between them sort() alone would
    // see nothing new and return early. Dropping the old mapping makes lessThan run again with
    // order_, which must therefore be set first.
    invalidate();
    sort(0, order == FileOrder::Name ? Qt::AscendingOrder : Qt::DescendingOrder);
}

QString SortedFiles::pathAt(int row) const {
    const QModelIndex s = mapToSource(index(row, 0));
    // A row outside the model maps to an invalid index and gives an empty path, without calling
    // pathOf_.
    return s.isValid() ? pathOf_(s.row()) : QString();
}

bool SortedFiles::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Newest and largest first; names in the order a person counts.
    if (order_ != FileOrder::Name) {
        const QFileInfo a(pathOf_(left.row())), b(pathOf_(right.row()));
        if (order_ == FileOrder::Size && a.size() != b.size()) return a.size() < b.size();
        if (order_ == FileOrder::Date && a.lastModified() != b.lastModified()) return a.lastModified() < b.lastModified();
        // Equal: by name, the same way up whatever the direction.
        const bool byName = QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive) > 0;
        // The test is reversed because these orders sort descending: for a.jpg and b.jpg of equal
        // size, b counts as less than a, and the descending sort then puts a.jpg first.
        return byName;
    }
    static const QCollator collator = [] {
        QCollator c;
        // Digits compare as numbers: IMG_2 comes before IMG_10.
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(left.data().toString(), right.data().toString()) < 0;
}

FileDetailsModel::FileDetailsModel(SortedFiles* files, QObject* parent) : QAbstractProxyModel(parent), files_(files) {
    setSourceModel(files);
    // A flat list: every change of the files is a change of all three columns.
    connect(files, &QAbstractItemModel::modelAboutToBeReset, this, &FileDetailsModel::beginResetModel);
    connect(files, &QAbstractItemModel::modelReset, this, &FileDetailsModel::endResetModel);
    // A new order keeps the selection and the current row with their files.
    connect(files, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        // Sent before the list is read, so that indexes a view makes persistent in answer to this
        // signal are moved as well.
        emit layoutAboutToBeChanged();
        moving_.clear();
        // Each of our persistent indexes is paired with one on the file's row in the sorted model.
        // The sorted model updates its own while it reorders, which later tells where the file
        // went.
        for (const QModelIndex& p : persistentIndexList())
            moving_.append({p, QPersistentModelIndex(files_->index(p.row(), 0))});
    });
    connect(files, &QAbstractItemModel::layoutChanged, this, [this] {
        // The column is kept and the row follows the file: an index at row 5, column 2 whose file
        // moved to row 0 becomes row 0, column 2. A file that is gone makes the index invalid.
        for (const auto& [proxy, file] : std::as_const(moving_))
            changePersistentIndex(proxy, file.isValid() ? index(file.row(), proxy.column()) : QModelIndex());
        moving_.clear();
        emit layoutChanged();
    });
    connect(files, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
    connect(files, &QAbstractItemModel::rowsInserted, this, &FileDetailsModel::endInsertRows);
    connect(files, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { beginRemoveRows({}, first, last); });
    connect(files, &QAbstractItemModel::rowsRemoved, this, &FileDetailsModel::endRemoveRows);
    connect(files, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& a, const QModelIndex& b) {
        // The sorted model has one column, so the range is widened to the last one here; otherwise
        // size, date and status would not be redrawn.
        emit dataChanged(index(a.row(), 0), index(b.row(), kColumns - 1));
    });
}

int FileDetailsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : files_->rowCount(); }
int FileDetailsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QModelIndex FileDetailsModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= kColumns) return {};
    return createIndex(row, column);
}

QModelIndex FileDetailsModel::parent(const QModelIndex&) const { return {}; }

QModelIndex FileDetailsModel::mapToSource(const QModelIndex& proxy) const {
    // All four columns of a row lead to the single column of the sorted model, so mapping there
    // and back ends in the name column.
    return proxy.isValid() ? files_->index(proxy.row(), 0) : QModelIndex();
}

QModelIndex FileDetailsModel::mapFromSource(const QModelIndex& source) const {
    return source.isValid() ? index(source.row(), 0) : QModelIndex();
}

QVariant FileDetailsModel::data(const QModelIndex& i, int role) const {
    if (!i.isValid()) return {};
    if (i.column() == Name) {
        if (role == Qt::DecorationRole) {
            // A small picture in the list: the thumbnail scaled down to a line.
            const QVariant v = files_->index(i.row(), 0).data(role);
            const QPixmap p = v.value<QPixmap>();
            // Without an icon size, or for a value that holds no pixmap, the answer is passed on
            // unscaled.
            if (p.isNull() || iconSize_.isEmpty()) return v;
            return p.scaled(iconSize_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        return files_->index(i.row(), 0).data(role);
    }
    const QString path = files_->pathAt(i.row());
    if (i.column() == Status) {
        // Before setFactsOf is called the status is simply empty and nothing is coloured.
        const FileFacts f = factsOf_ ? factsOf_(path) : FileFacts{};
        if (role == Qt::DisplayRole) return f.status;
        if (role == Qt::ForegroundRole && f.damaged) return QColor(0xc6, 0x28, 0x28);
        return {};
    }
    if (i.column() == Modified && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) {
        // When the camera took it, where the file says; else the file's own date.
        const qint64 taken = takenOf(path);
        if (role == Qt::ToolTipRole) return taken >= 0 ? takenTip_ : fileDateTip_;
        const QDateTime when = taken >= 0 ? QDateTime::fromSecsSinceEpoch(taken) : QFileInfo(path).lastModified();
        return (taken >= 0 ? takenWord_ : fileDateWord_).arg(QLocale().toString(when, QLocale::ShortFormat));
    }
    if (role == Qt::DisplayRole && i.column() == Size) return SizeText(files_->infoAt(i.row()).size());
    if (role == Qt::TextAlignmentRole && i.column() == Size) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// Reads the file only the first time its path is asked for, since data() comes here on every
// repaint. A file without a taken time is remembered too, as -1, so it is not searched again.
qint64 FileDetailsModel::takenOf(const QString& path) const {
    const auto it = taken_.constFind(path);
    if (it != taken_.constEnd()) return *it;
    const std::optional<verify::TakenTime> t = verify::TakenTimeOf(path.toStdString());
    const qint64 at = t ? static_cast<qint64>(t->epoch) : -1;
    taken_.insert(path, at);
    return at;
}

void FileDetailsModel::setDateWords(QString taken, QString ofFile, QString takenTip, QString ofFileTip) {
    takenWord_ = std::move(taken);
    fileDateWord_ = std::move(ofFile);
    takenTip_ = std::move(takenTip);
    fileDateTip_ = std::move(ofFileTip);
}

QVariant FileDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Fewer headers than columns is allowed; the remaining sections get no text.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_.at(section);
    return {};
}

void FileDetailsModel::setHeaders(const QStringList& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

}  // namespace camrescue
