// The sample window as a desktop user meets it: adding rows, their menu, paste and drop, a narrow
// window, help, and the options' folder dialog and proxies.
#include "tests/app/sample_window_fixture.h"

#include "app/banner.h"
#include "platform/settings_store.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>

using namespace qn;
using namespace qn::test;

namespace {

QMenu* VisibleMenu(QWidget* Window) {
    for (QMenu* Menu : Window->findChildren<QMenu*>())
        if (Menu->isVisible()) return Menu;
    return nullptr;
}

QAction* MenuAction(QMenu* Menu, const char* Name) {
    return Menu ? Menu->findChild<QAction*>(QLatin1String(Name)) : nullptr;
}

// Right-clicks the row as a user does, and returns the menu that came up.
QMenu* RightClickRow(TDownLoaderTest& Window, int Row) {
    Window.pcMain->setCurrentWidget(Window.tsDownloading);
    const QPoint At = Window.lvFiles->visualRect(Window.lvFiles->model()->index(Row, 0)).center();
    QContextMenuEvent Event(QContextMenuEvent::Mouse, At,
                            Window.lvFiles->viewport()->mapToGlobal(At));
    QApplication::sendEvent(Window.lvFiles->viewport(), &Event);
    QApplication::processEvents();
    return VisibleMenu(&Window);
}

// The enabled actions of a menu, by name, in order.
std::string EnabledActions(QMenu* Menu) {
    std::string Names;
    for (QAction* Action : Menu->actions())
        if (!Action->isSeparator() && Action->isEnabled())
            Names += (Names.empty() ? "" : " ") + Text(Action->objectName());
    return Names;
}

TEST_F(SampleWindowTest, AddNewFocusesTheUrlAndLetsAnUntouchedRowGo) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    const std::string Url = Server->Url(NginxServer::Http, "/files/plain.dat");

    // Each "Add New..." puts the keyboard in the URL field, the second (from "File Info") too,
    // and the row left untouched goes: one "Undefined" row, not two.
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    QTest::mouseClick(Window->btnAddNew, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), Window->edtURL);
    QTest::mouseClick(Window->btnAddNew2, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), Window->edtURL);
    EXPECT_EQ(Window->lvFiles->rowCount(), 1);
    EXPECT_EQ(Window->qnZovazAzidEdadaz()->DownLoadList()->Count(), 1);
    // What is typed now lands in the new row.
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(Url));
    TqnDownLoadItem* Typed = Window->SelectedItem();
    ASSERT_NE(Typed, nullptr);
    EXPECT_EQ(Typed->URL(), Url);
    EXPECT_EQ(RowText(*Window, Typed, 0), Url);

    // A row typed into stays when the user moves on; an untouched one goes when left.
    QTest::mouseClick(Window->btnAddNew2, Qt::LeftButton);
    EXPECT_EQ(Window->lvFiles->rowCount(), 2);
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    Window->lvFiles->selectRow(Window->RowOf(Typed));
    QApplication::processEvents();
    EXPECT_EQ(Window->lvFiles->rowCount(), 1);
    EXPECT_EQ(Window->qnZovazAzidEdadaz()->DownLoadList()->Count(), 1);
    EXPECT_EQ(Window->SelectedItem(), Typed);

    // A new row with only a user name typed is the user's: it stays.
    TqnDownLoadItem* Named = AddItem(*Window, "");
    QTest::keyClicks(Window->edtUser, QStringLiteral("bob"));
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    Window->lvFiles->selectRow(Window->RowOf(Typed));
    QApplication::processEvents();
    EXPECT_EQ(Window->RowOf(Named), 1);
}

