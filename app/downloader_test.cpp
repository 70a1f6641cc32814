/*
 * Drives the downloader window: a list of downloads, a page with the details of the selected one
 * and a page of options, over a downloader and a news checker. Edits go at once into the selected
 * item or the downloader, while the components' handlers write status, progress and errors back
 * into rows and fields. The window's own changes to the fields run inside Filling, and the editor
 * handlers do nothing while FFilling is set. Rows hold plain item pointers, so a row must go when
 * its item does. Closing stops the components, waits for them and then stores the settings.
 */
#include "app/downloader_test.h"

#include "app/environment_proxies.h"
#include "app/sample_texts.h"
#include "demo/demo_server.h"
#include "engine/failure_report.h"
#include "platform/date_time.h"
#include "platform/exception.h"
#include "platform/settings_store.h"
#include "qtui/message_pump.h"
#include "qtui/visual_style.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qn {

namespace {

// Sets a text only when it differs: setting it moves the cursor to the end, which would get in
// the way of the user typing into that very field.
void SetText(QLineEdit* Edit, const QString& Text) {
    if (Edit->text() != Text) Edit->setText(Text);
}

void SetText(QPlainTextEdit* Memo, const QString& Text) {
    if (Memo->toPlainText() != Text) Memo->setPlainText(Text);
}

QString ToQString(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The lines of a string list, joined as a memo shows them.
QString Lines(const TqnStrings& List) {
    QStringList Result;
    for (int I = 0; I < List.Count(); ++I) Result << ToQString(List[I]);
    return Result.join(QLatin1Char('\n'));
}

// The fields are carried over down to whole seconds and written in the default locale's short
// form, so order and separators follow the user's settings.
QString LocalDateTimeText(TDateTime Value) {
    const TqnSystemTime Time = DateTimeToSystemTime(Value);
    const QDateTime DateTime(QDate(Time.Year, Time.Month, Time.Day),
                             QTime(Time.Hour, Time.Minute, Time.Second));
    return QLocale().toString(DateTime, QLocale::ShortFormat);
}

// A whole number, or the conversion error that names the text.
int32_t PortFromText(const QString& Text) {
    // " 8080 " gives 8080, while "80a" throws and Guarded shows the message to the user. An empty
    // text would throw as well, which is why the port editors test for that before calling.
    bool Ok = false;
    const int Value = Text.trimmed().toInt(&Ok);
    if (!Ok) throw EqnConvertError("'" + Text.toStdString() + "' is not a valid port number");
    return Value;
}

QString DefaultNewsFile() {
    const QString Cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir(Cache).filePath(QStringLiteral("quillon/qnnews.html"));
}

QString DefaultDownloadFolder() {
    QString Folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The system may name no download folder; the home folder then takes its place. The slash at
    // the end gives the same form as the demo's folder in CreateComponents.
    if (Folder.isEmpty()) Folder = QDir::homePath();
    return QDir::toNativeSeparators(Folder) + QLatin1Char('/');
}

} // namespace

// Repaints an item's progress cell whenever its segments change, not only when its texts do.
class TDownLoaderTest::CellNotifier : public TqnControlNotifier {
public:
    CellNotifier(TqnCustomInternetControl* Control, TDownLoaderTest* Form)
        : TqnControlNotifier(Control), FForm(Form) {}
    // Item may have no row. RowOf then gives -1, which InvalidateProgressCell ignores.
    void DoResourceStateChanged(TqnInternetItem* Item) override {
        FForm->InvalidateProgressCell(FForm->RowOf(Item));
    }

private:
    TDownLoaderTest* FForm;
};

TDownLoaderTest::TDownLoaderTest(const TqnSampleOptions& Options, QWidget* Parent)
    : TqnDemoBaseForm(Parent), FOptions(Options), FPump(std::make_unique<TqnQtMessagePump>()) {
    setObjectName(QStringLiteral("DownLoaderTest"));
    setWindowTitle(QStringLiteral("ZovazAzidEdadaz - Sample"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("qnsample")));
    // Progress cells drawn in the desktop's style, unless the program has chosen another.
    if (!VisualStyleProvider()) {
        // FStyle is filled only when this window installs the provider itself. The destructor
        // relies on that to withdraw its own provider and leave one chosen by the program in
        // place.
        FStyle = std::make_unique<TqnQtVisualStyle>();
        SetVisualStyleProvider(FStyle.get());
    }
    // The components come before the editors are connected: ConnectEditors takes the downloader's
    // address, and ReadSettings fills the options from it.
    CreateComponents();

    auto* Layout = new QVBoxLayout(pnlMain);
    const int Margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    Layout->setContentsMargins(Margin, Margin, Margin, Margin);
    pcMain = new QTabWidget(pnlMain);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    Layout->addWidget(pcMain, 1);
    CreateDownloadingPage();
    CreateFileInfoPage();
    CreateOptionsPage();
    auto* Bottom = new QHBoxLayout();
    // The newest line of the log; all of them as its tooltip.
    lblLog = new QLabel(pnlMain);
    lblLog->setObjectName(QStringLiteral("lblLog"));
    lblLog->setTextFormat(Qt::PlainText);
    // With its width ignored, a long log line is cut off instead of forcing the window to grow.
    lblLog->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Bottom->addWidget(lblLog, 1);
    btnExit = new QPushButton(QStringLiteral("E&xit"), pnlMain);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    Bottom->addWidget(btnExit);
    Layout->addLayout(Bottom);
    connect(btnExit, &QPushButton::clicked, this, [this] { close(); });

    // The editors are live before the settings are read, so the values filled in by ReadSettings
    // must go through Filling. Otherwise they would come back as if the user had typed them.
    ConnectEditors();
    ReadSettings();

    const double Scale = FontScale();
    // Narrow enough for half a small screen; the list then scrolls sideways.
    setMinimumSize(static_cast<int>(400 * Scale), static_cast<int>(440 * Scale));
    resize(static_cast<int>(756 * Scale), static_cast<int>(509 * Scale));

    // A logout or a quit from outside keeps the list and the options.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { WriteSettings(); });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { WriteSettings(); });
}

TDownLoaderTest::~TDownLoaderTest() {
    // An exception leaving a destructor would end the program, and a message box would need the
    // window that is just going, so a failure is only logged.
    try {
        WriteSettings();
    } catch (const std::exception& Error) {
        qWarning("The settings could not be stored: %s", Error.what());
    }
    // The components stop their items as they go, and the window no longer listens: the rows
    // and the handlers would otherwise see components half destroyed.
    FClosing = true;
    // The rows go first, while the item pointers they hold are still valid.
    lvFiles->setRowCount(0);
    FCellNotifier.reset();
    FDownloader->OnIsBusyChanged = nullptr;
    FDownloader->OnStatusChanged = nullptr;
    FDownloader->OnGetResourceInfo = nullptr;
    FDownloader->OnError = nullptr;
    FDownloader->OnDataTextProceed = nullptr;
    FDownloader->OnDataItemProceed = nullptr;
    FDownloader->OnItemDeleted = nullptr;
    FDownloader->OnChanged = nullptr;
    FNewsChecker->OnChanged = nullptr;
    FNewsChecker->OnNewsExist = nullptr;
    FNewsChecker->OnIsBusyChanged = nullptr;
    FNewsChecker->OnProcessCompleted = nullptr;
    // The handlers are cleared by now, so items freed along with the components do not reach the
    // table or the buttons.
    FDownloader.reset();
    FNewsChecker.reset();
    FProgressBar.reset();
    // The provider is a global pointer and FStyle dies with this window, so it is withdrawn, but
    // only if nobody has replaced it in the meantime.
    if (FStyle && VisualStyleProvider() == FStyle.get()) SetVisualStyleProvider(nullptr);
}

void TDownLoaderTest::CreateComponents() {
    FDownloader = std::make_unique<TqnZovazAzidEdadaz>();
    FDownloader->SetInternetAgent("Mozilla/4.0 (compatible; Quillon Internet Suite)");
    // Files from servers that send no Content-Type still go in segments and resume.
    FDownloader->SetTrustContentLength(true);
    FDownloader->SetFailFast(true);
    FDownloader->SetPoliteRetries(true);
    FDownloader->SetDecodeUrlNames(true);
    // The demo downloads into a folder of its own. The X's in the pattern are replaced to make a
    // unique name, and the folder is removed with its contents when FDemoFolder is destroyed.
    if (FOptions.Demo) {
        FDemoFolder =
            std::make_unique<QTemporaryDir>(QDir::temp().filePath("qnsample-demo-XXXXXX"));
        FDownloader->SetLocalFolder(FDemoFolder->path().toStdString() + "/");
    } else {
        FDownloader->SetLocalFolder(DefaultDownloadFolder().toStdString());
    }
    FDownloader->OnIsBusyChanged = [this](TqnCustomInternetControl*) {
        Guarded([this] { ComponentBusyChanged(); });
    };
    FDownloader->OnStatusChanged = [this](TqnMultiInternetControl*, TqnInternetItem* Item,
                                          TqnProcessStatus Status) {
        // Guarded runs the handler before it returns, so the parameters can be captured by
        // reference here and in the handlers below. The connections in ConnectEditors outlive
        // their function and capture by value on the outside.
        Guarded([&] { DownloaderStatusChanged(Item, Status); });
    };
    // Shared by the reports that only need the details page brought up to date. The cast relies on
    // the downloader's items being TqnDownLoadItem objects.
    const auto ShowItem = [this](TqnInternetItem* Item) {
        Guarded([&] { ShowDetails(static_cast<TqnDownLoadItem*>(Item)); });
    };
    FDownloader->OnGetResourceInfo = [ShowItem](TqnMultiInternetControl*, TqnInternetItem* Item,
                                                TqnResourceInfo*) { ShowItem(Item); };
    FDownloader->OnError = [this, ShowItem](TqnMultiInternetControl*, TqnInternetItem* Item,
                                            const std::string& Error, int32_t) {
        // Two separate guarded steps: the details are still refreshed when recording the error in
        // the row throws.
        Guarded([&] { DownloaderError(Item, Error); });
        ShowItem(Item);
    };
    FDownloader->OnDataTextProceed = [ShowItem](TqnZovazAzidEdadaz*, TqnDownLoadItem* Item,
                                                TqnStringList*) { ShowItem(Item); };
    FDownloader->OnDataItemProceed = [this](TqnMultiInternetControl*, TqnInternetItem* Item,
                                            TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                            int32_t) {
        Guarded([&] { DownloaderDataItemProceed(Item); });
    };
    // A row goes with its item, whoever frees it.
    FDownloader->OnItemDeleted = [this](TqnMultiInternetControl*, TqnInternetItem* Item) {
        // FNewItem must not outlive its item, or DropUntouchedNewItem would later read the URL of
        // an object that is gone.
        if (Item == FNewItem) FNewItem = nullptr;
        if (const int Row = RowOf(Item); Row >= 0) lvFiles->removeRow(Row);
    };
    FDownloader->OnChanged = [this](TqnMultiInternetControl*, TqnInternetItem* Item) {
        Guarded([&] { DownloaderChanged(Item); });
    };

    FNewsChecker = std::make_unique<TqnNewsChecker>();
    FNewsChecker->SetTryCount(1);
    FNewsChecker->SetTimeOut(60000);
    FNewsChecker->SetInternetAgent(FDownloader->InternetAgent());
    FNewsChecker->SetThreadCount(1);
    FNewsChecker->SetPriority(ppLower);
    const QString NewsFile =
        FOptions.NewsFile.empty() ? DefaultNewsFile() : ToQString(FOptions.NewsFile);
    // The folder may not exist on a first start. mkpath creates it with any missing parents and
    // also succeeds when it is already there.
    QDir().mkpath(QFileInfo(NewsFile).absolutePath());
    FNewsChecker->SetLocalFile(NewsFile.toStdString());
    FNewsChecker->SetURL(FOptions.NewsUrl);
    FNewsChecker->OnChanged = [this](TqnSingleInternetControl*) {
        // The field is made with the pages, after the components, so a report can come before it
        // exists.
        if (edtNewsURL) SetText(edtNewsURL, ToQString(FNewsChecker->URL()));
    };
    FNewsChecker->OnNewsExist = [this](TqnNewsChecker*) { Guarded([this] { NewsExist(); }); };
    FNewsChecker->OnIsBusyChanged = [this](TqnCustomInternetControl*) {
        Guarded([this] { ComponentBusyChanged(); });
    };
    FNewsChecker->OnProcessCompleted = [this](TqnSingleInternetControl*) {
        Guarded([this] { NewsCheckEnded(); });
    };

    FProgressBar = std::make_unique<TqnProgressBarDC>();
    FProgressBar->SetBounds(0, 0, 178, 16);
    FProgressBar->SetVisible(false);
    FProgressBar->SetInternetControl(FDownloader.get());
    FCellNotifier = std::make_unique<CellNotifier>(FDownloader.get(), this);
}

// What the user types goes into the selected item or the downloader, never what the window
// fills in itself.
void TDownLoaderTest::ConnectEditors() {
    // One connection for each text field of an item. The edit goes straight into the selected
    // item, and with nothing selected it is dropped. Set is copied into the connection because
    // this function has long returned when the user types.
    const auto OnItemText = [this](QLineEdit* Edit,
                                   std::function<void(TqnDownLoadItem*, const std::string&)> Set) {
        connect(Edit, &QLineEdit::textChanged, this, [this, Set](const QString& Text) {
            Guarded([&] {
                // Without this test, showing a new item's details would count as typing: FNewItem
                // would be cleared and an empty row would stay for good.
                if (FFilling) return;
                TqnDownLoadItem* Item = SelectedItem();
                if (!Item) return;
                // Typed into: the new row stays.
                if (Item == FNewItem) FNewItem = nullptr;
                Set(Item, Text.toStdString());
            });
        });
    };
    // The row shows the URL as read back from the item, not the text as typed, so the list agrees
    // with what the item really holds.
    OnItemText(edtURL, [this](TqnDownLoadItem* Item, const std::string& Text) {
        Item->SetURL(Text);
        if (const int Row = RowOf(Item); Row >= 0) SetRowText(Row, colURL, DisplayUrl(Item->URL()));
    });
    OnItemText(edtFile,
               [](TqnDownLoadItem* Item, const std::string& Text) { Item->SetLocalFile(Text); });
    OnItemText(edtUser,
               [](TqnDownLoadItem* Item, const std::string& Text) { Item->SetUserName(Text); });
    OnItemText(edtPassword,
               [](TqnDownLoadItem* Item, const std::string& Text) { Item->SetPassword(Text); });
    connect(edtThreadCount, &QSpinBox::valueChanged, this, [this](int Value) {
        Guarded([&] {
            if (FFilling) return;
            if (TqnDownLoadItem* Item = SelectedItem()) Item->SetThreadCount(Value);
        });
    });
    connect(cmbPriority, &QComboBox::currentIndexChanged, this, [this](int Index) {
        Guarded([&] {
            // The index is -1 when ShowDetails blanks the box, and that is no priority. Other
            // indexes are cast straight to the enum, so the entries of the box must stand in the
            // order of TqnProcessPriority.
            if (FFilling || Index < 0) return;
            if (TqnDownLoadItem* Item = SelectedItem())
                Item->SetPriority(static_cast<TqnProcessPriority>(Index));
        });
    });

    // The signal's own argument is ignored and Set reads the editor instead. That lets one helper
    // serve line edits, spin boxes and check boxes, whose signals carry different types.
    const auto OnOption = [this](auto* Editor, auto Signal, auto Set) {
        connect(Editor, Signal, this, [this, Editor, Set] {
            Guarded([&] {
                if (!FFilling) Set(Editor);
            });
        });
    };
    // The connections keep this plain pointer, so FDownloader must not be replaced once they are
    // made.
    TqnZovazAzidEdadaz* D = FDownloader.get();
    OnOption(edtDirectory, &QLineEdit::textChanged,
             [D](QLineEdit* E) { D->SetLocalFolder(E->text().toStdString()); });
    // The box counts seconds and the downloader thousandths: 60 is passed on as 60000. The
    // reconnect delay works the same way, and FillOptions divides both again.
    OnOption(edtTimeOut, &QSpinBox::valueChanged,
             [D](QSpinBox* E) { D->SetTimeOut(E->value() * 1000); });
    OnOption(edtReconnect, &QSpinBox::valueChanged,
             [D](QSpinBox* E) { D->SetReconnectAfter(E->value() * 1000); });
    OnOption(edtTryCount, &QSpinBox::valueChanged,
             [D](QSpinBox* E) { D->SetTryCount(E->value()); });
    OnOption(edtBufferSize, &QSpinBox::valueChanged,
             [D](QSpinBox* E) { D->SetBatchSize(E->value()); });
    OnOption(edtPreviewCount, &QSpinBox::valueChanged,
             [D](QSpinBox* E) { D->SetPreviewCharCount(E->value()); });
    OnOption(cbPassiveFTP, &QCheckBox::toggled,
             [D](QCheckBox* E) { D->SetPassiveFTPMode(E->isChecked()); });
    OnOption(edtHttpProxy, &QLineEdit::textChanged,
             [D](QLineEdit* E) { D->HttpProxySettings()->SetServer(E->text().toStdString()); });
    OnOption(edtProxyUser, &QLineEdit::textChanged,
             [D](QLineEdit* E) { D->HttpProxySettings()->SetUserName(E->text().toStdString()); });
    OnOption(edtProxyPassword, &QLineEdit::textChanged,
             [D](QLineEdit* E) { D->HttpProxySettings()->SetPassword(E->text().toStdString()); });
    OnOption(edtFtpProxy, &QLineEdit::textChanged,
             [D](QLineEdit* E) { D->FtpProxySettings()->SetServer(E->text().toStdString()); });
    // An empty port is one still being typed: the old value stays, without an error.
    OnOption(edtHttpPort, &QLineEdit::textChanged, [D](QLineEdit* E) {
        if (!E->text().trimmed().isEmpty())
            D->HttpProxySettings()->SetPort(PortFromText(E->text()));
    });
    OnOption(edtFtpPort, &QLineEdit::textChanged, [D](QLineEdit* E) {
        if (!E->text().trimmed().isEmpty()) D->FtpProxySettings()->SetPort(PortFromText(E->text()));
    });
    OnOption(edtProxyBypass, &QLineEdit::textChanged,
             [D](QLineEdit* E) { D->ProxyBypass()->SetText(E->text().trimmed().toStdString()); });

    connect(pcMain, &QTabWidget::currentChanged, this,
            [this] { Guarded([this] { PageChange(); }); });
}

void TDownLoaderTest::ReadSettings() {
    TqnSettingsStore Store;
    // A key alone does not count as stored settings; it must also hold a Data value. In the demo
    // the store is not even opened, as the tests stop at the first one.
    const bool Stored = !FOptions.Demo && Store.OpenKey(SampleSettingsKey, false) &&
                        Store.ReadBinaryData("Data").has_value();
    // Passive FTP until the user says otherwise (a server cannot reach back to a client behind
    // NAT or a firewall). Stored settings leave out what is the downloader's own default, so
    // this is for a first start only.
    if (!Stored) FDownloader->SetPassiveFTPMode(true);
    FillOptions();
    if (FOptions.Demo) return;
    // Must come before the downloader reads its settings, and only on a first start: later the
    // stored proxy settings are the user's own and the environment has no say.
    if (!Stored) UseEnvironmentProxies();
    FDownloader->ReadSettings(SampleSettingsKey);
    if (Store.OpenKey(SampleSettingsKey, false)) {
        // A stored 0 clears the box, any other number checks it, and a missing value leaves it as
        // it was.
        if (const auto News = Store.ReadInteger("News"); News && cbCheckNews->isEnabled())
            cbCheckNews->setChecked(*News != 0);
    }
    // Filled a second time, because the downloader may have read other values since the first.
    FillOptions();
}

// What the desktop session names as its proxy is what the user most likely wants: offered as the
// options' first values. The password stays in memory, as every proxy password does.
void TDownLoaderTest::UseEnvironmentProxies() {
    const TqnEnvironmentProxies Proxies = ReadEnvironmentProxies();
    if (Proxies.Empty()) return;
    ApplyEnvironmentProxies(Proxies, FDownloader.get());
    FillOptions();
    AddLogLine(QStringLiteral("Proxy settings taken from the environment (http_proxy, no_proxy)."));
}

void TDownLoaderTest::WriteSettings() {
    // The demo reads no stored settings and writes none, so its temporary folder does not replace
    // the user's own. FDownloader is empty once the destructor has released it.
    if (FOptions.Demo || !FDownloader) return;
    FDownloader->WriteSettings(SampleSettingsKey);
    // Without a news page the switch is not the user's choice: the stored one stays.
    if (!cbCheckNews->isEnabled()) return;
    TqnSettingsStore Store;
    Store.OpenKey(SampleSettingsKey, true);
    Store.WriteInteger("News", cbCheckNews->isChecked() ? 1 : 0);
}

void TDownLoaderTest::showEvent(QShowEvent* Event) {
    TqnDemoBaseForm::showEvent(Event);
    // Qt sends a show event again when a hidden or minimized window comes back. Without the flag
    // the demo's files would be added a second time and the news checked again.
    if (FShown) return;
    FShown = true;
    Guarded([this] { FormShow(); });
}

void TDownLoaderTest::FormShow() {
    Filling([this] {
        pcMain->setCurrentWidget(tsDownloading);
        RefillList();
    });
    UpdateButtons();
    if (FOptions.Demo) {
        for (const TqnDemoFile& File : FOptions.Demo->Files()) {
            TqnDownLoadItem* Item = FDownloader->DownLoadList()->Add();
            Item->SetURL(File.Url);
            AddRow(Item);
        }
        FDownloader->Start(nullptr, true);
        UpdateButtons();
    }
    if (cbCheckNews->isChecked()) {
        // Without an earlier copy this check only fetches the page to compare later ones with.
        FFirstNewsCopy = !QFileInfo::exists(ToQString(FNewsChecker->LocalFile()));
        // Started after the look at the file: the check may create it, and a fresh copy could then
        // not be told from an earlier one.
        FNewsChecker->Start(true);
        ++FNewsCheck;
    }
}

void TDownLoaderTest::closeEvent(QCloseEvent* Event) {
    // Closing is already waiting for the downloads to stop.
    if (FClosing) {
        // WaitUntilIdle runs an event loop inside the first close event, so a second one can
        // arrive while that is still at work. Accepting it would close the window under the first.
        Event->ignore();
        return;
    }
    bool Stopped = false;
    // Items in the queue count too: the user has started them, even if none of them is running
    // yet.
    const bool Downloading = FDownloader->IsBusy() || FDownloader->QueueCount() > 0;
    if (Downloading) {
        QMessageBox Box(
            QMessageBox::Warning, QStringLiteral("Warning"),
            QStringLiteral("Downloading is in progress. Do you wish to stop the process?"),
            QMessageBox::Ok | QMessageBox::Cancel, this);
        Box.setObjectName(QStringLiteral("CloseQuery"));
        Box.setWindowModality(Qt::WindowModal);
        // The downloads go on while the question is open. Any answer but OK, closing the box
        // included, keeps both the window and the downloads.
        if (Box.exec() != QMessageBox::Ok) {
            Event->ignore();
            return;
        }
        Stopped = true;
    }
    // With true the new row goes even while it is selected. This comes before WriteSettings, so
    // that an empty row is not stored with the list.
    DropUntouchedNewItem(true);
    FClosing = true;
    // The loops below still deliver mouse and keyboard input. With the panel disabled the user
    // cannot start or edit anything while the window waits.
    pnlMain->setEnabled(false);
    if (Stopped) {
        FDownloader->Stop(nullptr);
        WaitUntilIdle(FDownloader.get());
    }
    FNewsChecker->Stop();
    WaitUntilIdle(FNewsChecker.get());
    // Written after both components have come to rest, so no worker changes an item while the list
    // is being stored.
    Guarded([this] { WriteSettings(); });
    Event->accept();
}

// Waits without freezing the window: the inner loop keeps handling events, and
// ComponentBusyChanged ends it. The report may have come from the other component, or from this
// one becoming busy, so the condition is tested again after each round. FIdleLoop points to a
// local object and has to be cleared before that goes out of scope.
void TDownLoaderTest::WaitUntilIdle(TqnCustomInternetControl* Component) {
    while (Component->IsBusy()) {
        QEventLoop Loop;
        FIdleLoop = &Loop;
        Loop.exec();
        FIdleLoop = nullptr;
    }
}

void TDownLoaderTest::ComponentBusyChanged() {
    if (FIdleLoop) FIdleLoop->quit();
    // While closing the panel is disabled as a whole, and the single buttons no longer matter.
    if (!FClosing) UpdateButtons();
}

// The list

TqnDownLoadItem* TDownLoaderTest::ItemOfRow(int Row) const {
    // AddRow keeps the item's address as a number in the URL cell, so that cell must not be
    // replaced without copying the value. A row just inserted has no cell yet and gives null.
    const QTableWidgetItem* Cell = lvFiles->item(Row, colURL);
    return Cell ? reinterpret_cast<TqnDownLoadItem*>(Cell->data(Qt::UserRole).value<quintptr>())
                : nullptr;
}

TqnDownLoadItem* TDownLoaderTest::SelectedItem() const {
    const QList<QTableWidgetItem*> Selected = lvFiles->selectedItems();
    return Selected.isEmpty() ? nullptr : ItemOfRow(Selected.first()->row());
}

int TDownLoaderTest::RowOf(const TqnInternetItem* Item) const {
    // The table may not have been built yet when a first report arrives. Below, only addresses are
    // compared and the item is not read, so this also works for an item that is just being freed.
    if (!Item || !lvFiles) return -1;
    for (int Row = 0; Row < lvFiles->rowCount(); ++Row)
        if (ItemOfRow(Row) == Item) return Row;
    return -1;
}

void TDownLoaderTest::AddRow(TqnDownLoadItem* Item) {
    const int Row = lvFiles->rowCount();
    lvFiles->insertRow(Row);
    auto* Caption = new QTableWidgetItem(DisplayUrl(Item->URL()));
    Caption->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(Item)));
    lvFiles->setItem(Row, colURL, Caption);
    // Each cell is created now, because later reports fetch cells and write into them. The loop
    // needs the columns from colProceed to colProgress to follow each other without a break.
    for (int Column = colProceed; Column <= colProgress; ++Column)
        lvFiles->setItem(Row, Column, new QTableWidgetItem());
    SetRowText(Row, colStatus, StatusName(psUnknown));
}

