/*
 * Shows the program's boxes and file dialogs through Qt and translates between its own enums and
 * strings and Qt's. Both box methods take the same path: text through uiText, parent from
 * boxParent, button labels from NameBoxButtons, then a modal exec(). File choices pass their
 * filter through dialogFilter first. pumpEvents is throttled by a timer kept in the object, so
 * long-running code can call it freely.
 */
#include "camrescue/platform/qt/QtUserInterface.h"

#include "camrescue/shell/LanguageStrings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace camrescue {

QString uiText(const std::string& text) {
    QString t = QString::fromStdString(text);
    // The pair must go first; replacing lone "\r" before it would turn each "\r\n" into two line
    // breaks.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

QWidget* boxParent() {
    QWidget* w = QApplication::activeWindow();
    if (w && w->isVisible()) return w;
    // With no visible active window, the first visible, enabled top-level window that is not a
    // splash screen becomes the parent. If there is none, the box opens without a parent.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->isEnabled() && top->isWindow() && !(top->windowFlags() & Qt::SplashScreen))
            return top;
    return nullptr;
}

namespace {

QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
        case Icon::Information: return QMessageBox::Information;
        case Icon::Question: return QMessageBox::Question;
        case Icon::Exclamation: return QMessageBox::Warning;
        case Icon::Critical: return QMessageBox::Critical;
        case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QString boxTitle(const std::string& title) {
    return title.empty() ? QStringLiteral("camrescue") : QString::fromStdString(title);
}

}  // namespace

// Call this after the box has its buttons, since it relabels only those already present. A button
// whose language line is empty keeps Qt's label, and so does Retry, which has no entry in the
// table.
void NameBoxButtons(QMessageBox& box) {
    const DesktopTexts& t = desktopTexts();
    const std::pair<QMessageBox::StandardButton, DesktopLine> names[] = {
        {QMessageBox::Yes, DesktopLine::YesButton},
        {QMessageBox::No, DesktopLine::NoButton},
        {QMessageBox::Cancel, DesktopLine::CancelButton},
        {QMessageBox::Ok, DesktopLine::OkButton},
    };
    for (const auto& [which, line] : names)
        if (QAbstractButton* b = box.button(which); b && !t.line(line).empty())
            b->setText(QString::fromStdString(t.line(line)));
}

void QtUserInterface::message(const std::string& text, const std::string& title, Icon icon) {
    QMessageBox box(boxIcon(icon), boxTitle(title), uiText(text), QMessageBox::Ok, boxParent());
    NameBoxButtons(box);
    box.exec();
}

Answer QtUserInterface::ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                            std::optional<Answer> defaultButton) {
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    QMessageBox::StandardButton def = QMessageBox::Ok;
    switch (buttons) {
        case Buttons::Ok: break;
        case Buttons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
        case Buttons::YesNo: set = QMessageBox::Yes | QMessageBox::No; def = QMessageBox::Yes; break;
        case Buttons::YesNoCancel:
            set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            def = QMessageBox::Yes;
            break;
        case Buttons::RetryCancel: set = QMessageBox::Retry | QMessageBox::Cancel; def = QMessageBox::Retry; break;
    }
    // A caller's choice replaces the first-button default set above. Asking for Cancel on a Yes/No
    // box matches no button, so no default is set and Qt picks one itself.
    if (defaultButton) {
        switch (*defaultButton) {
            case Answer::Ok: def = QMessageBox::Ok; break;
            case Answer::Cancel: def = QMessageBox::Cancel; break;
            case Answer::Yes: def = QMessageBox::Yes; break;
            case Answer::No: def = QMessageBox::No; break;
            case Answer::Retry: def = QMessageBox::Retry; break;
        }
        if (!(set & def)) def = QMessageBox::NoButton;  // not one of the box's buttons
    }
    QMessageBox box(boxIcon(icon), boxTitle(title), uiText(text), set, boxParent());
    NameBoxButtons(box);
    if (def != QMessageBox::NoButton) box.setDefaultButton(def);
    // Cancel has no case of its own: it falls to the default branch and reaches the last return.
    switch (box.exec()) {
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::Retry: return Answer::Retry;
        case QMessageBox::Ok: return Answer::Ok;
        default: break;
    }
    // Escape on a box without Cancel: the safe answer.
    if (buttons == Buttons::YesNo) return Answer::No;
    if (buttons == Buttons::Ok) return Answer::Ok;
    return Answer::Cancel;
}

QString dialogFilter(const std::string& filter) {
    // "Images (*.img)|*.img|All files|*" -> "Images (*.img);;All files (*)"
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in pairs of name and patterns, and an unpaired last part is ignored. An
    // empty filter splits into one empty part, so the result is empty too.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        // Qt separates patterns with spaces: "*.img;*.bin" becomes "*.img *.bin".
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parentheses, so a name that already has some is kept as
        // it is and its second part is not used.
        if (!name.contains(QLatin1Char('('))) name += QStringLiteral(" (") + patterns + QLatin1Char(')');
        out << name;
    }
    return out.join(QStringLiteral(";;"));
}

std::string QtUserInterface::chooseFile(const FileChoice& choice) {
    const QString title = QString::fromStdString(choice.title);
    const QString folder = QString::fromStdString(choice.initialFolder);
    const QString filter = dialogFilter(choice.filter);
    QString path;
    // A folder request wins over save, and it takes no filter.
    if (choice.folder) {
        path = QFileDialog::getExistingDirectory(boxParent(), title, folder);
    } else if (choice.save) {
        QFileDialog::Options opts;
        // Qt asks before overwriting unless told not to, so the option is set when the caller did
        // not want the prompt.
        if (!choice.overwritePrompt) opts |= QFileDialog::DontConfirmOverwrite;
        path = QFileDialog::getSaveFileName(boxParent(), title, folder, filter, nullptr, opts);
    } else {
        path = QFileDialog::getOpenFileName(boxParent(), title, folder, filter);
    }
    return path.toStdString();
}

bool desktopOpen(const std::string& target) {
    if (target.empty()) return false;
    const QString t = QString::fromStdString(target);
    // A leading "/" marks a local path, which fromLocalFile escapes, so a "#" or "?" in a file
    // name is not read as part of a URL. Anything else is parsed as an address.
    const QUrl url = t.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(t) : QUrl(t, QUrl::TolerantMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

void QtUserInterface::pumpEvents() {
    // The engines hand off many times a second; repainting and the Stop press
    // need no more than about 60 turns of the loop a second.
    if (sincePump_.isValid() && sincePump_.elapsed() < 15) return;
    // Event handlers run inside this call, so the caller's state may have changed when it returns.
    // The 20 is a limit in milliseconds on the time spent here.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Restarted after the events are handled, so the 15 ms gap counts from the end of one turn: a
    // call 10 ms later returns at once, one 15 ms later runs.
    sincePump_.restart();
}

}  // namespace camrescue
