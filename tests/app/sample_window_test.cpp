#include "tests/app/sample_window_fixture.h"

#include "demo/demo_server.h"
#include "platform/settings_store.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/python_http_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolTip>

using namespace qn;
using namespace qn::test;

namespace {

TEST_F(SampleWindowTest, DownloadsAnItemToTheByteAndDrawsItsProgress) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    const std::string Url = Server->Url(NginxServer::Http, "/files/data.bin");
    TqnDownLoadItem* Item = AddItem(*Window, Url);
    ASSERT_NE(Item, nullptr);
    // The row follows the URL as it is typed; the file name follows from the output folder.
    EXPECT_EQ(RowText(*Window, Item, 0), Url);
    EXPECT_EQ(Text(Window->edtFile->text()), Downloads + "/data.bin");
    EXPECT_EQ(Item->LocalFile(), Downloads + "/data.bin");
    const QImage Idle = ProgressCell(*Window, Item);

    Window->pcMain->setCurrentWidget(Window->tsFileInfo);
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return RowText(*Window, Item, 5) == "Done" && !Item->IsBusy(); }))
        << RowText(*Window, Item, 5) << " " << Item->Errors()->Text();
    EXPECT_TRUE(SameBytes(Downloads + "/data.bin", DataSize));
    EXPECT_EQ(RowText(*Window, Item, 1), "3.00 Mb");
    EXPECT_NE(RowText(*Window, Item, 2), "");
    EXPECT_TRUE(Window->btnDownLoad2->isEnabled());
    EXPECT_FALSE(Window->btnStop2->isEnabled());
    // The details of the finished item: its information and a preview of its first bytes.
    EXPECT_NE(Text(Window->memInfo->toPlainText()).find("Size 3,145,851.00 Bytes"),
              std::string::npos)
        << Text(Window->memInfo->toPlainText());
    // The progress cell shows the finished segments, not the empty bar of an idle row, and
    // tells them in its tooltip.
    const QImage Done = ProgressCell(*Window, Item);
    ASSERT_EQ(Done.size(), Idle.size());
    EXPECT_NE(Done, Idle);
    const std::string Segments = std::to_string(Item->ResourceState()->Count());
    EXPECT_EQ(RowToolTip(*Window, Item, 6), "100.0%: 3,145,851 of 3,145,851 bytes in " + Segments +
                                                (Segments == "1" ? " segment" : " segments"));
}