void TDownLoaderTest::RefillList() {
    // The rows are rebuilt from nothing, so texts of earlier reports are lost and each status
    // starts again as that of psUnknown.
    lvFiles->setRowCount(0);
    TqnDownLoadList* List = FDownloader->DownLoadList();
    for (int I = 0; I < List->Count(); ++I) AddRow(List->Items(I));
}

void TDownLoaderTest::SetRowText(int Row, int Column, const QString& Text) {
    QTableWidgetItem* Cell = lvFiles->item(Row, Column);
    if (Cell && Cell->text() != Text) Cell->setText(Text);
}

void TDownLoaderTest::SetRowToolTip(int Row, int Column, const QString& Text) {
    QTableWidgetItem* Cell = lvFiles->item(Row, Column);
    if (Cell && Cell->toolTip() != Text) Cell->setToolTip(Text);
}

void TDownLoaderTest::AddLogLine(const QString& Line) {
    const QString Stamped = QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + Line;
    FLog << Stamped;
    // The window keeps the last lines; a long session does not grow it without end.
    constexpr int Kept = 100;
    // With 101 lines the count to remove is 1, so the oldest line goes and 100 stay.
    if (FLog.size() > Kept) FLog.remove(0, FLog.size() - Kept);
    if (lblLog) {
        lblLog->setText(Stamped);
        lblLog->setToolTip(FLog.join(QLatin1Char('\n')));
    }
    // The line is passed as an argument, not as the format, since an address in it may contain
    // percent signs such as %20.
    qInfo("%s", qUtf8Printable(Line));
}

