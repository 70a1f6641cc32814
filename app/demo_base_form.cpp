/*
 * Builds the frame shared by the sample windows and answers clicks on its banner. The constructor
 * puts the banner above pnlMain and gives its three images the same click handler, run through
 * Guarded. That handler asks SupportAddress, which looks through the folders from
 * DocumentationFolders, and then either opens the result with OpenUrl or shows the about box. The
 * message boxes are opened without waiting for an answer and delete themselves when closed.
 */
#include "app/demo_base_form.h"

#include "app/banner.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace qn {

std::function<bool(const QUrl&)> TqnDemoBaseForm::OpenUrl = [](const QUrl& Url) {
    return QDesktopServices::openUrl(Url);
};

TqnDemoBaseForm::TqnDemoBaseForm(QWidget* Parent) : QWidget(Parent) {
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    auto* Banner = new QWidget(this);
    Banner->setObjectName(QStringLiteral("pnlBanner"));
    const double Scale = FontScale();
    Banner->setFixedHeight(static_cast<int>(78 * Scale));
    auto* BannerLayout = new QHBoxLayout(Banner);
    BannerLayout->setContentsMargins(0, 0, 0, 0);
    BannerLayout->setSpacing(0);
    imLogoLeft = new TqnBannerImage(bpLeft, Banner);
    imLogoMiggle = new TqnBannerImage(bpMiddle, Banner);
    imLogoRight = new TqnBannerImage(bpRight, Banner);
    imLogoLeft->setObjectName(QStringLiteral("imLogoLeft"));
    imLogoMiggle->setObjectName(QStringLiteral("imLogoMiggle"));
    imLogoRight->setObjectName(QStringLiteral("imLogoRight"));
    // The name gives way in a narrow window, down to the mark and "Quillon"; the way to help
    // does not.
    imLogoLeft->setMinimumWidth(static_cast<int>(170 * Scale));
    imLogoLeft->setMaximumWidth(static_cast<int>(300 * Scale));
    // At scale 1 in a window 756 wide, this part takes 209, the name its limit of 300 and the
    // middle band the remaining 247. At a width of 400 the name shrinks to about 191 and the
    // middle all but vanishes.
    imLogoRight->setFixedWidth(static_cast<int>(209 * Scale));
    for (TqnBannerImage* Image : {imLogoLeft, imLogoMiggle, imLogoRight}) {
        // The name takes its full width before the band in the middle gets any.
        BannerLayout->addWidget(Image, Image == imLogoLeft ? 1000 : Image == imLogoMiggle ? 1 : 0);
        Image->OnClick = [this] { Guarded([this] { imLogoLeftClick(); }); };
    }
    Layout->addWidget(Banner);

    pnlMain = new QWidget(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    Layout->addWidget(pnlMain, 1);
}

std::function<QStringList()> TqnDemoBaseForm::DocumentationFolders = [] {
    // Beside the program as installed (so a moved installation finds its own), then where the
    // build installs it. Never the sources of the machine it was built on.
    return QStringList{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(QN_DOC_FROM_BIN)),
        QStringLiteral(QN_DOC_DIR)};
};

std::string TqnDemoBaseForm::SupportAddress() const {
    for (const QString& Folder : DocumentationFolders()) {
        const QFileInfo Readme(QDir(Folder), QStringLiteral("README.md"));
        if (Readme.isFile())
            return QUrl::fromLocalFile(Readme.absoluteFilePath()).toString().toStdString();
    }
    return {};
}

// The address comes from a virtual method, so a derived window that overrides it changes where all
// three banner parts lead.
void TqnDemoBaseForm::imLogoLeftClick() {
    const std::string Address = SupportAddress();
    if (Address.empty()) {
        ShowAbout();
        return;
    }
    if (!OpenUrl(QUrl(QString::fromStdString(Address))))
        ShowError(QStringLiteral("Cannot open %1").arg(QString::fromStdString(Address)));
}

void TqnDemoBaseForm::ShowAbout() {
    // This is rich text, so the path is escaped: a folder name with & or < in it would otherwise
    // be read as markup.
    const QString Text =
        QStringLiteral("<p><b>Quillon Internet Suite</b>, version %1</p>"
                       "<p>Downloads files in segments, shows their progress and checks a news "
                       "page.</p>"
                       "<p>The documentation is installed with the program, as %2; "
                       "it is not there on this computer.</p>")
            .arg(QStringLiteral(QN_VERSION),
                 QDir::cleanPath(QStringLiteral(QN_DOC_DIR "/README.md")).toHtmlEscaped());
    auto* Box = new QMessageBox(QMessageBox::Information, QStringLiteral("About"), Text,
                                QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("AboutBox"));
    Box->setTextFormat(Qt::RichText);
    // Box->open() returns at once, so the box has to live on the heap and free itself after the
    // user closes it.
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setWindowModality(Qt::WindowModal);
    Box->open();
}

// Handlers must throw types derived from std::exception, the only ones caught here.
void TqnDemoBaseForm::Guarded(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::exception& Error) {
        ShowError(QString::fromStdString(Error.what()));
    }
}

namespace {

void OpenMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text) {
    auto* Box = new QMessageBox(Icon, Parent->windowTitle(), Text, QMessageBox::Ok, Parent);
    // Error texts can quote addresses and replies. Without this Qt would guess the format and
    // might render such a text as markup.
    Box->setTextFormat(Qt::PlainText);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setWindowModality(Qt::WindowModal);
    Box->open();
}

} // namespace

void TqnDemoBaseForm::ShowError(const QString& Text) {
    OpenMessageBox(this, QMessageBox::Critical, Text);
}

void TqnDemoBaseForm::ShowMessage(const QString& Text) {
    OpenMessageBox(this, QMessageBox::Information, Text);
}

// A line height of 26 gives 2.0 and so a banner 156 pixels high; a height of 10 still gives 1.0.
double TqnDemoBaseForm::FontScale() const {
    // The sizes were laid out for a font 13 pixels high; never smaller than that.
    return std::max(1.0, fontMetrics().height() / 13.0);
}

} // namespace qn
