#pragma once

#include "app/demo_base_form.h"
#include "engine/multi_downloader.h"
#include "engine/news_checker.h"
#include "ui/progress_bar_dc.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QEventLoop;
class QLineEdit;
class QPlainTextEdit;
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
    QCheckBox *cbPassiveFTP{}, *cbCheckNews{};
    QLineEdit* edtNewsURL{};
    QPushButton *btnView{}, *btnExit{};

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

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
    void SetRowText(int Row, int Column, const QString& Text);

    // Handlers of the buttons.
    void AddNewClick();
    void DeleteClick();
    void GetInfoClick();
    void DownLoadClick();
    void StopClick();
    void ViewClick();
    void ListDoubleClick();
    void PageChange();

    // Handlers of the components.
    void DownloaderChanged(TqnInternetItem* Item);
    void DownloaderStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status);
    void DownloaderDataItemProceed(TqnInternetItem* Item);
    void ComponentBusyChanged();
    void NewsCheckEnded();
    void OpenLocalFile(const std::string& File);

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
    QEventLoop* FIdleLoop = nullptr;
};

} // namespace qn
