// The controls of the sample window's three pages, laid out from the font's sizes.
#include "app/downloader_test.h"

#include "app/progress_cell_delegate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qn {

namespace {

// Builds a spin box that Parent owns and deletes. A QSpinBox starts at 0 and setRange moves the
// value into the range, so a box made with 1 to 10 begins at 1, and one made with 0 to 32767 at 0.
QSpinBox* NewSpin(QWidget* Parent, const char* Name, int Minimum, int Maximum) {
    auto* Spin = new QSpinBox(Parent);
    Spin->setObjectName(QLatin1String(Name));
    Spin->setRange(Minimum, Maximum);
    return Spin;
}

// With Secret the field only paints mask characters; text() still returns what was typed, so
// callers read it like any other field.
QLineEdit* NewEdit(QWidget* Parent, const char* Name, bool Secret = false) {
    auto* Edit = new QLineEdit(Parent);
    Edit->setObjectName(QLatin1String(Name));
    if (Secret) Edit->setEchoMode(QLineEdit::Password);
    return Edit;
}

// The button does nothing until OnClick ties it to a handler.
QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* Button = new QPushButton(Caption, Parent);
    Button->setObjectName(QLatin1String(Name));
    return Button;
}

// Read-only stops typing, but the user can still select and copy the text, and code can still
// replace it.
QPlainTextEdit* NewMemo(QWidget* Parent, const char* Name) {
    auto* Memo = new QPlainTextEdit(Parent);
    Memo->setObjectName(QLatin1String(Name));
    Memo->setReadOnly(true);
    return Memo;
}

} // namespace

// Being static, one replacement serves every window. The dialog returns an empty string when
// cancelled, and BrowseClick relies on that to leave the folder as it was.
std::function<QString(QWidget*, const QString&)> TDownLoaderTest::ChooseFolder =
    [](QWidget* Parent, const QString& Folder) {
        return QFileDialog::getExistingDirectory(Parent, QStringLiteral("Output Folder"), Folder);
    };

// Starts the chooser in the folder now in the field and writes the choice back with one closing
// slash: "/data/in" becomes "/data/in/", while "/" already ends with one and stays as it is.
void TDownLoaderTest::BrowseClick() {
    QString Folder = ChooseFolder(this, edtDirectory->text());
    if (Folder.isEmpty()) return;
    // The downloader's folders end with the delimiter, as the first one does.
    if (!Folder.endsWith(QLatin1Char('/'))) Folder += QLatin1Char('/');
    // setText emits textChanged but neither textEdited nor editingFinished, so only a handler of
    // textChanged hears of a folder set here.
    edtDirectory->setText(Folder);
}

// The handler is a member without arguments, so the checked flag of clicked is dropped. Passing
// this as the context ends the connection with the window, and every button connected through here
// gets the same Guarded wrapping.
void TDownLoaderTest::OnClick(QPushButton* Button, void (TDownLoaderTest::*Handler)()) {
    connect(Button, &QPushButton::clicked, this,
            [this, Handler] { Guarded([this, Handler] { (this->*Handler)(); }); });
}