void TDownLoaderTest::InvalidateProgressCell(int Row) {
    if (Row < 0 || !lvFiles) return;
    // Only this one cell is marked for repainting. Qt gathers such requests, so many reports in
    // quick succession cost few actual repaints.
    lvFiles->viewport()->update(lvFiles->visualRect(lvFiles->model()->index(Row, colProgress)));
}

// Started: running, or waiting in the downloader's queue for a free place.
bool TDownLoaderTest::IsStarted(const TqnInternetItem* Item) const {
    return Item->IsBusy() || FDownloader->IsQueued(Item);
}

void TDownLoaderTest::UpdateButtons() {
    TqnDownLoadItem* Item = SelectedItem();
    // With nothing selected both are false and all the controls for an item are off. Otherwise
    // exactly one is true: an idle item can be edited, started or deleted, and a started one only
    // stopped.
    const bool Idle = Item && !IsStarted(Item), Started = Item && IsStarted(Item);
    for (QWidget* Control : std::initializer_list<QWidget*>{
             btnDelete, btnDownLoad, btnGetInfo, btnDownLoad2, edtURL, edtFile, edtUser,
             edtPassword, cmbPriority, edtThreadCount, memInfo, memPreview, memErrors})
        Control->setEnabled(Idle);
    btnStop->setEnabled(Started);
    btnStop2->setEnabled(Started);
    // Depends on the news switch alone, whatever is selected in the list.
    btnView->setEnabled(cbCheckNews->isChecked());
}

