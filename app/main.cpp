// qnsample: the sample window of the Quillon Internet Suite.
#include "app/downloader_test.h"
#include "demo/demo_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Index 0 is the read end and index 1 the write end. Both stay -1 when pipe() fails, and main
// tests for that before it makes a notifier.
int SignalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and allocation are not allowed; write() is one of the few
// async-signal-safe calls.
void OnSignal(int) {
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = write(SignalPipe[1], &Byte, 1);
}

// A termination request (a logout, kill, Ctrl-C in the terminal) ends the program the way
// quitting does, so that the list and the options are kept. The handler only writes a byte;
// Qt's loop does the rest.
void QuitOnSignals() {
    // Without a pipe no handler is installed, so the signals keep their default action and still
    // end the program.
    if (pipe(SignalPipe) != 0) return;
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    // System calls interrupted by the handler resume instead of failing with EINTR.
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(Signal, &Action, nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    // Comes first so that a signal during start-up is not lost: its byte waits in the pipe until
    // the event loop runs the notifier.
    QuitOnSignals();
    QApplication Application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qnsample"));
    QApplication::setApplicationVersion(QStringLiteral(QN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qnsample"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qnsample")));

    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral(
        "Downloads files in segments, shows their progress and checks a news page."));
    Parser.addHelpOption();
    Parser.addVersionOption();
    const QCommandLineOption Demo(
        QStringLiteral("demo"),
        QStringLiteral("Start a local demo server and download its files into a temporary "
                       "folder; the stored list and options are left as they are."));
    const QCommandLineOption NewsUrl(QStringLiteral("news-url"),
                                     QStringLiteral("Check <url> for news at start."),
                                     QStringLiteral("url"));
    Parser.addOption(Demo);
    Parser.addOption(NewsUrl);
    // Exits the process itself for --help, --version and unknown options, so neither server nor
    // window exists yet at that point.
    Parser.process(Application);

    // The slot runs inside the event loop, where Qt may be called again. quit() makes exec()
    // return, so the clean-up after it still happens.
    if (SignalPipe[0] >= 0) {
        auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &Application);
        QObject::connect(Notifier, &QSocketNotifier::activated, &Application, [] {
            char Byte;
            [[maybe_unused]] const ssize_t Read = read(SignalPipe[0], &Byte, 1);
            QApplication::quit();
        });
    }

    qn::TqnSampleOptions Options;
    Options.NewsUrl = Parser.value(NewsUrl).toStdString();
    // The server dies with the thread that starts it: this one, which outlives the window.
    std::unique_ptr<qn::TqnDemoServer> Server;
    if (Parser.isSet(Demo)) {
        try {
            Server = std::make_unique<qn::TqnDemoServer>();
        } catch (const std::exception& Error) {
            std::fprintf(stderr, "qnsample: the demo server did not start: %s\n", Error.what());
            QMessageBox::critical(nullptr, QStringLiteral("qnsample"),
                                  QStringLiteral("The demo server did not start:\n%1")
                                      .arg(QString::fromLocal8Bit(Error.what())));
            return 1;
        }
        // A borrowed pointer: Server keeps ownership and has to outlive the window that receives
        // Options.
        Options.Demo = Server.get();
        // An address given with --news-url wins over the demo server's own page.
        if (Options.NewsUrl.empty()) Options.NewsUrl = Server->NewsUrl();
    }

    auto Window = std::make_unique<qn::TDownLoaderTest>(Options);
    Window->show();
    const int Result = QApplication::exec();
    // Destroys the window while the application and the demo server still exist.
    Window.reset();
    return Result;
}
