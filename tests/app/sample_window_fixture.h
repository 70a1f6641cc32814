#pragma once
// What the tests of the sample window share: one Qt application on the offscreen platform, nginx
// on loopback with the files they download, and a window made and driven as a user drives it.

#include "app/downloader_test.h"
#include "tests/servers/content.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qn::test {

// Runs Qt's events (and with them the components' reports) until Condition holds.
bool WaitFor(const std::function<bool()>& Condition, int Milliseconds = 30000);

inline std::string Text(const QString& Value) {
    return Value.toStdString();
}

inline void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
    QDir().mkpath(QFileInfo(QString::fromStdString(Path)).absolutePath());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// The message boxes the window shows over itself, newest last.
std::vector<QMessageBox*> MessageBoxes(QWidget* Window);
void CloseMessageBoxes(QWidget* Window);

class SampleWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TDownLoaderTest> MakeWindow(TqnSampleOptions Options = {});
    // Points the output folder at the test's own, as a user types it on "Options".
    void SetOutputFolder(TDownLoaderTest& Window);
    // "Add New..." and the URL typed into "URL"; the new item.
    TqnDownLoadItem* AddItem(TDownLoaderTest& Window, const std::string& Url);
    std::string RowText(TDownLoaderTest& Window, TqnInternetItem* Item, int Column);
    std::string RowToolTip(TDownLoaderTest& Window, TqnInternetItem* Item, int Column);
    QImage ProgressCell(TDownLoaderTest& Window, TqnInternetItem* Item);
    bool SameBytes(const std::string& File, uint64_t Size);

    static NginxServer* Server;
    const uint64_t DataSize = 3 * 1024 * 1024 + 123;
    TempFolder Home{"qn-sample"};
    ScopedEnvironmentVariable Config{"XDG_CONFIG_HOME", Home / "config"};
    ScopedEnvironmentVariable Cache{"XDG_CACHE_HOME", Home / "cache"};
    // The window offers the environment's proxy on a first start: none unless a test sets one.
    ScopedEnvironmentVariable HttpProxy{"http_proxy", ""};
    ScopedEnvironmentVariable NoProxy{"no_proxy", ""};
    ScopedEnvironmentVariable NoProxyUpper{"NO_PROXY", ""};
    const std::string Downloads = Home / "downloads";
    std::vector<QUrl> Opened;
};

} // namespace qn::test
