// What a row of the sample window's list offers besides the buttons: its context menu, opening a
// finished download and its folder, copying its URL, and deleting it with its file.
#include "app/downloader_test.h"

#include "app/sample_texts.h"
#include "engine/resume_file.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>

#include <functional>

namespace qn {

namespace {

QString ToQString(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The files a download of the item leaves: the file, its partial sibling and its resume file.
QStringList FilesOf(const TqnDownLoadItem& Item) {
    if (Item.LocalFile().empty()) return {};
    const QString File = ToQString(Item.LocalFile());
    return {File, File + QLatin1Char('~'), ToQString(ResumeFileName(Item.LocalFile()))};
}

bool HasFiles(const TqnDownLoadItem& Item) {
    for (const QString& File : FilesOf(Item))
        if (QFileInfo(File).isFile()) return true;
    return false;
}

} // namespace

QMenu* TDownLoaderTest::ShowRowMenu(int Row, const QPoint& GlobalPosition) {
    TqnDownLoadItem* Item = ItemOfRow(Row);
    if (!Item) return nullptr;
    lvFiles->selectRow(Row);
    const bool Started = IsStarted(Item);
    const QFileInfo File(ToQString(Item->LocalFile()));
    auto* Menu = new QMenu(this);
    Menu->setObjectName(QStringLiteral("RowMenu"));
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each action acts on the row's item, if the item is still there when it is chosen.
    const auto Add = [&](const char* Name, const QString& Caption, bool Enabled,
                         std::function<void(TqnDownLoadItem*)> Act) {
        QAction* Action = Menu->addAction(Caption);
        Action->setObjectName(QLatin1String(Name));
        Action->setEnabled(Enabled);
        connect(Action, &QAction::triggered, this, [this, Item, Act] {
            Guarded([&] {
                if (RowOf(Item) >= 0) Act(Item);
            });
        });
        return Action;
    };
    QAction* Open = Add("actOpen", QStringLiteral("Open"),
                        !Started && Item->Status() == psSuccess && File.isFile(),
                        [this](TqnDownLoadItem* It) { OpenItemFile(It); });
    Menu->setDefaultAction(Open);
    Add("actOpenFolder", QStringLiteral("Open Containing Folder"),
        QFileInfo(FolderOf(Item)).isDir(), [this](TqnDownLoadItem* It) { OpenItemFolder(It); });
    Add("actCopyUrl", QStringLiteral("Copy URL"), !Item->URL().empty(),
        [this](TqnDownLoadItem* It) { CopyItemUrl(It); });
    Menu->addSeparator();
    Add("actStart", QStringLiteral("Start"), !Started, [this](TqnDownLoadItem* It) {
        lvFiles->selectRow(RowOf(It));
        DownLoadClick();
    });
    Add("actStop", QStringLiteral("Stop"), Started, [this](TqnDownLoadItem* It) {
        FDownloader->Stop(It);
        UpdateButtons();
    });
    Menu->addSeparator();
    Add("actDelete", QStringLiteral("Delete"), !Started,
        [this](TqnDownLoadItem* It) { DeleteItem(It, false); });
    Add("actDeleteWithFile", QStringLiteral("Delete with File..."), !Started && HasFiles(*Item),
        [this](TqnDownLoadItem* It) { DeleteItem(It, true); });
    Menu->popup(GlobalPosition);
    return Menu;
}

void TDownLoaderTest::OpenItemFile(TqnDownLoadItem* Item) {
    OpenLocalFile(Item->LocalFile(), true);
}

// The folder of the item's file; the output folder while the file has no name yet.
QString TDownLoaderTest::FolderOf(const TqnDownLoadItem* Item) const {
    return Item->LocalFile().empty() ? QDir(ToQString(FDownloader->LocalFolder())).absolutePath()
                                     : QFileInfo(ToQString(Item->LocalFile())).absolutePath();
}

void TDownLoaderTest::OpenItemFolder(TqnDownLoadItem* Item) {
    const QString Folder = FolderOf(Item);
    if (!OpenUrl(QUrl::fromLocalFile(Folder)))
        ShowError(QStringLiteral("Cannot open %1").arg(Folder));
}

void TDownLoaderTest::CopyItemUrl(TqnDownLoadItem* Item) {
    QApplication::clipboard()->setText(ToQString(Item->URL()));
}

// Deletes the item; with its file, only once the user has said yes, and the item stays when a
// file cannot be removed.
void TDownLoaderTest::DeleteItem(TqnDownLoadItem* Item, bool WithFile) {
    if (IsStarted(Item)) return;
    if (!WithFile) {
        // The row goes with the item.
        FDownloader->DownLoadList()->Delete(Item->Index());
        UpdateButtons();
        return;
    }
    const QString File = ToQString(Item->LocalFile());
    auto* Box =
        new QMessageBox(QMessageBox::Question, windowTitle(),
                        QStringLiteral("Delete %1 from the list and the file %2 from the disk?")
                            .arg(DisplayUrl(Item->URL()), File),
                        QMessageBox::Yes | QMessageBox::No, this);
    Box->setObjectName(QStringLiteral("DeleteQuery"));
    Box->setDefaultButton(QMessageBox::No);
    Box->setTextFormat(Qt::PlainText);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setWindowModality(Qt::WindowModal);
    connect(Box, &QMessageBox::finished, this, [this, Item](int Answer) {
        Guarded([&] {
            if (Answer != QMessageBox::Yes || RowOf(Item) < 0 || IsStarted(Item)) return;
            for (const QString& Name : FilesOf(*Item)) {
                QFile Target(Name);
                if (QFileInfo(Name).isFile() && !Target.remove()) {
                    ShowError(
                        QStringLiteral("Cannot delete %1: %2").arg(Name, Target.errorString()));
                    return;
                }
            }
            FDownloader->DownLoadList()->Delete(Item->Index());
            UpdateButtons();
        });
    });
    Box->open();
}

} // namespace qn