// Needs pcMain and FProgressBar to exist already: the page is created inside the first, and the
// cell delegate keeps a plain pointer to the second.
void TDownLoaderTest::CreateDownloadingPage() {
    tsDownloading = new QWidget(pcMain);
    tsDownloading->setObjectName(QStringLiteral("tsDownloading"));
    pcMain->addTab(tsDownloading, QStringLiteral("Downloading Files"));
    auto* Layout = new QVBoxLayout(tsDownloading);

    // The seven columns follow TqnListColumn, from colURL at 0 to colProgress at 6. A column added
    // or moved there needs the count, the header labels and the widths below changed in step.
    lvFiles = new QTableWidget(0, 7, tsDownloading);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setHorizontalHeaderLabels({QStringLiteral("URL"), QStringLiteral("Proceed"),
                                        QStringLiteral("Speed"), QStringLiteral("Elapsed"),
                                        QStringLiteral("Remained"), QStringLiteral("Status"),
                                        QStringLiteral("Progress")});
    lvFiles->setShowGrid(true);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With whole rows selected and one at a time, the selection stands for at most one download,
    // which is what SelectedItem returns.
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are written by code only; this also leaves the double click free for ListDoubleClick.
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->verticalHeader()->hide();
    lvFiles->setWordWrap(false);
    // A long URL keeps its end in view: the file name is what tells rows apart.
    lvFiles->setTextElideMode(Qt::ElideMiddle);
    lvFiles->horizontalHeader()->setHighlightSections(false);
    // The selection stays as visible when the list loses the focus.
    QPalette Palette = lvFiles->palette();
    Palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     Palette.color(QPalette::Active, QPalette::Highlight));
    Palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     Palette.color(QPalette::Active, QPalette::HighlightedText));
    lvFiles->setPalette(Palette);
    const double Scale = FontScale();
    // Widths in the order of the columns, for a font scale of 1; the product is cut to whole
    // pixels, so 75 at a scale of 1.5 gives 112. The first one is only a start, as FitUrlColumn
    // replaces it.
    const int Widths[] = {190, 75, 75, 75, 75, 70, 190};
    for (int Column = 0; Column < 7; ++Column)
        lvFiles->setColumnWidth(Column, static_cast<int>(Widths[Column] * Scale));
    // The URL takes what the other columns leave, so the progress stays in view; a window too
    // narrow for them all keeps a readable URL and scrolls sideways to the rest
    // (see FitUrlColumn).
    lvFiles->horizontalHeader()->setSectionResizeMode(colURL, QHeaderView::Fixed);
    lvFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Scrolling by whole columns would jump across the wide URL column in one step.
    lvFiles->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // FitUrlColumn resizes the URL column and so sets off this same signal; leaving colURL out
    // keeps it from calling itself. The connection comes after the starting widths are set, so
    // that loop does not trigger a fit for each column.
    connect(lvFiles->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int Column) {
        if (Column != colURL) FitUrlColumn();
    });
    // A view does not own its delegate, so lvFiles is passed as the parent that deletes it. The
    // item is looked up by row when the delegate asks, not stored, because rows come and go with
    // their downloads.
    lvFiles->setItemDelegate(new TqnProgressCellDelegate(
        FProgressBar.get(), colProgress,
        [this](int Row) -> TqnInternetItem* { return ItemOfRow(Row); }, lvFiles));
    Layout->addWidget(lvFiles, 1);

    auto* Buttons = new QHBoxLayout();
    btnAddNew = NewButton(tsDownloading, "btnAddNew", QStringLiteral("Add New..."));
    btnDelete = NewButton(tsDownloading, "btnDelete", QStringLiteral("Delete"));
    btnDownLoad = NewButton(tsDownloading, "btnDownLoad", QStringLiteral("DownLoad"));
    btnStop = NewButton(tsDownloading, "btnStop", QStringLiteral("Stop"));
    for (QPushButton* Button : {btnAddNew, btnDelete, btnDownLoad, btnStop})
        Buttons->addWidget(Button);
    // Takes up the spare width, which keeps the buttons together at the left.
    Buttons->addStretch(1);
    Layout->addLayout(Buttons);

    // The buttons are updated at once, but dropping the new row waits for the event loop. The
    // queued call leaves Left at false, so a row that is merely being clicked again is not treated
    // as left.
    connect(lvFiles, &QTableWidget::itemSelectionChanged, this, [this] {
        Guarded([this] { UpdateButtons(); });
        // A new row the selection has left goes once the list is done changing: the change may
        // come from rows being removed right now.
        if (FNewItem && !FClosing)
            QMetaObject::invokeMethod(
                this, [this] { Guarded([this] { DropUntouchedNewItem(); }); },
                Qt::QueuedConnection);
    });
    // Makes a right click emit customContextMenuRequested instead of going to the table's own
    // context menu handling.
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area the position is in viewport coordinates, hence the mapping through the
    // viewport. Below the last row rowAt gives -1, which has no item, so ShowRowMenu returns
    // without a menu.
    connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& Position) {
        Guarded([&] {
            ShowRowMenu(lvFiles->rowAt(Position.y()), lvFiles->viewport()->mapToGlobal(Position));
        });
    });
    // Ctrl+V and drops of addresses (see eventFilter).
    lvFiles->installEventFilter(this);
    // Two filters are needed: key presses reach the table itself, while resizes and drags reach
    // its viewport. eventFilter tells them apart by the watched object, so without this one
    // neither drops nor FitUrlColumn on a resize would work.
    lvFiles->viewport()->installEventFilter(this);
    lvFiles->setAcceptDrops(true);
    lvFiles->viewport()->setAcceptDrops(true);
    connect(lvFiles, &QTableWidget::cellDoubleClicked, this,
            [this] { Guarded([this] { ListDoubleClick(); }); });
    OnClick(btnAddNew, &TDownLoaderTest::AddNewClick);
    OnClick(btnDelete, &TDownLoaderTest::DeleteClick);
    OnClick(btnDownLoad, &TDownLoaderTest::DownLoadClick);
    OnClick(btnStop, &TDownLoaderTest::StopClick);
}