// Details of the selected item on the "File Info" page. Reports of other items change nothing
// here: the fields belong to the selected one, and what is typed goes into it.
void TDownLoaderTest::ShowDetails(TqnDownLoadItem* Item) {
    // A hidden page is not kept up to date; PageChange fills it when it comes to the front. The
    // second test keeps a report that arrives during a fill from starting another one.
    if (pcMain->currentWidget() != tsFileInfo || FFilling) return;
    // A null Item passes this test when nothing is selected, and then blanks the fields.
    if (Item != SelectedItem()) return;
    Filling([&] {
        if (!Item) {
            for (QLineEdit* Edit : {edtURL, edtFile, edtUser, edtPassword}) SetText(Edit, {});
            for (QPlainTextEdit* Memo : {memInfo, memPreview, memErrors}) SetText(Memo, {});
            cmbPriority->setCurrentIndex(-1);
            // Blank: 0 is below the range of an item's thread count.
            edtThreadCount->setMinimum(0);
            // A spin box shows its special text in place of the number at its minimum, here 0. It
            // is a space because an empty text turns the feature off.
            edtThreadCount->setSpecialValueText(QStringLiteral(" "));
            edtThreadCount->setValue(0);
            return;
        }
        SetText(edtURL, ToQString(Item->URL()));
        SetText(edtFile, ToQString(Item->LocalFile()));
        SetText(edtUser, ToQString(Item->UserName()));
        SetText(edtPassword, ToQString(Item->Password()));
        cmbPriority->setCurrentIndex(Item->Priority());
        // The special text has to go: 1 becomes the minimum on the next line, and a thread count
        // of 1 would otherwise show as blank.
        edtThreadCount->setSpecialValueText({});
        edtThreadCount->setMinimum(1);
        edtThreadCount->setValue(Item->ThreadCount());
        QStringList Info;
        if (const TqnResourceInfo* Resource = Item->ResourceInfo()) {
            const QLocale Locale;
            // A size of 1536 reads "Size 1,536.00 Bytes" in an English locale. The conversion to
            // double is exact up to 2 to the power of 53.
            Info << QStringLiteral("Resource ") + ToQString(Resource->Name())
                 << QStringLiteral("Size %1 Bytes")
                        .arg(Locale.toString(static_cast<double>(Resource->Size()), 'f', 2))
                 << QStringLiteral("Date ") + LocalDateTimeText(Resource->Date())
                 << QStringLiteral("Type ") + ToQString(Resource->ContentType());
            if (Resource->Compressed()) Info << QStringLiteral("Compressed");
        } else {
            Info << QStringLiteral("There are no any info available.");
        }
        SetText(memInfo, Info.join(QLatin1Char('\n')));
        SetText(memPreview, Lines(*Item->PreviewText()));
        QStringList Errors;
        for (int I = 0; I < Item->Errors()->Count(); ++I)
            Errors << ToQString(Item->Errors()->Messages(I));
        // The reason of a run that went wrong, as its row's status tells it.
        if (!Errors.isEmpty() && (Item->Status() == psFailed || Item->Status() == psErrors))
            Errors << QStringLiteral("Reason: ") + ToQString(DescribeLastError(*Item).Text);
        SetText(memErrors, Errors.join(QLatin1Char('\n')));
    });
}