TEST_F(SampleWindowTest, AnItemWithoutAUrlIsNotStarted) {
    auto Window = MakeWindow();
    TqnDownLoadItem* Item = AddItem(*Window, "");
    ASSERT_NE(Item, nullptr);
    const std::pair<QPushButton*, QWidget*> Buttons[] = {
        {Window->btnDownLoad2, Window->tsFileInfo},
        {Window->btnGetInfo, Window->tsFileInfo},
        {Window->btnDownLoad, Window->tsDownloading}};
    for (const auto& [Button, Page] : Buttons) {
        Window->pcMain->setCurrentWidget(Page);
        QTest::mouseClick(Button, Qt::LeftButton);
        const std::vector<QMessageBox*> Boxes = MessageBoxes(Window.get());
        ASSERT_EQ(Boxes.size(), 1u) << Text(Button->objectName());
        EXPECT_EQ(Text(Boxes[0]->text()),
                  "There is no URL to download from. Type it into \"URL\" on \"File Info\" first.");
        EXPECT_EQ(Boxes[0]->icon(), QMessageBox::Information);
        CloseMessageBoxes(Window.get());
        EXPECT_FALSE(Item->IsBusy());
        EXPECT_EQ(Item->Status(), psUnknown);
        EXPECT_EQ(RowText(*Window, Item, 5), "Ready");
        EXPECT_EQ(Item->Errors()->Count(), 0);
    }
    // The row menu's "Start" says the same.
    QMenu* Menu = RightClickRow(*Window, Window->RowOf(Item));
    ASSERT_NE(Menu, nullptr);
    MenuAction(Menu, "actStart")->trigger();
    EXPECT_EQ(MessageBoxes(Window.get()).size(), 1u);
    CloseMessageBoxes(Window.get());
    EXPECT_EQ(RowText(*Window, Item, 5), "Ready");
}

TEST_F(SampleWindowTest, RowMenuAndDoubleClickActOnTheRow) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    const std::string Url = Server->Url(NginxServer::Http, "/files/plain.dat");
    TqnDownLoadItem* Plain = AddItem(*Window, Url);
    const std::string File = Downloads + "/plain.dat";
    TqnDownLoadItem* Slow =
        AddItem(*Window, Server->Url(NginxServer::Http, "/slow/files/data.bin?rate=65536"));

    // Nothing downloaded yet: no file to open or delete.
    QMenu* Menu = RightClickRow(*Window, Window->RowOf(Plain));
    ASSERT_NE(Menu, nullptr);
    EXPECT_EQ(Window->SelectedItem(), Plain);
    EXPECT_EQ(EnabledActions(Menu), "actOpenFolder actCopyUrl actStart actDelete");
    MenuAction(Menu, "actStart")->trigger();
    Menu->close();
    ASSERT_TRUE(WaitFor([&] { return Plain->Status() == psSuccess && !Plain->IsBusy(); }));

    Menu = RightClickRow(*Window, Window->RowOf(Plain));
    EXPECT_EQ(EnabledActions(Menu),
              "actOpen actOpenFolder actCopyUrl actStart actDelete actDeleteWithFile");
    MenuAction(Menu, "actOpen")->trigger();
    MenuAction(Menu, "actOpenFolder")->trigger();
    MenuAction(Menu, "actCopyUrl")->trigger();
    Menu->close();
    ASSERT_EQ(Opened.size(), 2u);
    EXPECT_EQ(Opened[0], QUrl::fromLocalFile(QString::fromStdString(File)));
    EXPECT_EQ(Opened[1], QUrl::fromLocalFile(QString::fromStdString(Downloads)));
    EXPECT_EQ(Text(QApplication::clipboard()->text()), Url);

    // A double click opens the finished file; on a row not done it shows the details.
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    const auto DoubleClick = [&](TqnInternetItem* Item) {
        const QPoint At =
            Window->lvFiles->visualRect(Window->lvFiles->model()->index(Window->RowOf(Item), 1))
                .center();
        QTest::mouseClick(Window->lvFiles->viewport(), Qt::LeftButton, {}, At);
        QTest::mouseDClick(Window->lvFiles->viewport(), Qt::LeftButton, {}, At);
    };
    DoubleClick(Plain);
    ASSERT_EQ(Opened.size(), 3u);
    EXPECT_EQ(Opened[2], QUrl::fromLocalFile(QString::fromStdString(File)));
    EXPECT_EQ(Window->pcMain->currentWidget(), Window->tsDownloading);
    DoubleClick(Slow);
    EXPECT_EQ(Opened.size(), 3u);
    EXPECT_EQ(Window->pcMain->currentWidget(), Window->tsFileInfo);

    // Start and Stop of a running row.
    Menu = RightClickRow(*Window, Window->RowOf(Slow));
    MenuAction(Menu, "actStart")->trigger();
    Menu->close();
    ASSERT_TRUE(Slow->IsBusy() || Window->qnZovazAzidEdadaz()->IsQueued(Slow));
    ASSERT_TRUE(WaitFor([&] { return Slow->ResourceState()->BytesProceed() > 0; }));
    Menu = RightClickRow(*Window, Window->RowOf(Slow));
    EXPECT_EQ(EnabledActions(Menu), "actOpenFolder actCopyUrl actStop");
    MenuAction(Menu, "actStop")->trigger();
    Menu->close();
    ASSERT_TRUE(WaitFor([&] { return !Slow->IsBusy(); }));
    EXPECT_EQ(RowText(*Window, Slow, 5), "Stopped");

    // "Delete with File..." asks first; "No" keeps both.
    const auto DeleteWithFile = [&](TqnInternetItem* Item, QMessageBox::StandardButton Answer) {
        QMenu* M = RightClickRow(*Window, Window->RowOf(Item));
        MenuAction(M, "actDeleteWithFile")->trigger();
        M->close();
        const std::vector<QMessageBox*> Boxes = MessageBoxes(Window.get());
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_NE(Text(Boxes[0]->text()).find(File), std::string::npos) << Text(Boxes[0]->text());
        Boxes[0]->button(Answer)->click();
        QApplication::processEvents();
    };
    DeleteWithFile(Plain, QMessageBox::No);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(File)));
    EXPECT_GE(Window->RowOf(Plain), 0);
    DeleteWithFile(Plain, QMessageBox::Yes);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(File)));
    EXPECT_EQ(Window->lvFiles->rowCount(), 1);
    EXPECT_EQ(Window->qnZovazAzidEdadaz()->DownLoadList()->Count(), 1);

    // "Delete" of the stopped one leaves what it has on the disk.
    const QStringList Kept = QDir(QString::fromStdString(Downloads)).entryList(QDir::Files);
    Menu = RightClickRow(*Window, Window->RowOf(Slow));
    MenuAction(Menu, "actDelete")->trigger();
    Menu->close();
    EXPECT_EQ(Window->lvFiles->rowCount(), 0);
    EXPECT_EQ(QDir(QString::fromStdString(Downloads)).entryList(QDir::Files), Kept);
    // No row, no menu.
    EXPECT_EQ(Window->ShowRowMenu(0, QPoint()), nullptr);
}