// At a font scale of 1 the other columns start with 75 * 4 + 70 + 190 = 560 pixels. A viewport of
// 800 leaves the URL 240; one of 600 would leave 40, so it gets the least width of 120 and the
// list scrolls sideways over the missing 80.
void TDownLoaderTest::FitUrlColumn() {
    int Others = 0;
    // Counts on colURL being the first column and on the others following it without a gap up to
    // colProgress.
    for (int Column = colProceed; Column <= colProgress; ++Column)
        Others += lvFiles->columnWidth(Column);
    const int Least = static_cast<int>(120 * FontScale());
    const int Width = std::max(Least, lvFiles->viewport()->width() - Others);
    // Setting the width can bring up the scroll bar, which resizes the viewport and leads back
    // here; the second pass finds the width unchanged and stops.
    if (lvFiles->columnWidth(colURL) != Width) lvFiles->setColumnWidth(colURL, Width);
}

// Creates the fields and connects only the four buttons; nothing here fills the fields or reacts
// to edits in them.
void TDownLoaderTest::CreateFileInfoPage() {
    tsFileInfo = new QWidget(pcMain);
    tsFileInfo->setObjectName(QStringLiteral("tsFileInfo"));
    pcMain->addTab(tsFileInfo, QStringLiteral("File Info"));
    // Two columns: the fields span both in row 0, information and preview share row 1, the log
    // spans row 2 and the buttons row 3.
    auto* Layout = new QGridLayout(tsFileInfo);

    auto* Fields = new QFormLayout();
    edtURL = NewEdit(tsFileInfo, "edtURL");
    edtFile = NewEdit(tsFileInfo, "edtFile");
    edtUser = NewEdit(tsFileInfo, "edtUser");
    edtPassword = NewEdit(tsFileInfo, "edtPassword", true);
    cmbPriority = new QComboBox(tsFileInfo);
    cmbPriority->setObjectName(QStringLiteral("cmbPriority"));
    // The position is the value a reader of currentIndex sees: 0 is Lower, 1 is Normal and 2 is
    // Higher. Keep the order when changing the captions.
    cmbPriority->addItems(
        {QStringLiteral("Lower"), QStringLiteral("Normal"), QStringLiteral("Higher")});
    // The lower bound keeps the user from entering a download with no thread at all.
    edtThreadCount = NewSpin(tsFileInfo, "edtThreadCount", 1, 10);
    Fields->addRow(QStringLiteral("URL"), edtURL);
    Fields->addRow(QStringLiteral("Save To File"), edtFile);
    auto* Credentials = new QHBoxLayout();
    Credentials->addWidget(edtUser, 1);
    Credentials->addWidget(new QLabel(QStringLiteral("Password"), tsFileInfo));
    Credentials->addWidget(edtPassword, 1);
    Fields->addRow(QStringLiteral("User Name"), Credentials);
    auto* Choices = new QHBoxLayout();
    Choices->addWidget(cmbPriority);
    Choices->addSpacing(fontMetrics().averageCharWidth() * 2);
    Choices->addWidget(new QLabel(QStringLiteral("Threads"), tsFileInfo));
    Choices->addWidget(edtThreadCount);
    Choices->addStretch(1);
    Fields->addRow(QStringLiteral("Priority"), Choices);
    Layout->addLayout(Fields, 0, 0, 1, 2);

    memInfo = NewMemo(tsFileInfo, "memInfo");
    memPreview = NewMemo(tsFileInfo, "memPreview");
    memErrors = NewMemo(tsFileInfo, "memErrors");
    // Puts a caption above a memo that takes the remaining height. The layout returned has no
    // parent yet; adding it to the grid hands over its ownership.
    const auto Labelled = [this](const QString& Caption, QWidget* Memo) {
        auto* Box = new QVBoxLayout();
        auto* Label = new QLabel(Caption, tsFileInfo);
        Label->setBuddy(Memo);
        Box->addWidget(Label);
        Box->addWidget(Memo, 1);
        return Box;
    };
    Layout->addLayout(Labelled(QStringLiteral("Information"), memInfo), 1, 0);
    Layout->addLayout(Labelled(QStringLiteral("File Content Preview"), memPreview), 1, 1);
    Layout->addLayout(Labelled(QStringLiteral("Information Retrieve Log"), memErrors), 2, 0, 1, 2);
    // Spare height goes to these two rows at 3 to 2, so 500 extra pixels split into about 300 and
    // 200; the fields and the buttons have no stretch and keep their height.
    Layout->setRowStretch(1, 3);
    Layout->setRowStretch(2, 2);

    auto* Buttons = new QHBoxLayout();
    btnGetInfo = NewButton(tsFileInfo, "btnGetInfo", QStringLiteral("Get Info"));
    btnAddNew2 = NewButton(tsFileInfo, "btnAddNew2", QStringLiteral("Add New..."));
    btnDownLoad2 = NewButton(tsFileInfo, "btnDownLoad2", QStringLiteral("DownLoad"));
    btnStop2 = NewButton(tsFileInfo, "btnStop2", QStringLiteral("Stop"));
    for (QPushButton* Button : {btnGetInfo, btnAddNew2, btnDownLoad2, btnStop2})
        Buttons->addWidget(Button);
    Buttons->addStretch(1);
    Layout->addLayout(Buttons, 3, 0, 1, 2);

    // Apart from Get Info, these buttons share their handlers with the downloading page, so a
    // change to such a handler affects both pages.
    OnClick(btnGetInfo, &TDownLoaderTest::GetInfoClick);
    OnClick(btnAddNew2, &TDownLoaderTest::AddNewClick);
    OnClick(btnDownLoad2, &TDownLoaderTest::DownLoadClick);
    OnClick(btnStop2, &TDownLoaderTest::StopClick);
}