void TDownLoaderTest::FillOptions() {
    // Runs on each change report, including those caused by typing into an option. SetText then
    // finds the same text in that field and leaves the cursor where it is.
    if (FFilling) return;
    Filling([this] {
        const TqnZovazAzidEdadaz* D = FDownloader.get();
        SetText(edtDirectory, ToQString(D->LocalFolder()));
        // The division drops the rest: 1500 shows as 1. The downloader keeps its 1500 until the
        // user changes the box, because a fill is not passed on.
        edtTimeOut->setValue(D->TimeOut() / 1000);
        edtPreviewCount->setValue(D->PreviewCharCount());
        cbPassiveFTP->setChecked(D->PassiveFTPMode());
        SetText(edtHttpProxy, ToQString(D->HttpProxySettings()->Server()));
        SetText(edtProxyBypass, ToQString(D->ProxyBypass()->Text()).trimmed());
        SetText(edtProxyUser, ToQString(D->HttpProxySettings()->UserName()));
        SetText(edtProxyPassword, ToQString(D->HttpProxySettings()->Password()));
        SetText(edtHttpPort, QString::number(D->HttpProxySettings()->Port()));
        SetText(edtFtpProxy, ToQString(D->FtpProxySettings()->Server()));
        SetText(edtFtpPort, QString::number(D->FtpProxySettings()->Port()));
        edtBufferSize->setValue(D->BatchSize());
        edtReconnect->setValue(D->ReconnectAfter() / 1000);
        edtTryCount->setValue(D->TryCount());
    });
}