TEST_F(SampleWindowTest, PastedAndDroppedAddressesBecomeDownloads) {
    auto Window = MakeWindow();
    SetOutputFolder(*Window);
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    const std::string First = Server->Url(NginxServer::Http, "/files/plain.dat");
    const std::string Second = "ftp://127.0.0.1:1/pub/second.bin";
    // Ctrl+V on the list: one row per address, other lines left out, the last one selected.
    QApplication::clipboard()->setText(
        QString::fromStdString("  " + First + "\nnot an address\nfile:///etc/passwd\n" + Second));
    QTest::keyClick(Window->lvFiles, Qt::Key_V, Qt::ControlModifier);
    TqnDownLoadList* List = Window->qnZovazAzidEdadaz()->DownLoadList();
    ASSERT_EQ(List->Count(), 2);
    EXPECT_EQ(List->Items(0)->URL(), First);
    EXPECT_EQ(List->Items(1)->URL(), Second);
    EXPECT_EQ(List->Items(0)->LocalFile(), Downloads + "/plain.dat");
    EXPECT_EQ(RowText(*Window, List->Items(1), 0), Second);
    EXPECT_EQ(RowText(*Window, List->Items(1), 5), "Ready");
    EXPECT_EQ(Window->SelectedItem(), List->Items(1));
    EXPECT_TRUE(MessageBoxes(Window.get()).empty());

    // Nothing to add: said plainly, nothing added.
    QApplication::clipboard()->setText(QStringLiteral("just some words"));
    QTest::keyClick(Window->lvFiles, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(MessageBoxes(Window.get()).size(), 1u);
    EXPECT_EQ(Text(MessageBoxes(Window.get())[0]->text()),
              "There is no http, https or ftp address to add.");
    CloseMessageBoxes(Window.get());
    EXPECT_EQ(List->Count(), 2);

    // A link dragged from a browser: accepted over the list and added where it is dropped.
    const std::string Dropped = Server->Url(NginxServer::Http, "/files/data.bin");
    QMimeData Link;
    Link.setUrls({QUrl(QString::fromStdString(Dropped))});
    QWidget* Viewport = Window->lvFiles->viewport();
    const QPoint At = Viewport->rect().center();
    QDragEnterEvent Enter(At, Qt::CopyAction | Qt::LinkAction, &Link, Qt::LeftButton, {});
    QApplication::sendEvent(Viewport, &Enter);
    EXPECT_TRUE(Enter.isAccepted());
    QDropEvent Drop(At, Qt::CopyAction | Qt::LinkAction, &Link, Qt::LeftButton, {});
    QApplication::sendEvent(Viewport, &Drop);
    EXPECT_TRUE(Drop.isAccepted());
    ASSERT_EQ(List->Count(), 3);
    EXPECT_EQ(List->Items(2)->URL(), Dropped);
    // What cannot become a download is refused at the door.
    QMimeData Local;
    Local.setUrls({QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))});
    QDragEnterEvent Refused(At, Qt::CopyAction, &Local, Qt::LeftButton, {});
    QApplication::sendEvent(Viewport, &Refused);
    EXPECT_FALSE(Refused.isAccepted());

    // A pasted address downloads like a typed one.
    TqnDownLoadItem* Item = List->Items(0);
    Window->lvFiles->selectRow(Window->RowOf(Item));
    QTest::mouseClick(Window->btnDownLoad, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Item->Status() == psSuccess && !Item->IsBusy(); }));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Downloads + "/plain.dat")));
}

