#pragma once
// The viewer page frmView: thumbnails of the Vudev Azoz or the Deep Scan
// folder, one at a time; opening a thumbnail opens its file with the system's
// program. The logic is ViewerLogic; this page shows what it sets.

#include "camrescue/shell/qt/PageWindow.h"
#include "camrescue/viewer/ViewerLogic.h"
#include "camrescue/viewer/qt/FileDetailsModel.h"
#include "camrescue/viewer/qt/ThumbnailModel.h"

#include <QComboBox>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>

#include <memory>

namespace camrescue {

class ViewerPage : public PageWindow, public ViewerView {
    Q_OBJECT
public:
    explicit ViewerPage(QWidget* parent = nullptr);
    ~ViewerPage() override;

    void load();
    void xpTurbo_Click();
    void xpDeep_Click();
    void ImgThumb_ItemOpened(int index);
    void butClose_Click();
    void Timer1_Timer();
    // The list mode (name, size, date) or the thumbnail grid.
    void setListMode(bool list);
    bool listMode() const { return views->currentWidget() == FileList; }
    void setOrder(FileOrder order);
    // The selected files, full paths, in the shown order.
    std::vector<std::string> selectedFiles() const;
    // "Copy to...": the selected files into a folder the user chooses.
    void butCopy_Click();
    void updatePreview();

    ViewerLogic& logic() { return *logic_; }
    ThumbnailModel* model() const { return model_; }
    const ImageViewerTexts& texts() const { return texts_; }

    QRadioButton* xpTurbo;
    QRadioButton* xpDeep;
    QComboBox* cboFilter;   // all files, whole only, damaged only
    QLabel* lblStatus;
    QListView* ImgThumb;
    QTreeView* FileList;
    QStackedWidget* views;
    QSplitter* splitter;
    QLabel* preview;            // the larger picture of the current file
    QLabel* previewCaption;
    QLabel* lblSort;
    QComboBox* cmbSort;
    QPushButton* butGrid;
    QPushButton* butList;
    QPushButton* butPreview;
    QTimer* Timer1;
    QPushButton* butCopy;
    QPushButton* butClose;
    SortedFiles* sorted() const { return sorted_; }

    // ViewerView
    void clearThumbnails() override;
    void addThumbnail(const std::string& caption, const std::string& picture) override;
    void setStatus(const std::string& text, bool visible) override;
    void startStatusTimer() override;
    void setSelectedView(ViewKind kind) override;
    void pumpEvents() override;

protected:
    // The preview follows the window's size.
    void resizeEvent(QResizeEvent* event) override;
    // The window's size as the person left it (the settings store), and kept
    // there when it closes. True: it was left maximized.
    bool restoreSize();
    void unload() override;

private:
    ImageViewerTexts texts_;
    std::string language_;
    std::string programFolder_;
    ThumbnailModel* model_;
    SortedFiles* sorted_;
    FileDetailsModel* details_;
    QAbstractItemView* currentView() const;
    std::unique_ptr<ViewerLogic> logic_;
};

}  // namespace camrescue
