// Addresses that come to the sample window's list from elsewhere: pasted with Ctrl+V, or dropped
// from a browser or a file manager. (The list's resizes pass here too.)
#include "app/downloader_test.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTableWidget>
#include <QUrl>

namespace qn {

namespace {

bool IsDownloadable(const QUrl& Url) {
    const QString Scheme = Url.scheme().toLower();
    return Url.isValid() && !Url.host().isEmpty() &&
           (Scheme == QStringLiteral("http") || Scheme == QStringLiteral("https") ||
            Scheme == QStringLiteral("ftp"));
}

// The addresses in what was pasted or dropped, as the user would type them: a browser gives a
// list of URLs, a text may hold one address a line.
QStringList DownloadableUrls(const QMimeData& Data) {
    QStringList Result;
    if (Data.hasUrls()) {
        for (const QUrl& Url : Data.urls())
            if (IsDownloadable(Url)) Result << Url.toString();
        if (!Result.isEmpty()) return Result;
    }
    if (Data.hasText()) {
        const QStringList Lines = Data.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& Line : Lines) {
            const QString Text = Line.trimmed();
            if (IsDownloadable(QUrl(Text, QUrl::StrictMode))) Result << Text;
        }
    }
    return Result;
}

} // namespace

int TDownLoaderTest::AddUrls(const QMimeData& Data) {
    const QStringList Urls = DownloadableUrls(Data);
    if (Urls.isEmpty()) {
        ShowMessage(QStringLiteral("There is no http, https or ftp address to add."));
        return 0;
    }
    TqnDownLoadItem* Last = nullptr;
    for (const QString& Url : Urls) {
        Last = FDownloader->DownLoadList()->Add();
        // Fills the local file from the output folder, as typing the URL does.
        Last->SetURL(Url.toStdString());
        AddRow(Last);
    }
    lvFiles->selectRow(RowOf(Last));
    lvFiles->scrollToItem(lvFiles->item(RowOf(Last), 0));
    UpdateButtons();
    return static_cast<int>(Urls.size());
}

void TDownLoaderTest::PasteUrls() {
    if (const QMimeData* Data = QApplication::clipboard()->mimeData()) {
        AddUrls(*Data);
    } else {
        ShowMessage(QStringLiteral("There is no http, https or ftp address to add."));
    }
}

bool TDownLoaderTest::eventFilter(QObject* Watched, QEvent* Event) {
    if (lvFiles && Watched == lvFiles && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Paste)) {
        Guarded([this] { PasteUrls(); });
        return true;
    }
    if (lvFiles && Watched == lvFiles->viewport()) {
        switch (Event->type()) {
        case QEvent::Resize:
            FitUrlColumn();
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Only what can become a download is welcome.
            auto* Drag = static_cast<QDropEvent*>(Event);
            if (Drag->mimeData() && !DownloadableUrls(*Drag->mimeData()).isEmpty()) {
                Drag->setDropAction(Qt::CopyAction);
                Drag->accept();
            } else {
                Drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* Drop = static_cast<QDropEvent*>(Event);
            if (Drop->mimeData()) Guarded([&] { AddUrls(*Drop->mimeData()); });
            Drop->setDropAction(Qt::CopyAction);
            Drop->accept();
            return true;
        }
        default:
            break;
        }
    }
    return TqnDemoBaseForm::eventFilter(Watched, Event);
}

} // namespace qn