TEST_F(SampleWindowTest, ANarrowWindowScrollsToEveryColumn) {
    auto Window = MakeWindow();
    AddItem(*Window, "http://example.invalid/a/rather/long/path/to/some/file.bin");
    Window->pcMain->setCurrentWidget(Window->tsDownloading);
    // At the usual width every column is in view and nothing scrolls.
    QApplication::processEvents();
    EXPECT_EQ(Window->lvFiles->horizontalScrollBar()->maximum(), 0);
    const int UsualUrl = Window->lvFiles->columnWidth(0);

    Window->resize(480, Window->height());
    QApplication::processEvents();
    EXPECT_EQ(Window->width(), 480);
    // Every page fits, not only the list.
    EXPECT_LE(Window->layout()->minimumSize().width(), 480);
    QScrollBar* Bar = Window->lvFiles->horizontalScrollBar();
    EXPECT_GT(Bar->maximum(), 0);
    EXPECT_TRUE(Bar->isVisible());
    // The URL keeps a readable width, and scrolling brings the progress into view.
    EXPECT_GE(Window->lvFiles->columnWidth(0), 120);
    Bar->setValue(Bar->maximum());
    QApplication::processEvents();
    const QRect Progress = Window->lvFiles->visualRect(Window->lvFiles->model()->index(0, 6));
    EXPECT_TRUE(Window->lvFiles->viewport()->rect().contains(Progress)) << Progress.x();

    // Wide again: no scrolling, the URL takes the room.
    Window->resize(900, Window->height());
    QApplication::processEvents();
    EXPECT_EQ(Window->lvFiles->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(Window->lvFiles->columnWidth(0), UsualUrl);
}

TEST_F(SampleWindowTest, HelpOpensTheInstalledDocumentationOrTellsWhereItBelongs) {
    const auto Saved = TqnDemoBaseForm::DocumentationFolders;
    const std::string Docs = Home / "doc";
    TqnDemoBaseForm::DocumentationFolders = [&] {
        return QStringList{QString::fromStdString(Home / "nowhere"), QString::fromStdString(Docs)};
    };
    auto Window = MakeWindow();
    // None installed: the About box, with the version and where the documentation belongs.
    QTest::mouseClick(Window->imLogoRight, Qt::LeftButton);
    EXPECT_TRUE(Opened.empty());
    std::vector<QMessageBox*> Boxes = MessageBoxes(Window.get());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0]->objectName(), "AboutBox");
    const std::string About = Text(Boxes[0]->text());
    EXPECT_NE(About.find("version 0."), std::string::npos) << About;
    EXPECT_NE(About.find("/share/doc/"), std::string::npos) << About;
    EXPECT_NE(About.find("README.md"), std::string::npos) << About;
    CloseMessageBoxes(Window.get());

    // Installed: the banner opens it, never a README of the sources.
    WriteWholeFile(Docs + "/README.md", "# Quillon\n");
    QTest::mouseClick(Window->imLogoRight, Qt::LeftButton);
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], QUrl::fromLocalFile(QString::fromStdString(Docs + "/README.md")));
    EXPECT_TRUE(MessageBoxes(Window.get()).empty());
    TqnDemoBaseForm::DocumentationFolders = Saved;
}

