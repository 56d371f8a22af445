#pragma once
// The about page frmAbout: the program's name and version, the language
// file's version, and the support addresses that open the mail program or
// the browser.

#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/qt/PageWindow.h"

namespace camrescue {

class AboutPage : public PageWindow {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);
    void load();
    void butClose_Click();
    void Label7_Click();
    void Label11_Click();

    const HelpandSupportTexts& texts() const { return texts_; }
    const std::string& language() const { return language_; }

    QLabel* lblLine1;
    QLabel* Label1;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    LinkLabel* Label7;
    QLabel* lblWeb;
    LinkLabel* Label11;
    QLabel* Label8;
    QLabel* lblVersion;
    QLabel* Label3;
    QLabel* lblLangVer;
    QPushButton* butClose;

protected:
    void unload() override;

private:
    HelpandSupportTexts texts_;
    std::string language_;
};

}  // namespace camrescue