// Servers unlike nginx: Python's http.server (HTTP/1.0, no ranges) and an FTP server, which the
// window reaches in passive mode from its first start.
TEST_F(SampleWindowTest, DownloadsFromAPlainHttpServerAndFromFtp) {
    PythonHttpServer Plain;
    FtpServer Ftp;
    const uint64_t Size = 700 * 1024 + 5;
    Plain.AddFile("/plain.bin", Size);
    Ftp.AddFile("/pub/ftp.bin", Size);
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    EXPECT_TRUE(Window->cbPassiveFTP->isChecked());
    TqnDownLoadItem* FromHttp = AddItem(*Window, Plain.Url("/plain.bin"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    TqnDownLoadItem* FromFtp = AddItem(*Window, Ftp.Url("/pub/ftp.bin"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !Window->qnZovazAzidEdadaz()->IsBusy(); }, 60000));
    EXPECT_EQ(RowText(*Window, FromHttp, 5), "Done") << FromHttp->Errors()->Text();
    EXPECT_EQ(RowText(*Window, FromFtp, 5), "Done") << FromFtp->Errors()->Text();
    EXPECT_TRUE(SameBytes(Downloads + "/plain.bin", Size));
    EXPECT_TRUE(SameBytes(Downloads + "/ftp.bin", Size));
    const std::string Log = Ftp.Log();
    EXPECT_TRUE(Log.find("PASV") != std::string::npos || Log.find("EPSV") != std::string::npos);
    EXPECT_EQ(Log.find("EPRT"), std::string::npos);
    EXPECT_EQ(Log.find("PORT "), std::string::npos);
}

TEST_F(SampleWindowTest, StopsAndResumesAnItem) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    // 256 KiB/s per connection: several seconds, time enough to stop it.
    TqnDownLoadItem* Item =
        AddItem(*Window, Server->Url(NginxServer::Http, "/slow/files/data.bin"));
    Window->edtThreadCount->setValue(3);
    EXPECT_EQ(Item->ThreadCount(), 3);
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    QTest::mouseClick(Window->btnDownLoad, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Item->ResourceState()->BytesProceed() > 256 * 1024; }));
    ASSERT_TRUE(WaitFor([&] { return RowText(*Window, Item, 4) != ""; }));
    EXPECT_NE(RowText(*Window, Item, 2), "");
    // Part of it, in three segments.
    EXPECT_NE(RowToolTip(*Window, Item, 6).find(" of 3,145,851 bytes in 3 segments"),
              std::string::npos)
        << RowToolTip(*Window, Item, 6);
    EXPECT_TRUE(Window->btnStop->isEnabled());
    EXPECT_FALSE(Window->btnDownLoad->isEnabled());
    EXPECT_FALSE(Window->btnDelete->isEnabled());
    QTest::mouseClick(Window->btnStop, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !Item->IsBusy(); }));
    EXPECT_EQ(RowText(*Window, Item, 5), "Stopped");
    // Nothing moves: no speed and no time left, but what was done stays.
    EXPECT_EQ(RowText(*Window, Item, 2), "");
    EXPECT_EQ(RowText(*Window, Item, 4), "");
    EXPECT_NE(RowText(*Window, Item, 1), "");
    EXPECT_NE(RowText(*Window, Item, 3), "");
    const int64_t Kept = Item->ResourceState()->BytesProceed();
    EXPECT_GT(Kept, 0);
    EXPECT_LT(Kept, static_cast<int64_t>(DataSize));
    EXPECT_TRUE(Window->btnDownLoad->isEnabled());

    QTest::mouseClick(Window->btnDownLoad, Qt::LeftButton);
    ASSERT_TRUE(
        WaitFor([&] { return RowText(*Window, Item, 5) == "Done" && !Item->IsBusy(); }, 60000))
        << Item->Errors()->Text();
    EXPECT_TRUE(SameBytes(Downloads + "/data.bin", DataSize));
}

TEST_F(SampleWindowTest, GetInfoFillsTheInformation) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    TqnDownLoadItem* Item = AddItem(*Window, Server->Url(NginxServer::Http, "/files/data.bin"));
    EXPECT_EQ(Text(Window->memInfo->toPlainText()), "There are no any info available.");
    QTest::mouseClick(Window->btnGetInfo, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Item->ResourceInfo() && !Item->IsBusy(); }));
    ASSERT_TRUE(WaitFor([&] { return Window->memInfo->toPlainText().startsWith("Resource"); }));
    const std::string Info = Text(Window->memInfo->toPlainText());
    EXPECT_NE(Info.find("Resource /files/data.bin\n"), std::string::npos) << Info;
    EXPECT_NE(Info.find("Size 3,145,851.00 Bytes\n"), std::string::npos) << Info;
    EXPECT_NE(Info.find("\nDate "), std::string::npos) << Info;
    EXPECT_NE(Info.find("\nType application/octet-stream"), std::string::npos) << Info;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Downloads + "/data.bin")));

    // A text file shows its first characters as the preview once it is downloaded.
    // (nginx sends text types gzip-coded, and a preview shows the bytes as they came.)
    TqnDownLoadItem* Plain = AddItem(*Window, Server->Url(NginxServer::Http, "/files/plain.dat"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Plain->Status() == psSuccess && !Plain->IsBusy(); }));
    EXPECT_EQ(Window->memPreview->toPlainText(), "First line\nSecond line");

    // A failure lands in the log and the status (tried once: a missing file is tried again
    // after a pause, as every failed request is).
    Window->pcMain->setCurrentWidget(Window->tsOptions);
    Window->edtTryCount->setValue(1);
    TqnDownLoadItem* Missing = AddItem(*Window, Server->Url(NginxServer::Http, "/no/such.bin"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return RowText(*Window, Missing, 5) == "Failed"; }));
    EXPECT_NE(Text(Window->memErrors->toPlainText()).find("404"), std::string::npos)
        << Text(Window->memErrors->toPlainText());
    // The list says why in plain words, the log keeps it, and the row that did well says
    // nothing.
    const std::string Why = RowToolTip(*Window, Missing, 5);
    EXPECT_EQ(Why, "404 Not Found");
    EXPECT_NE(Text(Window->memErrors->toPlainText()).find("Reason: " + Why), std::string::npos)
        << Text(Window->memErrors->toPlainText());
    EXPECT_EQ(RowToolTip(*Window, Plain, 5), "");
    EXPECT_EQ(RowText(*Window, Missing, 2), "");
    EXPECT_EQ(RowText(*Window, Missing, 4), "");
}

