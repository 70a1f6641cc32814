#include "platform/visual_style.h"
#include "qtui/progress_bar_widget.h"
#include "qtui/visual_style.h"
#include "ui/progress_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

#include <cstdlib>
#include <string>

using namespace qn;

namespace {

class ProviderScope {
public:
    explicit ProviderScope(TqnVisualStyleProvider* Provider) { SetVisualStyleProvider(Provider); }
    ~ProviderScope() { SetVisualStyleProvider(nullptr); }
    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;
};

class CountingWidget : public TqnProgressBarWidget {
public:
    using TqnProgressBarWidget::TqnProgressBarWidget;
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent* Event) override {
        ++Paints;
        TqnProgressBarWidget::paintEvent(Event);
    }
};

// Segments in every status, one of them only a sliver, over a resource of 1000 bytes.
void FillSample(TqnResourceStateList& List) {
    struct Segment {
        int64_t Pos, Size, Bytes;
        TqnProcessStatus Status;
    };
    const Segment Segments[] = {
        {0, 200, 200, psSuccess},   {200, 200, 120, psFailed}, {400, 200, 60, psErrors},
        {600, 150, 100, psProcess}, {750, 150, 8, psProcess},  {900, 100, 0, psTerminated},
    };
    List.BeginUpdate();
    List.Clear();
    List.SetResourceSize(1000);
    for (const Segment& S : Segments) {
        TqnResourceStateItem* Item = List.Add();
        Item->SetResourcePos(S.Pos);
        Item->SetResourceSize(S.Size);
        Item->SetBytesProceed(S.Bytes);
        Item->SetStatus(S.Status);
    }
    List.EndUpdate();
}

// How far two pictures are apart: pixels whose colour or alpha differs by more than the slack
// that antialiasing needs count against a small share of the picture.
std::string Difference(const QImage& Got, const QImage& Want) {
    if (Want.isNull()) return "no reference picture";
    if (Got.size() != Want.size())
        return "size " + std::to_string(Got.width()) + "x" + std::to_string(Got.height()) +
               " against " + std::to_string(Want.width()) + "x" + std::to_string(Want.height());
    const QImage A = Got.convertToFormat(QImage::Format_RGBA8888);
    const QImage B = Want.convertToFormat(QImage::Format_RGBA8888);
    int Off = 0;
    for (int Y = 0; Y < A.height(); ++Y)
        for (int X = 0; X < A.width(); ++X) {
            const QColor P = A.pixelColor(X, Y), Q = B.pixelColor(X, Y);
            const int Distance =
                std::max({std::abs(P.red() - Q.red()), std::abs(P.green() - Q.green()),
                          std::abs(P.blue() - Q.blue()), std::abs(P.alpha() - Q.alpha())});
            if (Distance > 48) ++Off;
        }
    if (Off * 100 > A.width() * A.height() * 3)
        return std::to_string(Off) + " pixels differ from the reference";
    return {};
}

} // namespace

TEST(ProgressBarWidget, ChangesAskForOneRepaintThatHappensInThePaintEvent) {
    TqnQtVisualStyle Provider(QApplication::style(), QApplication::palette());
    ProviderScope Installed(&Provider);
    CountingWidget Widget;
    Widget.resize(200, 24);
    Widget.show();
    for (int I = 0; I < 200 && Widget.Paints == 0; ++I) QApplication::processEvents();
    ASSERT_GT(Widget.Paints, 0);
    for (int I = 0; I < 10; ++I) QApplication::processEvents();

    const int Before = Widget.Paints;
    TqnResourceStateList* List = Widget.Bar()->ResourceState();
    FillSample(*List);
    for (int I = 1; I <= 10; ++I) List->SetBytesProceed(List->Items(5), I * 10);
    EXPECT_EQ(Widget.Paints, Before); // no painting inside the notifications
    for (int I = 0; I < 200 && Widget.Paints == Before; ++I) QApplication::processEvents();
    for (int I = 0; I < 10; ++I) QApplication::processEvents();
    EXPECT_EQ(Widget.Paints, Before + 1); // eleven changes, one paint
    Widget.hide();
}

TEST(ProgressBarWidget, EachSchemeLooksAsItsReferencePicture) {
    TqnQtVisualStyle Provider(QApplication::style(), QApplication::palette());
    ProviderScope Installed(&Provider);
    const char* Source = std::getenv("QN_SOURCE_DIR");
    ASSERT_NE(Source, nullptr) << "QN_SOURCE_DIR names the repository";
    const QDir References(QString::fromUtf8(Source) + "/tests/qtui/reference");
    const bool Update = std::getenv("QN_UPDATE_REFERENCES") != nullptr;
    QDir::current().mkpath("rendered");
    const QDir Rendered(QDir::current().filePath("rendered"));

    for (int Scheme = dsWindowsXP_1; Scheme <= dsWindowsThemeXPVert; ++Scheme)
        for (TqnDrawOrientation Orientation : {doHorisontal, doVertical}) {
            const bool Vertical = Orientation == doVertical;
            const QString Name = QString("progress_%1_%2.png")
                                     .arg(DrawSchemeName(static_cast<TqnDrawScheme>(Scheme)))
                                     .arg(Vertical ? "vertical" : "horizontal");
            SCOPED_TRACE(Name.toStdString());
            TqnProgressBarWidget Widget;
            Widget.resize(Vertical ? QSize(24, 200) : QSize(200, 24));
            TqnProgressBar* Bar = Widget.Bar();
            // The orientation first, so that the scheme stays the one chosen.
            Bar->SetOrientation(Orientation);
            Bar->SetDrawScheme(static_cast<TqnDrawScheme>(Scheme));
            ASSERT_EQ(Bar->DrawScheme(), Scheme);
            FillSample(*Bar->ResourceState());
            const QImage Got = Widget.grab().toImage().convertToFormat(QImage::Format_RGBA8888);
            ASSERT_TRUE(Got.save(Rendered.filePath(Name)));
            if (Update) {
                ASSERT_TRUE(Got.save(References.filePath(Name)));
            }
            EXPECT_EQ(Difference(Got, QImage(References.filePath(Name))), "");

            if (Scheme == dsWindowsXP_1 && !Vertical) {
                // The failed segment in the middle of the segments' band: pure red, as
                // 0x000000FF means, with red and blue in their places and fully opaque.
                EXPECT_EQ(Got.pixelColor(52, 14), QColor(255, 0, 0));
            }
        }
}