TEST_F(SampleWindowTest, OutputFolderDialogAndTheEnvironmentsProxy) {
    // A first start offers the session's proxy; a stored choice wins at the next.
    ScopedEnvironmentVariable Proxy("http_proxy", "http://puser:p%40ss@proxy.example:3128/");
    ScopedEnvironmentVariable Bypass("no_proxy", "localhost,127.0.0.1,.internal");
    const std::string Chosen = Home / "chosen";
    const auto Saved = TDownLoaderTest::ChooseFolder;
    QString StartedIn;
    TDownLoaderTest::ChooseFolder = [&](QWidget*, const QString& Folder) {
        StartedIn = Folder;
        return QString::fromStdString(Chosen);
    };
    {
        auto Window = MakeWindow();
        TqnZovazAzidEdadaz* D = Window->qnZovazAzidEdadaz();
        Window->pcMain->setCurrentWidget(Window->tsOptions);
        EXPECT_EQ(Text(Window->edtHttpProxy->text()), "proxy.example");
        EXPECT_EQ(Text(Window->edtHttpPort->text()), "3128");
        EXPECT_EQ(Text(Window->edtProxyBypass->text()), "localhost,127.0.0.1,.internal");
        EXPECT_EQ(Text(Window->edtProxyUser->text()), "puser");
        EXPECT_EQ(D->HttpProxySettings()->Server(), "proxy.example");
        EXPECT_EQ(D->HttpProxySettings()->Port(), 3128);
        EXPECT_EQ(D->HttpProxySettings()->Password(), "p@ss");
        EXPECT_NE(Text(Window->LogLines().join(' ')).find("http_proxy"), std::string::npos);

        const QString Before = Window->edtDirectory->text();
        QTest::mouseClick(Window->btnBrowse, Qt::LeftButton);
        EXPECT_EQ(StartedIn, Before);
        EXPECT_EQ(Text(Window->edtDirectory->text()), Chosen + "/");
        EXPECT_EQ(D->LocalFolder(), Chosen + "/");
        // Cancelled: the folder stays.
        TDownLoaderTest::ChooseFolder = [](QWidget*, const QString&) { return QString(); };
        QTest::mouseClick(Window->btnBrowse, Qt::LeftButton);
        EXPECT_EQ(D->LocalFolder(), Chosen + "/");

        Window->edtHttpProxy->setText(QStringLiteral("other.example"));
    }
    TDownLoaderTest::ChooseFolder = Saved;
    auto Window = MakeWindow();
    EXPECT_EQ(Text(Window->edtHttpProxy->text()), "other.example");
    EXPECT_EQ(Window->qnZovazAzidEdadaz()->HttpProxySettings()->Server(), "other.example");
    EXPECT_EQ(Text(Window->edtDirectory->text()), Chosen + "/");
    EXPECT_TRUE(Window->LogLines().isEmpty());
}

} // namespace