TEST_F(SampleWindowTest, GetInfoShowsTheFileNameTheServerGives) {
    FaultServer Faults;
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    // A URL with a query names no file: the server's Content-Disposition does.
    TqnDownLoadItem* Item = AddItem(
        *Window, Faults.Url("/size/2000?disposition=attachment%3B%20filename%3D%22report.pdf%22"));
    EXPECT_EQ(Text(Window->edtFile->text()), "");
    QTest::mouseClick(Window->btnGetInfo, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Item->ResourceInfo() && !Item->IsBusy(); }));
    EXPECT_TRUE(
        WaitFor([&] { return Text(Window->edtFile->text()) == Downloads + "/report.pdf"; }, 5000))
        << Text(Window->edtFile->text());
    EXPECT_EQ(Item->LocalFile(), Downloads + "/report.pdf");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Downloads + "/report.pdf")));
}

TEST_F(SampleWindowTest, FileInfoFieldsFollowTheSelection) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    Window->pcMain->setCurrentWidget(Window->tsFileInfo);
    // Nothing selected: every field of an item is blank and disabled.
    for (QWidget* Field : std::initializer_list<QWidget*>{
             Window->edtURL, Window->edtFile, Window->edtUser, Window->edtPassword,
             Window->cmbPriority, Window->edtThreadCount, Window->btnGetInfo, Window->btnDownLoad2,
             Window->btnStop2})
        EXPECT_FALSE(Field->isEnabled()) << Text(Field->objectName());
    EXPECT_EQ(Text(Window->edtThreadCount->text().trimmed()), "");

    TqnDownLoadItem* Item = AddItem(*Window, "");
    EXPECT_EQ(RowText(*Window, Item, 0), "Undefined");
    EXPECT_EQ(RowText(*Window, Item, 5), "Ready");
    EXPECT_TRUE(Window->edtURL->isEnabled());
    QTest::keyClicks(Window->edtUser, QStringLiteral("bob"));
    QTest::keyClicks(Window->edtPassword, QStringLiteral("s3cret"));
    Window->cmbPriority->setCurrentIndex(2);
    EXPECT_EQ(Item->UserName(), "bob");
    EXPECT_EQ(Item->Password(), "s3cret");
    EXPECT_EQ(Item->Priority(), ppHigher);
    EXPECT_EQ(Window->edtPassword->echoMode(), QLineEdit::Password);

    // A second item, then back to the first: the fields are the selected item's.
    TqnDownLoadItem* Second = AddItem(*Window, "http://example.invalid/two.bin");
    EXPECT_EQ(Text(Window->edtUser->text()), "");
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    Window->lvFiles->selectRow(Window->RowOf(Item));
    Window->pcMain->setCurrentWidget(Window->tsFileInfo);
    EXPECT_EQ(Text(Window->edtUser->text()), "bob");
    EXPECT_EQ(Window->cmbPriority->currentIndex(), 2);
    // A report about another item leaves the fields alone.
    Second->SetUserName("carol");
    EXPECT_EQ(Text(Window->edtUser->text()), "bob");

    // "Delete" frees the item and its row.
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    QTest::mouseClick(Window->btnDelete, Qt::LeftButton);
    EXPECT_EQ(Window->lvFiles->rowCount(), 1);
    EXPECT_EQ(Window->qnZovazAzidEdadaz()->DownLoadList()->Count(), 1);
    EXPECT_EQ(Window->RowOf(Second), 0);
}