// Buttons

void TDownLoaderTest::AddNewClick() {
    // Another new row leaves the one before, which goes when nothing was typed into it.
    DropUntouchedNewItem(true);
    TqnDownLoadItem* Item = FDownloader->DownLoadList()->Add();
    AddRow(Item);
    lvFiles->selectRow(RowOf(Item));
    // Marked only once its row is selected, because DropUntouchedNewItem(false) deletes a marked
    // item that is not the selected one.
    FNewItem = Item;
    // The tab's own change signal comes during the fill, when ShowDetails does nothing. That is
    // why PageChange is called again afterwards, here and in ListDoubleClick.
    Filling([this] { pcMain->setCurrentWidget(tsFileInfo); });
    PageChange();
    // The URL is what the user came to type.
    edtURL->setFocus(Qt::OtherFocusReason);
}

void TDownLoaderTest::DropUntouchedNewItem(bool Left) {
    TqnDownLoadItem* Item = FNewItem;
    // Left says that the row is being left for certain, so it may go even while it is selected.
    // Otherwise the selected row is spared.
    if (!Item || FDroppingNewItem || (!Left && Item == SelectedItem())) return;
    // From here on the item is an ordinary one. If it has a URL or has been started it stays, and
    // later calls no longer consider it.
    FNewItem = nullptr;
    if (!ToQString(Item->URL()).trimmed().isEmpty() || IsStarted(Item)) return;
    // Delete leads to OnItemDeleted, which removes the row and can move the selection. The flag
    // turns away calls that arrive while this is going on.
    FDroppingNewItem = true;
    FDownloader->DownLoadList()->Delete(Item->Index());
    FDroppingNewItem = false;
}

