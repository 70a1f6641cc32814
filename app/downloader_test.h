#pragma once

#include "app/demo_base_form.h"
#include "engine/multi_downloader.h"
#include "engine/news_checker.h"
#include "ui/progress_bar_dc.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace qn {

class TqnDemoServer;
class TqnQtMessagePump;
class TqnQtVisualStyle;

// Where the window keeps the downloader's settings and the news switch.
inline constexpr const char* SampleSettingsKey =
    "\\Software\\Quillon Components\\Quillon Internet Suite\\ZovazAzidEdadaz";

struct TqnSampleOptions {
    // The page checked for news at start and by "View"; empty: no news checks.
    std::string NewsUrl;
    // Where the news page is kept; empty: qnnews.html in the user's cache folder.
    std::string NewsFile;
    // A running demo server: its files fill the list and start at once, downloads go to a
    // temporary folder, and the user's settings are neither read nor written.
    TqnDemoServer* Demo = nullptr;
};

// The sample window: a list of downloads with their progress, the details of the selected one,
// and the downloader's options. It owns its components and runs their events on Qt's thread; make
// one window per thread.
class TDownLoaderTest : public TqnDemoBaseForm {
public:
    explicit TDownLoaderTest(const TqnSampleOptions& Options = {}, QWidget* Parent = nullptr);
    ~TDownLoaderTest() override;

    TqnZovazAzidEdadaz* qnZovazAzidEdadaz() const { return FDownloader.get(); }
    TqnNewsChecker* qnNewsChecker() const { return FNewsChecker.get(); }
    TqnProgressBarDC* qnProgressBar() const { return FProgressBar.get(); }

    // The item of a row, or none.
    TqnDownLoadItem* ItemOfRow(int Row) const;
    // The item of the selected row, or none.
    TqnDownLoadItem* SelectedItem() const;
    // The row of an item, or -1.
    int RowOf(const TqnInternetItem* Item) const;
    // Stores the downloader's settings and the news switch (not in demo mode). Safe to call
    // more than once: at the end of the session, on quitting and when the window goes.
    void WriteSettings();
    // What happened without the user asking, oldest first: a news check that failed, a page
    // that could not be opened. The newest line shows at the bottom of the window.
    const QStringList& LogLines() const { return FLog; }
    // The menu of a row, as a right click shows it; none without an item in the row.
    QMenu* ShowRowMenu(int Row, const QPoint& GlobalPosition);
    // Adds a download for every http, https or ftp address in the data, selects the last one
    // and returns how many were added; says so when there was none.
    int AddUrls(const QMimeData& Data);

    // Asks the user for a folder, starting in Folder; empty when cancelled. Replaceable, so that
    // tests need no dialog.
    static std::function<QString(QWidget* Parent, const QString& Folder)> ChooseFolder;

    // The controls, named as their objects are.
    QTabWidget* pcMain{};
    QWidget *tsDownloading{}, *tsFileInfo{}, *tsOptions{};
    QTableWidget* lvFiles{};
    QPushButton *btnAddNew{}, *btnDelete{}, *btnDownLoad{}, *btnStop{};
    QLineEdit *edtURL{}, *edtFile{}, *edtUser{}, *edtPassword{};
    QComboBox* cmbPriority{};
    QSpinBox* edtThreadCount{};
    QPlainTextEdit *memInfo{}, *memPreview{}, *memErrors{};
    QPushButton *btnGetInfo{}, *btnAddNew2{}, *btnDownLoad2{}, *btnStop2{};
    QLineEdit* edtDirectory{};
    QSpinBox *edtTimeOut{}, *edtReconnect{}, *edtPreviewCount{}, *edtTryCount{}, *edtBufferSize{};
    QLineEdit *edtHttpProxy{}, *edtHttpPort{}, *edtFtpProxy{}, *edtFtpPort{}, *edtProxyBypass{},
        *edtProxyUser{}, *edtProxyPassword{};
    QPushButton* btnBrowse{};
    QCheckBox *cbPassiveFTP{}, *cbCheckNews{};
    QLineEdit* edtNewsURL{};
    QPushButton *btnView{}, *btnExit{};
    QLabel* lblLog{};

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    // Paste, drops and resizes of the list.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    class CellNotifier;
    enum TqnListColumn {
        colURL,
        colProceed,
        colSpeed,
        colElapsed,
        colRemained,
        colStatus,
        colProgress
    };

