#pragma once
// The viewer's files in the order the user chose (name, date or size), and,
// for the list mode, with their size, their date (when the camera took them,
// else the file's date, and which of the two it is) and their check beside
// the thumbnail model's name and picture.

#include <QAbstractProxyModel>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPersistentModelIndex>
#include <QSize>
#include <QSortFilterProxyModel>

#include <functional>

namespace camrescue {

enum class FileOrder { Name, Date, Size };

// The thumbnail model's rows in a chosen order (one column).
class SortedFiles : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // pathOf: the full path of the thumbnail model's row.
    explicit SortedFiles(std::function<QString(int)> pathOf, QObject* parent = nullptr);
    void setOrder(FileOrder order);
    FileOrder order() const { return order_; }
    // The full path of a row of this model.
    QString pathAt(int row) const;
    QFileInfo infoAt(int row) const { return QFileInfo(pathAt(row)); }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::function<QString(int)> pathOf_;
    FileOrder order_ = FileOrder::Name;
};

// What the list says of a file beside its name.
struct FileFacts {
    QString status;    // "Whole", "Damaged", "Unchecked" ("" not known)
    bool damaged = false;
};

// SortedFiles with four columns: name (and picture), size, date, status.
class FileDetailsModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    enum Column { Name = 0, Size = 1, Modified = 2, Status = 3 };
    static constexpr int kColumns = 4;
    explicit FileDetailsModel(SortedFiles* files, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void setHeaders(const QStringList& headers);
    // The size the list shows each file's picture at.
    void setIconSize(QSize size) { iconSize_ = size; }
    // Each file's check, by its full path.
    void setFactsOf(std::function<FileFacts(const QString& path)> factsOf) { factsOf_ = std::move(factsOf); }
    // The words of the date column ("%1 (taken)", "%1 (file date)") and their tooltips.
    void setDateWords(QString taken, QString ofFile, QString takenTip, QString ofFileTip);

private:
    SortedFiles* files_;
    QSize iconSize_;
    QStringList headers_;
    std::function<FileFacts(const QString&)> factsOf_;
    QString takenWord_ = QStringLiteral("%1"), fileDateWord_ = QStringLiteral("%1"), takenTip_, fileDateTip_;
    // A photo's taken time, read once: -1 none.
    mutable QHash<QString, qint64> taken_;
    qint64 takenOf(const QString& path) const;
    QList<QPair<QPersistentModelIndex, QPersistentModelIndex>> moving_;  // ours, the file's, while the order changes
};

// "1.4 MB", "812 KB", "512 bytes".
QString SizeText(qint64 bytes);

}  // namespace camrescue