void TDownLoaderTest::DeleteClick() {
    if (TqnDownLoadItem* Item = SelectedItem()) DeleteItem(Item, false);
}

// Returns the selected item if it can be started, else null, and the callers then start nothing. A
// URL of spaces counts as empty and brings a message; no selection is passed over in silence. An
// item that is started is no longer an untouched new one, so its row stays.
TqnDownLoadItem* TDownLoaderTest::ItemToStart() {
    TqnDownLoadItem* Item = SelectedItem();
    if (!Item) return nullptr;
    if (QString::fromStdString(Item->URL()).trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("There is no URL to download from. Type it into \"URL\" on "
                                   "\"File Info\" first."));
        return nullptr;
    }
    if (Item == FNewItem) FNewItem = nullptr;
    return Item;
}

void TDownLoaderTest::GetInfoClick() {
    if (TqnDownLoadItem* Item = ItemToStart()) FDownloader->GetResourceInfo(Item, true);
    UpdateButtons();
}

void TDownLoaderTest::DownLoadClick() {
    if (TqnDownLoadItem* Item = ItemToStart()) FDownloader->Start(Item, true);
    UpdateButtons();
}

void TDownLoaderTest::StopClick() {
    if (TqnDownLoadItem* Item = SelectedItem()) FDownloader->Stop(Item);
    UpdateButtons();
}

