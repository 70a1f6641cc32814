// The news check of the sample window: at start, when the user keeps news switched on, and on
// "View".
#include "app/downloader_test.h"

#include <QCheckBox>
#include <QFileInfo>

namespace qn {

namespace {

QString ToQString(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The newest error of the news checker's item, after a separator; empty without one.
QString LastError(const TqnNewsChecker& Checker, const QString& Separator) {
    const TqnErrorList* Errors = Checker.Item()->Errors();
    return Errors->Count() > 0 ? Separator + ToQString(Errors->Messages(Errors->Count() - 1))
                               : QString();
}

} // namespace

void TDownLoaderTest::ViewClick() {
    // Raises "Operation is in progress" while a check runs.
    FNewsChecker->Start(true);
    ++FNewsCheck;
    FViewPending = true;
    UpdateButtons();
}

// News opens its page when the user asked ("View") or keeps news switched on; the first copy of
// the page is no news, only what later ones are compared with.
void TDownLoaderTest::NewsExist() {
    if (FViewPending) {
        OpenLocalFile(FNewsChecker->LocalFile(), true);
    } else if (FFirstNewsCopy) {
        AddLogLine(QStringLiteral("The news page was fetched for the first time; its changes "
                                  "will be shown from now on."));
    } else if (cbCheckNews->isChecked()) {
        OpenLocalFile(FNewsChecker->LocalFile(), false);
    }
}

void TDownLoaderTest::NewsCheckEnded() {
    // The checker tells of news only after it has told of the end: what the end means is decided
    // once that has come too. A check started meanwhile has its own end.
    QMetaObject::invokeMethod(
        this,
        [this, Check = FNewsCheck] {
            Guarded([&] {
                if (Check == FNewsCheck) NewsCheckSettled();
            });
        },
        Qt::QueuedConnection);
}

void TDownLoaderTest::NewsCheckSettled() {
    const bool Viewing = FViewPending;
    FViewPending = false;
    FFirstNewsCopy = false;
    // Not a dialog: nobody asked for this check.
    if (FNewsChecker->Item()->Status() == psFailed)
        AddLogLine(QStringLiteral("The news check failed") +
                   LastError(*FNewsChecker, QStringLiteral(": ")));
    // News has been opened already, by the news event.
    if (!Viewing || FNewsChecker->NewsExist()) return;
    if (!QFileInfo::exists(ToQString(FNewsChecker->LocalFile()))) {
        ShowError(QStringLiteral("The news page could not be fetched.") +
                  LastError(*FNewsChecker, QStringLiteral("\n")));
        return;
    }
    OpenLocalFile(FNewsChecker->LocalFile(), true);
}

} // namespace qn