TEST_F(SampleWindowTest, OptionsGoToTheDownloader) {
    auto Window = MakeWindow();
    TqnZovazAzidEdadaz* D = Window->qnZovazAzidEdadaz();
    Window->pcMain->setCurrentWidget(Window->tsOptions);
    // The page shows the downloader's settings.
    EXPECT_EQ(Window->edtTimeOut->value(), D->TimeOut() / 1000);
    EXPECT_EQ(Window->edtTryCount->value(), D->TryCount());
    EXPECT_EQ(Window->edtBufferSize->value(), D->BatchSize());

    Window->edtTimeOut->setValue(12);
    Window->edtReconnect->setValue(3);
    Window->edtTryCount->setValue(7);
    Window->edtBufferSize->setValue(16384);
    Window->edtPreviewCount->setValue(40);
    Window->cbPassiveFTP->setChecked(!D->PassiveFTPMode());
    const bool Passive = Window->cbPassiveFTP->isChecked();
    QTest::keyClicks(Window->edtHttpProxy, QStringLiteral("proxy.example"));
    Window->edtHttpPort->clear();
    QTest::keyClicks(Window->edtHttpPort, QStringLiteral("3128"));
    QTest::keyClicks(Window->edtFtpProxy, QStringLiteral("ftpproxy.example"));
    Window->edtFtpPort->clear();
    QTest::keyClicks(Window->edtFtpPort, QStringLiteral("2121"));
    QTest::keyClicks(Window->edtProxyBypass, QStringLiteral("  localhost  "));
    QTest::keyClicks(Window->edtProxyUser, QStringLiteral("puser"));
    QTest::keyClicks(Window->edtProxyPassword, QStringLiteral("ppass"));
    EXPECT_EQ(D->TimeOut(), 12000);
    EXPECT_EQ(D->ReconnectAfter(), 3000);
    EXPECT_EQ(D->TryCount(), 7);
    EXPECT_EQ(D->BatchSize(), 16384);
    EXPECT_EQ(D->PreviewCharCount(), 40);
    EXPECT_EQ(D->PassiveFTPMode(), Passive);
    EXPECT_EQ(D->HttpProxySettings()->Server(), "proxy.example");
    EXPECT_EQ(D->HttpProxySettings()->Port(), 3128);
    EXPECT_EQ(D->FtpProxySettings()->Server(), "ftpproxy.example");
    EXPECT_EQ(D->FtpProxySettings()->Port(), 2121);
    EXPECT_EQ(D->ProxyBypass()->Text(), "localhost\r\n");
    EXPECT_EQ(D->HttpProxySettings()->UserName(), "puser");
    EXPECT_EQ(D->HttpProxySettings()->Password(), "ppass");

    // The components keep their limits: a time-out of 0 s leaves the old one.
    Window->edtTimeOut->setValue(0);
    EXPECT_EQ(D->TimeOut(), 12000);
    // A letter in a port is an error shown over the window; the port keeps its value.
    QTest::keyClicks(Window->edtHttpPort, QStringLiteral("x"));
    EXPECT_EQ(D->HttpProxySettings()->Port(), 3128);
    const std::vector<QMessageBox*> Boxes = MessageBoxes(Window.get());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0]->windowModality(), Qt::WindowModal);
    EXPECT_NE(Text(Boxes[0]->text()).find("3128x"), std::string::npos) << Text(Boxes[0]->text());
    CloseMessageBoxes(Window.get());
}