bool TDownLoaderTest::OpenLocalFile(const std::string& File, bool AskedFor) {
    // A relative name is resolved against the current folder first. fromLocalFile also keeps
    // characters such as # as part of the name, where parsing the text as a URL would cut it
    // there.
    const QUrl Url = QUrl::fromLocalFile(QFileInfo(ToQString(File)).absoluteFilePath());
    if (OpenUrl(Url)) return true;
    const QString Text = QStringLiteral("Cannot open %1: no program to open it with, or the "
                                        "program failed.")
                             .arg(Url.toLocalFile());
    // The box appears only for something the user asked for; the log gets the line in either case.
    if (AskedFor) ShowError(Text);
    AddLogLine(Text);
    return false;
}

// A finished download opens; any other row shows its details.
void TDownLoaderTest::ListDoubleClick() {
    TqnDownLoadItem* Item = SelectedItem();
    // The status tells of the last run only. An item started again, or whose file has since been
    // moved or deleted, goes to the details instead.
    if (Item && Item->Status() == psSuccess && !IsStarted(Item) &&
        QFileInfo(ToQString(Item->LocalFile())).isFile()) {
        OpenItemFile(Item);
        return;
    }
    Filling([this] { pcMain->setCurrentWidget(tsFileInfo); });
    PageChange();
}

void TDownLoaderTest::PageChange() {
    ShowDetails(SelectedItem());
    UpdateButtons();
}

// Reports of the downloader

void TDownLoaderTest::DownloaderChanged(TqnInternetItem* Item) {
    ShowDetails(static_cast<TqnDownLoadItem*>(Item));
    FillOptions();
}

// The text waits out of sight in the status cell's user data. DownloaderStatusChanged falls back
// on it when the item's own error list is empty.
void TDownLoaderTest::DownloaderError(TqnInternetItem* Item, const std::string& Error) {
    // The newest reason, shown once the status says the run went wrong.
    if (const int Row = RowOf(Item); Row >= 0)
        lvFiles->item(Row, colStatus)->setData(Qt::UserRole, ToQString(Error));
}

void TDownLoaderTest::DownloaderStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status) {
    const int Row = RowOf(Item);
    if (Row < 0) return;
    QTableWidgetItem* Cell = lvFiles->item(Row, colStatus);
    QString Reason;
    if (Status == psFailed || Status == psErrors) {
        // Why, in a user's words ("404 Not Found", "Could not resolve host: example.org").
        Reason = Item->Errors()->Count() > 0 ? ToQString(DescribeLastError(*Item).Text)
                                             : Cell->data(Qt::UserRole).toString();
    } else if (Status == psProcess) {
        // A new run forgets the reason of the one before, which would otherwise be given for a
        // later failure.
        Cell->setData(Qt::UserRole, QVariant());
    }
    Filling([&] {
        SetRowText(Row, colStatus, StatusName(Status));
        // For a status other than psFailed or psErrors the reason is empty, and that clears the
        // tooltip left by an earlier failure.
        SetRowToolTip(Row, colStatus, Reason);
        // Nothing moves any more: a speed and a time left would only mislead.
        if (Status == psTerminated || Status == psFailed) {
            SetRowText(Row, colSpeed, {});
            SetRowText(Row, colRemained, {});
        }
        SetRowToolTip(Row, colProgress, ProgressText(*Item->ResourceState(), QLocale()));
    });
    InvalidateProgressCell(Row);
    // The information names the file after its own report: the details show the name.
    ShowDetails(static_cast<TqnDownLoadItem*>(Item));
}

void TDownLoaderTest::DownloaderDataItemProceed(TqnInternetItem* Item) {
    const int Row = RowOf(Item);
    if (Row < 0) return;
    const TqnResourceStateList* State = Item->ResourceState();
    const QLocale Locale;
    // The last reports of workers that were told to stop are no speed of a running download.
    const bool Moving = Item->IsBusy() && !Item->StopRequested();
    Filling([&] {
        // The amount and the elapsed time stay true while a download is stopping, so they are
        // updated in any case.
        SetRowText(Row, colProceed,
                   FormatBytes(static_cast<double>(State->BytesProceed()), Locale));
        // A late report would otherwise write a speed back into the cell that
        // DownloaderStatusChanged has just emptied. The remaining time below has the same
        // condition.
        if (Moving)
            SetRowText(Row, colSpeed, FormatBytes(State->Speed(), Locale) + QStringLiteral("/s"));
        SetRowText(Row, colElapsed, FormatSeconds(State->ElapsedTime()));
        if (Moving) SetRowText(Row, colRemained, FormatSeconds(State->RemainingTime()));
        SetRowToolTip(Row, colProgress, ProgressText(*State, Locale));
    });
    // The progress cell has no text that changes with the numbers, so its repaint has to be asked
    // for.
    InvalidateProgressCell(Row);
}

} // namespace qn
