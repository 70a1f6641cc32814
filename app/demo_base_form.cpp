#include "app/demo_base_form.h"

#include "app/banner.h"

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
    imLogoLeft->setFixedWidth(static_cast<int>(300 * Scale));
    imLogoRight->setFixedWidth(static_cast<int>(209 * Scale));
    for (TqnBannerImage* Image : {imLogoLeft, imLogoMiggle, imLogoRight}) {
        BannerLayout->addWidget(Image, Image == imLogoMiggle ? 1 : 0);
        Image->OnClick = [this] { Guarded([this] { imLogoLeftClick(); }); };
    }
    Layout->addWidget(Banner);

    pnlMain = new QWidget(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    Layout->addWidget(pnlMain, 1);
}

std::string TqnDemoBaseForm::SupportAddress() const {
    // The documentation that came with the program, else the one beside its sources.
    for (const QString& Folder : {QStringLiteral(QN_DOC_DIR), QStringLiteral(QN_SOURCE_DIR)}) {
        const QFileInfo Readme(QDir(Folder), QStringLiteral("README.md"));
        if (Readme.isFile())
            return QUrl::fromLocalFile(Readme.absoluteFilePath()).toString().toStdString();
    }
    return {};
}

void TqnDemoBaseForm::imLogoLeftClick() {
    const std::string Address = SupportAddress();
    if (Address.empty()) return;
    if (!OpenUrl(QUrl(QString::fromStdString(Address))))
        ShowError(QStringLiteral("Cannot open %1").arg(QString::fromStdString(Address)));
}

void TqnDemoBaseForm::Guarded(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::exception& Error) {
        ShowError(QString::fromStdString(Error.what()));
    }
}

void TqnDemoBaseForm::ShowError(const QString& Text) {
    auto* Box = new QMessageBox(QMessageBox::Critical, windowTitle(), Text, QMessageBox::Ok, this);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setWindowModality(Qt::WindowModal);
    Box->open();
}

double TqnDemoBaseForm::FontScale() const {
    // The sizes were laid out for a font 13 pixels high; never smaller than that.
    return std::max(1.0, fontMetrics().height() / 13.0);
}

} // namespace qn
