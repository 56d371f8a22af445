#pragma once
// The viewer page frmView: thumbnails of the Vudev Azoz or the Deep Scan
// folder, one at a time; opening a thumbnail opens its file with the system's
// program. The logic is ViewerLogic; this page shows what it sets.

#include "camrescue/shell/qt/PageWindow.h"
#include "camrescue/viewer/ViewerLogic.h"
#include "camrescue/viewer/qt/ThumbnailModel.h"

#include <QComboBox>
#include <QListView>
#include <QTimer>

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

    ViewerLogic& logic() { return *logic_; }
    ThumbnailModel* model() const { return model_; }
    const ImageViewerTexts& texts() const { return texts_; }

    QRadioButton* xpTurbo;
    QRadioButton* xpDeep;
    QComboBox* cboFilter;   // all files, whole only, damaged only
    QLabel* lblStatus;
    QListView* ImgThumb;
    QTimer* Timer1;
    QPushButton* butClose;

    // ViewerView
    void clearThumbnails() override;
    void addThumbnail(const std::string& caption, const std::string& picture) override;
    void setStatus(const std::string& text, bool visible) override;
    void startStatusTimer() override;
    void setSelectedView(ViewKind kind) override;
    void pumpEvents() override;

private:
    ImageViewerTexts texts_;
    std::string language_;
    std::string programFolder_;
    ThumbnailModel* model_;
    std::unique_ptr<ViewerLogic> logic_;
};

}  // namespace camrescue
