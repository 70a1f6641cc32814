#include "platform/visual_style.h"
#include "qtui/progress_bar_widget.h"
#include "qtui/visual_style.h"
#include "ui/progress_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <memory>
#include <string>

using namespace qn;

namespace {

// One application for the whole program, on the offscreen platform and with the Fusion style
// and its own palette, so that pictures do not change with the desktop they are made on.
class QtApplication : public testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FApplication = std::make_unique<QApplication>(FArgc, FArgv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    void TearDown() override { FApplication.reset(); }

private:
    int FArgc = 1;
    char FName[16] = "qtui_tests";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

const auto* const Application = testing::AddGlobalTestEnvironment(new QtApplication);

class ProviderScope {
public:
    explicit ProviderScope(TqnVisualStyleProvider* Provider) { SetVisualStyleProvider(Provider); }
    ~ProviderScope() { SetVisualStyleProvider(nullptr); }
    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;
};

QColor At(const TqnBitmap& Picture, int X, int Y) {
    TColor C = Picture.Pixel(X, Y);
    return QColor(GetRValue(C), GetGValue(C), GetBValue(C));
}

bool Reddish(const QColor& C) {
    return C.red() > C.green() + 80 && C.red() > C.blue() + 80;
}
bool Yellowish(const QColor& C) {
    return C.red() > C.blue() + 80 && C.green() > C.blue() + 80;
}

} // namespace

TEST(QtVisualStyle, SystemColoursAndSizesComeFromThePaletteAndTheStyle) {
    QPalette Palette = QApplication::palette();
    Palette.setColor(QPalette::Base, QColor(0x11, 0x22, 0x33));
    Palette.setColor(QPalette::Highlight, QColor(0x44, 0x55, 0x66));
    TqnQtVisualStyle Provider(QApplication::style(), Palette);
    ProviderScope Installed(&Provider);

    // 0x00BBGGRR: red in the low byte, never swapped with blue.
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x332211u);
    EXPECT_EQ(ColorToRGB(clHighlight), 0x665544u);
    const int Arrow = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_EQ(GetSystemMetrics(SM_CYVSCROLL), Arrow);

    TqnProgressBar Bar;
    EXPECT_EQ(Bar.Height(), Arrow);
    EXPECT_TRUE(Bar.UseWindowsThemes());
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsTheme_1);

    // A frameless themed bar lies on the window colour.
    Bar.SetDrawScheme(dsWindowsThemeXP);
    TqnBitmap Picture(100, 20);
    TqnCanvas Canvas(Picture);
    TqnResourceStateList List;
    List.SetResourceSize(100);
    Bar.DrawProgress(&List, Canvas, Rect(0, 0, 100, 20));
    EXPECT_EQ(Picture.Pixel(50, 10), 0x332211u);
    EXPECT_EQ(Picture.Alpha(50, 10), 255);
}

TEST(QtVisualStyle, ErrorAndPausedFillsStandOutAndThinChunksAreDrawn) {
    TqnQtVisualStyle Provider(QApplication::style(), QApplication::palette());
    TqnBitmap Picture(90, 40);
    TqnCanvas Canvas(Picture);
    Canvas.FillRect(Rect(0, 0, 90, 40), 0xFFFFFF);
    const TqnRect All = Rect(0, 0, 90, 40);
    for (int State = 1; State <= 4; ++State)
        Provider.DrawThemeBackground(Canvas, "progress", 5, State,
                                     Rect((State - 1) * 22, 0, (State - 1) * 22 + 20, 12), All);
    const QColor Normal = At(Picture, 10, 6), Error = At(Picture, 32, 6),
                 Paused = At(Picture, 54, 6), Partial = At(Picture, 76, 6);
    EXPECT_TRUE(Reddish(Error)) << Error.name().toStdString();
    EXPECT_TRUE(Yellowish(Paused)) << Paused.name().toStdString();
    EXPECT_FALSE(Reddish(Normal) || Yellowish(Normal)) << Normal.name().toStdString();
    EXPECT_NE(Normal, Partial);
    EXPECT_NE(Partial, QColor(Qt::white));

    // Chunks of one, two and three pixels leave a mark, and nothing outside their rectangle.
    for (int Width = 1; Width <= 3; ++Width) {
        SCOPED_TRACE(Width);
        const TqnRect Chunk = Rect(Width * 10, 20, Width * 10 + Width, 30);
        Provider.DrawThemeBackground(Canvas, "progress", 3, 0, Chunk, All);
        EXPECT_NE(Picture.Pixel(Chunk.Left, 25), 0xFFFFFFu);
        EXPECT_EQ(Picture.Pixel(Chunk.Left - 1, 25), 0xFFFFFFu);
        EXPECT_EQ(Picture.Pixel(Chunk.Right, 25), 0xFFFFFFu);
    }
    // Nor outside the clip, however large the part.
    Provider.DrawThemeBackground(Canvas, "progress", 11, 2, Rect(0, 0, 90, 40),
                                 Rect(50, 32, 60, 38));
    EXPECT_EQ(Picture.Pixel(49, 35), 0xFFFFFFu);
    EXPECT_EQ(Picture.Pixel(60, 35), 0xFFFFFFu);
    EXPECT_EQ(Picture.Pixel(55, 31), 0xFFFFFFu);
    EXPECT_EQ(Picture.Pixel(55, 38), 0xFFFFFFu);
}