TEST_F(SampleWindowTest, SettingsSurviveARestartWithoutPasswords) {
    const std::string NewsUrl = Server->Url(NginxServer::Http, "/news/qnnews.html");
    TqnSampleOptions Options;
    Options.NewsUrl = NewsUrl;
    Options.NewsFile = Home / "news/qnnews.html";
    {
        auto Window = MakeWindow(Options);
        SetOutputFolder(*Window);
        AddItem(*Window, "http://user:urlsecret@example.invalid/a.bin");
        QTest::keyClicks(Window->edtPassword, QStringLiteral("-typed"));
        AddItem(*Window, "http://example.invalid/b.bin");
        Window->edtThreadCount->setValue(4);
        Window->pcMain->setCurrentWidget(Window->tsOptions);
        Window->edtTryCount->setValue(9);
        // Passive FTP at first, and what the user chose afterwards.
        EXPECT_TRUE(Window->cbPassiveFTP->isChecked());
        Window->cbPassiveFTP->setChecked(false);
        QTest::keyClicks(Window->edtProxyPassword, QStringLiteral("proxysecret"));
        EXPECT_TRUE(Window->btnView->isEnabled());
        Window->cbCheckNews->setChecked(false);
        EXPECT_FALSE(Window->btnView->isEnabled());
        WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); });
    }
    // Nothing the user typed as a password is in any file the window wrote.
    QDirIterator Files(QString::fromStdString(Home / "config"), QDir::Files,
                       QDirIterator::Subdirectories);
    int Count = 0;
    while (Files.hasNext()) {
        const std::string Content = ReadWholeFile(Files.next().toStdString());
        ++Count;
        for (const char* Secret : {"urlsecret", "-typed", "proxysecret"})
            EXPECT_EQ(Content.find(Secret), std::string::npos) << Secret;
    }
    EXPECT_GT(Count, 0);

    auto Window = MakeWindow(Options);
    TqnDownLoadList* List = Window->qnZovazAzidEdadaz()->DownLoadList();
    ASSERT_EQ(List->Count(), 2);
    ASSERT_EQ(Window->lvFiles->rowCount(), 2);
    EXPECT_EQ(RowText(*Window, List->Items(0), 0), "http://user@example.invalid/a.bin");
    EXPECT_EQ(RowText(*Window, List->Items(1), 5), "Ready");
    EXPECT_EQ(List->Items(1)->ThreadCount(), 4);
    EXPECT_EQ(List->Items(0)->Password(), "");
    EXPECT_EQ(Text(Window->edtDirectory->text()), Downloads + "/");
    EXPECT_EQ(Window->edtTryCount->value(), 9);
    EXPECT_FALSE(Window->cbPassiveFTP->isChecked());
    EXPECT_FALSE(Window->qnZovazAzidEdadaz()->PassiveFTPMode());
    EXPECT_EQ(Window->edtProxyPassword->text(), "");
    // The news switch is remembered: off, so no check ran and "View" is disabled.
    EXPECT_FALSE(Window->cbCheckNews->isChecked());
    EXPECT_FALSE(Window->btnView->isEnabled());
    EXPECT_FALSE(Window->qnNewsChecker()->IsBusy());
}

TEST_F(SampleWindowTest, NewsAtStartAndOnView) {
    TqnSampleOptions Options;
    Options.NewsUrl = Server->Url(NginxServer::Http, "/news/qnnews.html");
    Options.NewsFile = Home / "news/qnnews.html";
    const QUrl NewsFile = QUrl::fromLocalFile(QString::fromStdString(Options.NewsFile));
    {
        // The first start has no copy: the check fetches the page to compare later ones with,
        // opens nothing, shows no dialog and says so in the log.
        auto Window = MakeWindow(Options);
        EXPECT_TRUE(Window->cbCheckNews->isChecked());
        EXPECT_EQ(Text(Window->edtNewsURL->text()), Options.NewsUrl);
        ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
        EXPECT_EQ(ReadWholeFile(Options.NewsFile), "<html><body>News of the day</body></html>\n");
        EXPECT_TRUE(Opened.empty());
        EXPECT_TRUE(MessageBoxes(Window.get()).empty());
        ASSERT_EQ(Window->LogLines().size(), 1);
        EXPECT_NE(Text(Window->LogLines()[0]).find("news page was fetched for the first time"),
                  std::string::npos)
            << Text(Window->LogLines()[0]);
        EXPECT_NE(Text(Window->lblLog->text()).find("first time"), std::string::npos);

        // "View": no news this time, so it opens the copy it has, as asked.
        Window->pcMain->setCurrentWidget(Window->tsOptions);
        QTest::mouseClick(Window->btnView, Qt::LeftButton);
        // A second "View" while the check runs is refused, with the error shown.
        QTest::mouseClick(Window->btnView, Qt::LeftButton);
        const std::vector<QMessageBox*> Boxes = MessageBoxes(Window.get());
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_NE(Text(Boxes[0]->text()).find("Operation is in progress"), std::string::npos)
            << Text(Boxes[0]->text());
        CloseMessageBoxes(Window.get());
        ASSERT_TRUE(WaitFor([&] { return Opened.size() == 1; }));
        EXPECT_EQ(Opened[0], NewsFile);
        EXPECT_FALSE(Window->qnNewsChecker()->NewsExist());
        ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
    }
    // The page changes: the next start finds news and opens it.
    Server->AddText("/news/qnnews.html", "<html><body>Newer news, and more of it</body></html>\n");
    Opened.clear();
    {
        auto Window = MakeWindow(Options);
        ASSERT_TRUE(WaitFor([&] { return !Opened.empty(); }));
        EXPECT_EQ(Opened[0], NewsFile);
        ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
        EXPECT_EQ(ReadWholeFile(Options.NewsFile),
                  "<html><body>Newer news, and more of it</body></html>\n");
    }
    // Once more changed, but the user switched news off while the check ran: nothing opens.
    Server->AddText("/news/qnnews.html", "<html><body>Unwanted news</body></html>\n");
    Opened.clear();
    {
        auto Window = MakeWindow(Options);
        Window->cbCheckNews->setChecked(false);
        ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
        QApplication::processEvents();
        EXPECT_TRUE(Opened.empty());
    }
    Server->AddText("/news/qnnews.html", "<html><body>News of the day</body></html>\n");
}

