#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

namespace qn {

class TqnBannerImage;

// The common frame of the sample windows: a banner across the top that leads to help when
// clicked, and the main panel below it, where a derived window puts its controls.
class TqnDemoBaseForm : public QWidget {
public:
    explicit TqnDemoBaseForm(QWidget* Parent = nullptr);

    // Where a click on the banner leads: the documentation installed with the program, or
    // empty when there is none (the click then shows what the program is and where its
    // documentation belongs).
    virtual std::string SupportAddress() const;

    // Opens a document or address with the desktop's default handler. Replaceable, so that
    // tests can see what would be opened without starting a browser.
    static std::function<bool(const QUrl&)> OpenUrl;
    // The folders where the installed documentation may be, in order. Replaceable for tests.
    static std::function<QStringList()> DocumentationFolders;

    TqnBannerImage* imLogoLeft;
    TqnBannerImage* imLogoMiggle;
    TqnBannerImage* imLogoRight;
    QWidget* pnlMain;

protected:
    void imLogoLeftClick();
    // Runs an event handler; what it throws is shown in a message box over this window. An
    // exception must not cross Qt's event loop: the program would end.
    void Guarded(const std::function<void()>& Handler);
    // Shows an error in a window-modal message box that does not block the caller.
    void ShowError(const QString& Text);
    // The same for a message that is no error.
    void ShowMessage(const QString& Text);
    // The program's name, version and where its documentation belongs.
    void ShowAbout();
    // The font's line height against the one the window's sizes were first laid out for.
    double FontScale() const;
};

} // namespace qn
