#include "qtui/visual_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <cstring>

namespace qn {

namespace {

// Parts and states of the visual-style class "progress".
enum : int {
    PP_BAR = 1,
    PP_BARVERT = 2,
    PP_CHUNK = 3,
    PP_CHUNKVERT = 4,
    PP_FILL = 5,
    PP_FILLVERT = 6,
    PP_TRANSPARENTBAR = 11,
    PP_TRANSPARENTBARVERT = 12,
};
enum : int { PBFS_NORMAL = 1, PBFS_ERROR = 2, PBFS_PAUSED = 3, PBFS_PARTIAL = 4 };

// A chunk this thin (along the bar) is below what the style's rounded drawing shows; it is
// filled instead, so that even one pixel of progress can be seen.
constexpr int ThinChunk = 4;

QRect ToQRect(const TqnRect& R) {
    return QRect(R.Left, R.Top, R.Width(), R.Height());
}

TColor ToColor(const QColor& Color) {
    return RGB(static_cast<uint8_t>(Color.red()), static_cast<uint8_t>(Color.green()),
               static_cast<uint8_t>(Color.blue()));
}

QColor Mix(const QColor& A, const QColor& B) {
    return QColor((A.red() + B.red()) / 2, (A.green() + B.green()) / 2, (A.blue() + B.blue()) / 2);
}

} // namespace

TqnQtVisualStyle::TqnQtVisualStyle(QStyle* Style, const QPalette& Palette)
    : FStyle(Style), FPalette(Palette), FOwnPalette(true) {}

QStyle* TqnQtVisualStyle::Style() const {
    return FStyle ? FStyle : QApplication::style();
}

QPalette TqnQtVisualStyle::Palette() const {
    return FOwnPalette ? FPalette : QApplication::palette();
}

QColor TqnQtVisualStyle::FillColor(int State) const {
    const QPalette Colors = Palette();
    switch (State) {
    case PBFS_ERROR:
        return QColor(0xD8, 0x1E, 0x1E);
    case PBFS_PAUSED:
        return QColor(0xE8, 0xC0, 0x10);
    case PBFS_PARTIAL:
        return Mix(Colors.color(QPalette::Highlight), Colors.color(QPalette::Base));
    default:
        return Colors.color(QPalette::Highlight);
    }
}

bool TqnQtVisualStyle::IsThemeBackgroundPartiallyTransparent(const char* ClassName, int Part, int) {
    // The groove has rounded corners that show what lies behind.
    return std::strcmp(ClassName, "progress") == 0 &&
           (Part == PP_TRANSPARENTBAR || Part == PP_TRANSPARENTBARVERT || Part == PP_BAR ||
            Part == PP_BARVERT);
}

void TqnQtVisualStyle::DrawThemeBackground(TqnCanvas& Canvas, const char* ClassName, int Part,
                                           int State, const TqnRect& Rect, const TqnRect& Clip) {
    if (std::strcmp(ClassName, "progress") != 0 || Rect.IsEmpty()) return;
    const TqnRect Visible = IntersectRect(Clip, Canvas.ClipRect());
    if (Visible.IsEmpty()) return;

    bool Groove = false, Vertical = false;
    switch (Part) {
    case PP_BAR:
    case PP_TRANSPARENTBAR:
        Groove = true;
        break;
    case PP_BARVERT:
    case PP_TRANSPARENTBARVERT:
        Groove = Vertical = true;
        break;
    case PP_CHUNK:
    case PP_FILL:
        break;
    case PP_CHUNKVERT:
    case PP_FILLVERT:
        Vertical = true;
        break;
    default:
        return; // the overlays are animations; part 0 and unknown parts draw nothing
    }

    // The style paints straight into the canvas' pixels, which are laid out as RGBA8888.
    TqnBitmap& Bitmap = Canvas.Bitmap();
    QImage Image(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.BytesPerLine(),
                 QImage::Format_RGBA8888);
    QPainter Painter(&Image);
    Painter.setClipRect(ToQRect(Visible));

    // The chunk (3, 4) has no states; a fill (5, 6) has.
    const QColor Fill = FillColor(Part == PP_FILL || Part == PP_FILLVERT ? State : PBFS_NORMAL);
    const int Along = Vertical ? Rect.Height() : Rect.Width();
    if (!Groove && Along < ThinChunk) {
        Painter.fillRect(ToQRect(Rect), Fill);
        return;
    }

    // Styles draw a vertical bar rotated about the origin of the option's rectangle, which puts
    // a part anywhere else out of place: a vertical part is drawn lying down on an image of its
    // own and turned upright into its place, growing from the bottom.
    const QSize Lying = Vertical ? QSize(Rect.Height(), Rect.Width()) : QSize();
    QImage Aside;
    QPainter AsidePainter;
    QStyleOptionProgressBar Option;
    Option.palette = Palette();
    Option.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    Option.minimum = 0;
    Option.maximum = 100;
    Option.textVisible = false;
    Option.progress = Groove ? 0 : 100;
    if (!Groove) Option.palette.setColor(QPalette::Highlight, Fill);
    QPainter* Target = &Painter;
    if (Vertical) {
        Aside = QImage(Lying, QImage::Format_RGBA8888_Premultiplied);
        Aside.fill(Qt::transparent);
        AsidePainter.begin(&Aside);
        Target = &AsidePainter;
        Option.rect = QRect(QPoint(0, 0), Lying);
    } else {
        Option.rect = ToQRect(Rect);
    }
    Style()->drawControl(Groove ? QStyle::CE_ProgressBarGroove : QStyle::CE_ProgressBarContents,
                         &Option, Target);
    if (Vertical) {
        AsidePainter.end();
        Painter.translate(Rect.Left, Rect.Bottom);
        Painter.rotate(-90);
        Painter.drawImage(0, 0, Aside);
    }
}

bool TqnQtVisualStyle::SysColor(int Index, TColor& Color) {
    const QPalette Colors = Palette();
    QPalette::ColorRole Role;
    QPalette::ColorGroup Group = QPalette::Active;
    switch (Index) {
    // The window colour of list and edit fields, the background a bar lies on in a list.
    case COLOR_WINDOW:
        Role = QPalette::Base;
        break;
    case COLOR_WINDOWFRAME:
        Role = QPalette::Shadow;
        break;
    case COLOR_WINDOWTEXT:
        Role = QPalette::Text;
        break;
    case COLOR_HIGHLIGHT:
        Role = QPalette::Highlight;
        break;
    case COLOR_HIGHLIGHTTEXT:
        Role = QPalette::HighlightedText;
        break;
    case COLOR_BTNFACE:
        Role = QPalette::Button;
        break;
    case COLOR_BTNSHADOW:
        Role = QPalette::Dark;
        break;
    case COLOR_GRAYTEXT:
        Role = QPalette::Text;
        Group = QPalette::Disabled;
        break;
    case COLOR_BTNTEXT:
        Role = QPalette::ButtonText;
        break;
    case COLOR_BTNHIGHLIGHT:
        Role = QPalette::Light;
        break;
    case COLOR_3DDKSHADOW:
        Role = QPalette::Shadow;
        break;
    case COLOR_3DLIGHT:
        Role = QPalette::Midlight;
        break;
    case COLOR_INFOTEXT:
        Role = QPalette::ToolTipText;
        break;
    case COLOR_INFOBK:
        Role = QPalette::ToolTipBase;
        break;
    default:
        return false;
    }
    Color = ToColor(Colors.color(Group, Role));
    return true;
}

bool TqnQtVisualStyle::SystemMetric(int Index, int& Value) {
    switch (Index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
        Value = Style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        return true;
    default:
        return false;
    }
}

} // namespace qn