// A news check that fails at start is a line in the log, not a dialog; a page the desktop
// cannot open likewise.
TEST_F(SampleWindowTest, NewsTroubleAtStartIsLoggedNotShown) {
    TqnSampleOptions Options;
    Options.NewsUrl = Server->Url(NginxServer::Http, "/news/missing.html");
    Options.NewsFile = Home / "news/qnnews.html";
    {
        auto Window = MakeWindow(Options);
        ASSERT_TRUE(WaitFor([&] { return !Window->LogLines().isEmpty(); }, 60000));
        ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
        EXPECT_TRUE(MessageBoxes(Window.get()).empty());
        EXPECT_TRUE(Opened.empty());
        const std::string Line = Text(Window->LogLines().last());
        EXPECT_NE(Line.find("The news check failed: "), std::string::npos) << Line;
        EXPECT_NE(Line.find("404"), std::string::npos) << Line;
    }
    // News that the desktop cannot open: logged, no dialog.
    Options.NewsUrl = Server->Url(NginxServer::Http, "/news/qnnews.html");
    WriteWholeFile(Options.NewsFile, "an older page");
    TqnDemoBaseForm::OpenUrl = [](const QUrl&) { return false; };
    auto Window = MakeWindow(Options);
    ASSERT_TRUE(WaitFor(
        [&] { return Window->LogLines().size() == 1 && !Window->qnNewsChecker()->IsBusy(); }));
    EXPECT_TRUE(MessageBoxes(Window.get()).empty());
    EXPECT_NE(Text(Window->LogLines()[0]).find("Cannot open " + Options.NewsFile),
              std::string::npos)
        << Text(Window->LogLines()[0]);
}

TEST_F(SampleWindowTest, WithoutANewsPageNothingIsChecked) {
    auto Window = MakeWindow();
    EXPECT_FALSE(Window->cbCheckNews->isChecked());
    EXPECT_FALSE(Window->cbCheckNews->isEnabled());
    EXPECT_FALSE(Window->btnView->isEnabled());
    EXPECT_FALSE(Window->qnNewsChecker()->IsBusy());
    EXPECT_EQ(Window->qnNewsChecker()->Item()->Errors()->Count(), 0);
    EXPECT_TRUE(Opened.empty());
}