    void CreateComponents();
    void CreateDownloadingPage();
    void CreateFileInfoPage();
    void CreateOptionsPage();
    void ConnectEditors();
    void ReadSettings();
    void FormShow();

    // Connects a button to a handler, which runs guarded.
    void OnClick(QPushButton* Button, void (TDownLoaderTest::*Handler)());
    void AddRow(TqnDownLoadItem* Item);
    void RefillList();
    void UpdateButtons();
    bool IsStarted(const TqnInternetItem* Item) const;
    void ShowDetails(TqnDownLoadItem* Item);
    void FillOptions();
    void InvalidateProgressCell(int Row);
    // The URL column takes the list's width the other columns leave, but keeps a readable width.
    void FitUrlColumn();
    void SetRowText(int Row, int Column, const QString& Text);
    void SetRowToolTip(int Row, int Column, const QString& Text);
    void AddLogLine(const QString& Line);
    // The selected row's item, when it has a URL to start with; otherwise says why not.
    TqnDownLoadItem* ItemToStart();
    // A new row the user has left without typing anything goes again. Left: the user leaves it
    // now (another new row, closing), whether or not it is still selected.
    void DropUntouchedNewItem(bool Left = false);
    void UseEnvironmentProxies();

    // Handlers of the buttons.
    void AddNewClick();
    void DeleteClick();
    void GetInfoClick();
    void DownLoadClick();
    void StopClick();
    void ViewClick();
    void BrowseClick();
    void ListDoubleClick();
    void PageChange();

    // The actions of a row (context menu, double click).
    void OpenItemFile(TqnDownLoadItem* Item);
    void OpenItemFolder(TqnDownLoadItem* Item);
    QString FolderOf(const TqnDownLoadItem* Item) const;
    void CopyItemUrl(TqnDownLoadItem* Item);
    void DeleteItem(TqnDownLoadItem* Item, bool WithFile);
    void PasteUrls();

    // Handlers of the components.
    void DownloaderChanged(TqnInternetItem* Item);
    void DownloaderStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status);
    void DownloaderDataItemProceed(TqnInternetItem* Item);
    void ComponentBusyChanged();
    void DownloaderError(TqnInternetItem* Item, const std::string& Error);
    void NewsExist();
    void NewsCheckEnded();
    void NewsCheckSettled();
    // Opens a file with the desktop's handler. What the user asked for says why it failed in a
    // message; what the window does of its own accord says it in the log.
    bool OpenLocalFile(const std::string& File, bool AskedFor);

    // Waits, with Qt's events running, until the component is idle.
    void WaitUntilIdle(TqnCustomInternetControl* Component);
    // Runs Change with the filling flag set, restoring its old value afterwards.
    template <class Change> void Filling(Change Run) {
        const bool Old = FFilling;
        FFilling = true;
        try {
            Run();
        } catch (...) {
            FFilling = Old;
            throw;
        }
        FFilling = Old;
    }

    TqnSampleOptions FOptions;
    std::unique_ptr<TqnQtMessagePump> FPump;
    std::unique_ptr<TqnQtVisualStyle> FStyle;
    std::unique_ptr<QTemporaryDir> FDemoFolder;
    std::unique_ptr<TqnZovazAzidEdadaz> FDownloader;
    std::unique_ptr<TqnNewsChecker> FNewsChecker;
    std::unique_ptr<TqnProgressBarDC> FProgressBar;
    std::unique_ptr<CellNotifier> FCellNotifier;
    bool FFilling = false;
    bool FShown = false;
    bool FClosing = false;
    bool FViewPending = false;
    // Set while a check fetches the news page for the first time: that copy is no news.
    bool FFirstNewsCopy = false;
    // Counts the checks started, so that the end of one is not taken for another's.
    int FNewsCheck = 0;
    // The row "Add New..." made, until the user types into it.
    TqnDownLoadItem* FNewItem = nullptr;
    bool FDroppingNewItem = false;
    QStringList FLog;
    QEventLoop* FIdleLoop = nullptr;
};

} // namespace qn
