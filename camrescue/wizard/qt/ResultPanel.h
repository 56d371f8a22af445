#pragma once
// The recovery page's result: how the run ended, the files each pass saved,
// the folder they are in and the files with unreadable sectors, with buttons
// to open that folder and to view the files. It stays until the user leaves
// the page.

#include "camrescue/wizard/RunSummary.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

class QGridLayout;

namespace camrescue {

class ResultPanel : public QWidget {
    Q_OBJECT
public:
    explicit ResultPanel(QWidget* parent = nullptr);

    void show(const RunSummary& summary, const DesktopTexts& texts);

    QLabel* headline;
    QLabel* notes;
    QLabel* damagedCaption;
    QListWidget* damagedList;
    QPushButton* openFolder;
    QPushButton* viewFiles;
    QPushButton* deepScanNow;
    // The figures as shown: label, value.
    std::vector<std::pair<QLabel*, QLabel*>> figures;

private:
    QGridLayout* grid_;
};

}  // namespace camrescue