TEST_F(SampleWindowTest, AQueuedItemShowsAsStartedAndStopTakesItOff) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    Window->qnZovazAzidEdadaz()->SetMaxStartedItems(1);
    TqnDownLoadItem* First =
        AddItem(*Window, Server->Url(NginxServer::Http, "/slow/files/data.bin?rate=65536"));
    Window->edtFile->setText(QString::fromStdString(Downloads + "/first.bin"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    TqnDownLoadItem* Second =
        AddItem(*Window, Server->Url(NginxServer::Http, "/slow/files/data.bin?rate=65536"));
    Window->edtFile->setText(QString::fromStdString(Downloads + "/second.bin"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    ASSERT_TRUE(Window->qnZovazAzidEdadaz()->IsQueued(Second));
    EXPECT_FALSE(Second->IsBusy());
    EXPECT_TRUE(Window->btnStop2->isEnabled());
    EXPECT_FALSE(Window->btnDownLoad2->isEnabled());
    EXPECT_FALSE(Window->edtURL->isEnabled());
    QTest::mouseClick(Window->btnStop2, Qt::LeftButton);
    EXPECT_FALSE(Window->qnZovazAzidEdadaz()->IsQueued(Second));
    EXPECT_EQ(Window->qnZovazAzidEdadaz()->QueueCount(), 0);
    EXPECT_TRUE(Window->btnDownLoad2->isEnabled());
    EXPECT_TRUE(First->IsBusy());
    Window->qnZovazAzidEdadaz()->Stop(First);
    ASSERT_TRUE(WaitFor([&] { return !Window->qnZovazAzidEdadaz()->IsBusy(); }));
}

TEST_F(SampleWindowTest, ClosingDuringADownloadAsksFirst) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    TqnDownLoadItem* Item =
        AddItem(*Window, Server->Url(NginxServer::Http, "/slow/files/data.bin?rate=65536"));
    QTest::mouseClick(Window->btnDownLoad2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Item->ResourceState()->BytesProceed() > 0; }));

    const auto Answer = [&](QMessageBox::StandardButton Button, std::string* Seen) {
        QTimer::singleShot(50, Window.get(), [&Window, Button, Seen] {
            for (QMessageBox* Box : MessageBoxes(Window.get())) {
                *Seen = Text(Box->text()) + "|" + Text(Box->windowTitle());
                EXPECT_EQ(Box->windowModality(), Qt::WindowModal);
                Box->button(Button)->click();
            }
        });
    };
    std::string Seen;
    Answer(QMessageBox::Cancel, &Seen);
    EXPECT_FALSE(Window->close());
    EXPECT_EQ(Seen, "Downloading is in progress. Do you wish to stop the process?|Warning");
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Item->IsBusy());

    Seen.clear();
    Answer(QMessageBox::Ok, &Seen);
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Seen.empty());
    EXPECT_FALSE(Window->qnZovazAzidEdadaz()->IsBusy());
    EXPECT_EQ(Item->Status(), psTerminated);
}

TEST_F(SampleWindowTest, DemoModeDownloadsTheDemoFilesAndStoresNothing) {
    TqnDemoOptions DemoOptions;
    DemoOptions.Sizes = {64 * 1024, 700 * 1024};
    DemoOptions.RateBytesPerSecond = 0;
    TqnDemoServer Demo(DemoOptions);
    TqnSampleOptions Options;
    Options.Demo = &Demo;
    Options.NewsUrl = Demo.NewsUrl();
    Options.NewsFile = Home / "news/qnnews.html";
    std::string Folder;
    {
        auto Window = MakeWindow(Options);
        TqnDownLoadList* List = Window->qnZovazAzidEdadaz()->DownLoadList();
        ASSERT_EQ(List->Count(), 2);
        ASSERT_TRUE(WaitFor([&] {
            return RowText(*Window, List->Items(0), 5) == "Done" &&
                   RowText(*Window, List->Items(1), 5) == "Done" &&
                   !Window->qnZovazAzidEdadaz()->IsBusy();
        }));
        for (int I = 0; I < 2; ++I) {
            const std::string Bytes = ReadWholeFile(List->Items(I)->LocalFile());
            ASSERT_EQ(Bytes.size(), DemoOptions.Sizes[I]);
            for (uint64_t Offset = 0; Offset < Bytes.size(); Offset += 4093)
                ASSERT_EQ(static_cast<unsigned char>(Bytes[Offset]),
                          TqnDemoServer::ContentByte(DemoOptions.Seed, I, Offset));
        }
        Folder = Text(Window->edtDirectory->text());
        EXPECT_EQ(Folder.rfind(QDir::tempPath().toStdString(), 0), 0u) << Folder;
        // The first start: the news page is fetched, not shown; no dialog either.
        ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Options.NewsFile)));
        EXPECT_TRUE(Opened.empty());
        EXPECT_TRUE(MessageBoxes(Window.get()).empty());
    }
    // The demo's files and folder go with the window; the user's settings were not touched.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Folder)));
    TqnSettingsStore Store;
    EXPECT_FALSE(Store.OpenKey(SampleSettingsKey, false));
}

