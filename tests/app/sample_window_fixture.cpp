#include "tests/app/sample_window_fixture.h"

#include <QElapsedTimer>
#include <QStyleFactory>

namespace qn::test {

namespace {

// One application for the whole program, on the offscreen platform with the Fusion style, so
// that what is drawn does not depend on the desktop the tests run on.
class QtApplication : public testing::Environment {
public:
    void SetUp() override {
        // Offscreen unless told otherwise (the screenshots are taken on an X server).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        FApplication = std::make_unique<QApplication>(FArgc, FArgv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { FApplication.reset(); }

private:
    int FArgc = 1;
    char FName[16] = "app_tests";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

const auto* const Application = testing::AddGlobalTestEnvironment(new QtApplication);

} // namespace

bool WaitFor(const std::function<bool()>& Condition, int Milliseconds) {
    QElapsedTimer Timer;
    Timer.start();
    while (!Condition()) {
        if (Timer.elapsed() > Milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::vector<QMessageBox*> MessageBoxes(QWidget* Window) {
    std::vector<QMessageBox*> Boxes;
    for (QMessageBox* Box : Window->findChildren<QMessageBox*>())
        if (Box->isVisible()) Boxes.push_back(Box);
    return Boxes;
}

void CloseMessageBoxes(QWidget* Window) {
    for (QMessageBox* Box : MessageBoxes(Window)) Box->done(QMessageBox::Ok);
    QApplication::processEvents();
}

NginxServer* SampleWindowTest::Server = nullptr;

void SampleWindowTest::SetUpTestSuite() {
    Server = new NginxServer(256 * 1024);
    Server->AddFile("/files/data.bin", 3 * 1024 * 1024 + 123);
    Server->AddText("/files/plain.dat", "First line\r\nSecond line\r\n");
    Server->AddText("/news/qnnews.html", "<html><body>News of the day</body></html>\n");
}

void SampleWindowTest::TearDownTestSuite() {
    delete Server;
    Server = nullptr;
}

void SampleWindowTest::SetUp() {
    TqnDemoBaseForm::OpenUrl = [this](const QUrl& Url) {
        Opened.push_back(Url);
        return true;
    };
    QDir().mkpath(QString::fromStdString(Downloads));
}

void SampleWindowTest::TearDown() {
    TqnDemoBaseForm::OpenUrl = nullptr;
}

std::unique_ptr<TDownLoaderTest> SampleWindowTest::MakeWindow(TqnSampleOptions Options) {
    auto Window = std::make_unique<TDownLoaderTest>(Options);
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    return Window;
}

void SampleWindowTest::SetOutputFolder(TDownLoaderTest& Window) {
    Window.pcMain->setCurrentWidget(Window.tsOptions);
    Window.edtDirectory->setText(QString::fromStdString(Downloads + "/"));
}

TqnDownLoadItem* SampleWindowTest::AddItem(TDownLoaderTest& Window, const std::string& Url) {
    Window.pcMain->setCurrentWidget(Window.tsDownloading);
    QTest::mouseClick(Window.btnAddNew, Qt::LeftButton);
    EXPECT_EQ(Window.pcMain->currentWidget(), Window.tsFileInfo);
    QTest::keyClicks(Window.edtURL, QString::fromStdString(Url));
    return Window.SelectedItem();
}

std::string SampleWindowTest::RowText(TDownLoaderTest& Window, TqnInternetItem* Item, int Column) {
    const int Row = Window.RowOf(Item);
    return Row < 0 ? "<no row>" : Text(Window.lvFiles->item(Row, Column)->text());
}

std::string SampleWindowTest::RowToolTip(TDownLoaderTest& Window, TqnInternetItem* Item,
                                         int Column) {
    const int Row = Window.RowOf(Item);
    return Row < 0 ? "<no row>" : Text(Window.lvFiles->item(Row, Column)->toolTip());
}

QImage SampleWindowTest::ProgressCell(TDownLoaderTest& Window, TqnInternetItem* Item) {
    Window.pcMain->setCurrentWidget(Window.tsDownloading);
    const QRect Cell =
        Window.lvFiles->visualRect(Window.lvFiles->model()->index(Window.RowOf(Item), 6));
    return Window.lvFiles->viewport()->grab(Cell).toImage();
}

bool SampleWindowTest::SameBytes(const std::string& File, uint64_t Size) {
    const std::string Bytes = ReadWholeFile(File);
    return Bytes.size() == Size && Bytes == MakeContent(Size);
}

} // namespace qn::test