// Needs FNewsChecker with its URL already set, since the news group reads that URL once, while it
// is being built.
void TDownLoaderTest::CreateOptionsPage() {
    tsOptions = new QWidget(pcMain);
    tsOptions->setObjectName(QStringLiteral("tsOptions"));
    pcMain->addTab(tsOptions, QStringLiteral("Options"));
    auto* Layout = new QVBoxLayout(tsOptions);

    auto* Folder = new QFormLayout();
    edtDirectory = NewEdit(tsOptions, "edtDirectory");
    btnBrowse = NewButton(tsOptions, "btnBrowse", QStringLiteral("Browse..."));
    auto* FolderRow = new QHBoxLayout();
    FolderRow->addWidget(edtDirectory, 1);
    FolderRow->addWidget(btnBrowse);
    Folder->addRow(QStringLiteral("Output Folder"), FolderRow);
    Layout->addLayout(Folder);

    auto* Columns = new QHBoxLayout();
    auto* Transfer = new QGroupBox(QStringLiteral("Transfer"), tsOptions);
    auto* TransferForm = new QFormLayout(Transfer);
    // These five boxes show 0 until settings are put into them; the range keeps out negative
    // numbers and anything above 32767.
    edtTimeOut = NewSpin(Transfer, "edtTimeOut", 0, 32767);
    edtReconnect = NewSpin(Transfer, "edtReconnect", 0, 32767);
    edtPreviewCount = NewSpin(Transfer, "edtPreviewCount", 0, 32767);
    edtTryCount = NewSpin(Transfer, "edtTryCount", 0, 32767);
    edtBufferSize = NewSpin(Transfer, "edtBufferSize", 0, 32767);
    TransferForm->addRow(QStringLiteral("TimeOut, s"), edtTimeOut);
    TransferForm->addRow(QStringLiteral("Reconnect After"), edtReconnect);
    TransferForm->addRow(QStringLiteral("Preview Count"), edtPreviewCount);
    TransferForm->addRow(QStringLiteral("Try Count"), edtTryCount);
    TransferForm->addRow(QStringLiteral("Buffer Size"), edtBufferSize);
    cbPassiveFTP = new QCheckBox(QStringLiteral("Passive FTP Mode"), Transfer);
    cbPassiveFTP->setObjectName(QStringLiteral("cbPassiveFTP"));
    cbPassiveFTP->setChecked(true);
    TransferForm->addRow(cbPassiveFTP);
    Columns->addWidget(Transfer);

    auto* Proxies = new QGroupBox(QStringLiteral("Proxies"), tsOptions);
    auto* ProxyForm = new QFormLayout(Proxies);
    edtHttpProxy = NewEdit(Proxies, "edtHttpProxy");
    // The ports are plain text fields without a validator, so they can be empty or hold something
    // other than a number.
    edtHttpPort = NewEdit(Proxies, "edtHttpPort");
    edtFtpProxy = NewEdit(Proxies, "edtFtpProxy");
    edtFtpPort = NewEdit(Proxies, "edtFtpPort");
    edtProxyBypass = NewEdit(Proxies, "edtProxyBypass");
    edtProxyUser = NewEdit(Proxies, "edtProxyUser");
    edtProxyPassword = NewEdit(Proxies, "edtProxyPassword", true);
    // Twice the width of six zeros in the current font: with digits 8 pixels wide that is 96. It
    // is a maximum, so the server field beside it takes the rest of the row.
    const int PortWidth = fontMetrics().horizontalAdvance(QStringLiteral("000000")) * 2;
    // Pairs a server field with its port in one row. The captures by reference are fine because
    // the lambda is used only within this function.
    const auto WithPort = [&](QLineEdit* Server, QLineEdit* Port) {
        auto* Row = new QHBoxLayout();
        Row->addWidget(Server, 1);
        Row->addWidget(new QLabel(QStringLiteral("Port"), Proxies));
        Port->setMaximumWidth(PortWidth);
        Row->addWidget(Port);
        return Row;
    };
    ProxyForm->addRow(QStringLiteral("HTTP Proxy"), WithPort(edtHttpProxy, edtHttpPort));
    ProxyForm->addRow(QStringLiteral("FTP Proxy"), WithPort(edtFtpProxy, edtFtpPort));
    ProxyForm->addRow(QStringLiteral("Proxy Bypass"), edtProxyBypass);
    ProxyForm->addRow(QStringLiteral("Proxy User"), edtProxyUser);
    ProxyForm->addRow(QStringLiteral("Proxy Password"), edtProxyPassword);
    // The proxy group gets the spare width, since addresses need it more than the numbers in the
    // transfer group.
    Columns->addWidget(Proxies, 1);
    Layout->addLayout(Columns);

    auto* News = new QGroupBox(QStringLiteral("News"), tsOptions);
    auto* NewsRow = new QHBoxLayout(News);
    cbCheckNews = new QCheckBox(QStringLiteral("Check for News"), News);
    cbCheckNews->setObjectName(QStringLiteral("cbCheckNews"));
    edtNewsURL = NewEdit(News, "edtNewsURL");
    // The field only shows the address, which can still be copied. ViewClick starts the checker
    // itself and does not read this text.
    edtNewsURL->setReadOnly(true);
    edtNewsURL->setText(QString::fromStdString(FNewsChecker->URL()));
    btnView = NewButton(News, "btnView", QStringLiteral("View"));
    NewsRow->addWidget(cbCheckNews);
    NewsRow->addWidget(edtNewsURL, 1);
    NewsRow->addWidget(btnView);
    // Without a news page there is nothing to check.
    const bool HasNews = !FNewsChecker->URL().empty();
    // Set before toggled is connected below, so it does not run UpdateButtons while the page is
    // still being built. NewsExist later reads this box to decide whether news nobody asked for is
    // opened.
    cbCheckNews->setChecked(HasNews);
    cbCheckNews->setEnabled(HasNews);
    Layout->addWidget(News);
    Layout->addStretch(1);

    // View does not look at the check box: a check asked for this way opens the page even with
    // news switched off.
    OnClick(btnView, &TDownLoaderTest::ViewClick);
    OnClick(btnBrowse, &TDownLoaderTest::BrowseClick);
    connect(cbCheckNews, &QCheckBox::toggled, this,
            [this] { Guarded([this] { UpdateButtons(); }); });
}

} // namespace qn