// Pictures of the window during a demo download, for people to look at: taken when
// QN_SCREENSHOT_DIR names a folder (./run.sh screenshots), skipped otherwise. Menus and tooltips
// are windows of their own, so those pictures are taken of the screen around the window.
TEST_F(SampleWindowTest, Screenshots) {
    const QString Folder = qEnvironmentVariable("QN_SCREENSHOT_DIR");
    if (Folder.isEmpty()) GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    QDir().mkpath(Folder);
    TqnDemoServer Demo;
    TqnSampleOptions Options;
    Options.Demo = &Demo;
    Options.NewsUrl = Demo.NewsUrl();
    Options.NewsFile = Home / "news/qnnews.html";
    auto Window = MakeWindow(Options);
    Window->activateWindow();
    const auto Save = [&](const char* Name) {
        QApplication::processEvents();
        EXPECT_TRUE(Window->grab().save(Folder + QLatin1Char('/') + QLatin1String(Name)));
    };
    const auto SaveScreen = [&](const char* Name) {
        QTest::qWait(300);
        // The window, and whatever popup of it reaches beyond it.
        QRect Area = Window->frameGeometry();
        for (QWidget* Top : QApplication::topLevelWidgets())
            if (Top->isVisible() &&
                (Top->windowType() == Qt::ToolTip || Top->windowType() == Qt::Popup))
                Area |= Top->frameGeometry();
        const QPixmap Picture = QGuiApplication::primaryScreen()->grabWindow(
            0, Area.x(), Area.y(), Area.width(), Area.height());
        EXPECT_TRUE(Picture.save(Folder + QLatin1Char('/') + QLatin1String(Name)));
    };
    // The first start: the news page fetched for later comparison, said in the log line at
    // the bottom, and no dialog over the list.
    ASSERT_TRUE(WaitFor([&] { return !Window->qnNewsChecker()->IsBusy(); }));
    ASSERT_TRUE(MessageBoxes(Window.get()).empty());
    Save("qnsample-first-start.png");

    TqnDownLoadList* List = Window->qnZovazAzidEdadaz()->DownLoadList();
    ASSERT_GE(List->Count(), 3);
    // The small file done, the others on their way.
    ASSERT_TRUE(WaitFor([&] { return List->Items(0)->Status() == psSuccess; }));
    ASSERT_TRUE(
        WaitFor([&] { return List->Items(2)->ResourceState()->BytesProceed() > 6 * 1024 * 1024; }));
    Window->lvFiles->selectRow(1);
    Save("qnsample-downloading.png");
    Window->pcMain->setCurrentWidget(Window->tsFileInfo);
    Save("qnsample-file-info.png");
    Window->pcMain->setCurrentWidget(Window->tsOptions);
    Save("qnsample-options.png");
    Window->lvFiles->clearSelection();
    Window->pcMain->setCurrentWidget(Window->tsFileInfo);
    Save("qnsample-file-info-no-selection.png");
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    ASSERT_TRUE(WaitFor([&] { return !Window->qnZovazAzidEdadaz()->IsBusy(); }, 60000));
    Save("qnsample-done.png");

    // A download that fails, with the reason over its status.
    Window->qnZovazAzidEdadaz()->SetTryCount(1);
    QMimeData Address;
    Address.setText(QString::fromStdString(Demo.BaseUrl() + "files/no-such-file.bin"));
    ASSERT_EQ(Window->AddUrls(Address), 1);
    TqnDownLoadItem* Missing = Window->SelectedItem();
    Window->qnZovazAzidEdadaz()->Start(Missing, true);
    ASSERT_TRUE(WaitFor([&] { return Missing->Status() == psFailed && !Missing->IsBusy(); }));
    QApplication::processEvents();
    const int Row = Window->RowOf(Missing);
    const QRect Status = Window->lvFiles->visualRect(Window->lvFiles->model()->index(Row, 5));
    QToolTip::showText(Window->lvFiles->viewport()->mapToGlobal(Status.center()),
                       Window->lvFiles->item(Row, 5)->toolTip(), Window->lvFiles->viewport());
    SaveScreen("qnsample-failed-row.png");
    QToolTip::hideText();

    // The menu of a finished row.
    const QRect First = Window->lvFiles->visualRect(Window->lvFiles->model()->index(0, 0));
    QMenu* Menu = Window->ShowRowMenu(
        0, Window->lvFiles->viewport()->mapToGlobal(First.center() + QPoint(40, 0)));
    ASSERT_NE(Menu, nullptr);
    SaveScreen("qnsample-context-menu.png");
    Menu->close();
}

} // namespace
