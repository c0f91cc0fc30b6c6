// Graphic output of the print engine: page geometry, the page head and its decoration, the
// layout of rows, the dry run that counts pages, preview pages and printing on the printer.
//
// Layout decisions (line heights, page breaks, where a cell text is shortened) are made in
// printer pixels with the printer's font metrics, whatever the output: the preview at any
// zoom and the dry run then break and shorten exactly where the paper does. Only drawing
// coordinates and drawn font heights follow the zoom.

#include "PrintFormatPageGeometry.h"
#include "PrintFormatPageUnit.h"
#include "StrUtilsLibrary.h"
#include "canvas/PageDevice.h"
#include "qxDrawSymbolUnit.h"
#include "qxWaitUnit.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintFormatPageUnit", Text);
}

// Runs the given cleanup when the scope ends, also by an exception.
template <typename TCleanup> class TScopeExit {
public:
    explicit TScopeExit(TCleanup Cleanup) : FCleanup(std::move(Cleanup)) {}
    ~TScopeExit() { FCleanup(); }
    TScopeExit(const TScopeExit &) = delete;
    TScopeExit &operator=(const TScopeExit &) = delete;

private:
    TCleanup FCleanup;
};

double SizeFactor(int SizeIndex)
{
    switch (SizeIndex) {
    case 0:
        return 0.6;
    case 1:
        return 0.8;
    case 3:
        return 1.2;
    case 4:
        return 1.5;
    case 5:
        return 2.0;
    default:
        return 1.0;
    }
}

// The cells of a row: the text before each separator; an empty row is one empty cell and a
// separator at the very end makes no empty last cell.
QStringList SplitCells(const QString &Line, QChar Separator)
{
    QStringList cells;
    qsizetype from = 0;
    do {
        const qsizetype at = Line.indexOf(Separator, from);
        cells.append(at < 0 ? Line.mid(from) : Line.mid(from, at - from));
        from = at < 0 ? Line.size() : at + 1;
    } while (from < Line.size());
    return cells;
}

QString TrimRight(const QString &S)
{
    qsizetype end = S.size();
    while (end > 0 && S[end - 1].isSpace())
        --end;
    return S.left(end);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Devices and output

TPageDevice &TPrintFormatPage::PageDevice()
{
    if (FPageDevice)
        return *FPageDevice;
    if (!FPrinterDevice)
        FPrinterDevice = std::make_unique<TPrinterPageDevice>(FPrinter.get());
    return *FPrinterDevice;
}

void TPrintFormatPage::SetPageDevice(TPageDevice *Device)
{
    FPageDevice = Device;
    Canvas = nullptr;
}

void TPrintFormatPage::SetPreviewWindow(IPrintPreview *Preview)
{
    FPreview = Preview;
    if (!Preview)
        Canvas = nullptr;
}

int TPrintFormatPage::PreviewPage() const
{
    return FPreview ? FPreview->CurrentPage() : 1;
}

void TPrintFormatPage::SetOutput(bool ToPrinter)
{
    if (ToPrinter) {
        Canvas = &PageDevice().Canvas();
        Zoom = 100;
        PreviewMode = false;
    } else {
        // Without a preview window the page is laid out at 100 % and drawn nowhere.
        Canvas = FPreview ? &FPreview->GetPageCanvas() : &PageDevice().MeasureCanvas();
        Zoom = FPreview ? FPreview->Zoom() : 100;
        PreviewMode = true;
    }
}

TCanvas &TPrintFormatPage::DrawingCanvas()
{
    if (!Canvas)
        Canvas = &PageDevice().MeasureCanvas();
    return *Canvas;
}

TCanvas &TPrintFormatPage::MetricsCanvas()
{
    return PreviewMode ? PageDevice().MeasureCanvas() : DrawingCanvas();
}

bool TPrintFormatPage::IsPageVisible() const
{
    if (Counting)
        return false;
    if (PreviewMode)
        return PageNumber == PreviewPage();
    return PageChosen(PageNumber);
}

// ---------------------------------------------------------------------------------------
// Geometry

int TPrintFormatPage::XToPx(double Inches) const
{
    return InchesToPixels(Inches, DeviceCaps(LOGPIXELSX));
}

int TPrintFormatPage::YToPx(double Inches) const
{
    return InchesToPixels(Inches, DeviceCaps(LOGPIXELSY));
}

int TPrintFormatPage::DeviceCaps(int Index) const
{
    return const_cast<TPrintFormatPage *>(this)->PageDevice().GetDeviceCaps(Index);
}

int TPrintFormatPage::ScaleToZoom(double Pixels) const
{
    return PixelsToZoom(Pixels, Zoom, PreviewMode);
}

int TPrintFormatPage::ZoomInt(int Value) const
{
    return ScaleToZoom(Value);
}

int TPrintFormatPage::PointsToDeviceHeight(double Size) const
{
    return PointsToHeight(Size, DeviceCaps(LOGPIXELSY));
}

void TPrintFormatPage::ComputePageArea()
{
    const TPageMargins margins{LeftMargin, TopMargin, RightMargin, BottomMargin, AdjustTopMargin};
    const TPageBody body = PageBodyOf(margins, PageDevice(), PreviewMode);
    PageArea.Left = body.Left;
    PageArea.Top = body.Top;
    PageArea.Right = body.Right;
    PageArea.Bottom = body.Bottom;
}

int TPrintFormatPage::ContentLeftPx() const
{
    return PageArea.Left + XToPx(FrameLine) / 2 + XToPx(FrameSpaceLeft);
}

int TPrintFormatPage::ContentWidthPx() const
{
    return PageArea.Right - PageArea.Left - XToPx(FrameLine) - XToPx(FrameSpaceLeft) -
           XToPx(FrameSpaceRight);
}

int TPrintFormatPage::RemainingPx() const
{
    return PageArea.Bottom - PosY - YToPx(FrameSpaceBottom) - YToPx(FrameLine) -
           YToPx(FooterHeight) - YToPx(FooterTopLine);
}

int TPrintFormatPage::ContentLeft() const
{
    return ScaleToZoom(ContentLeftPx());
}

int TPrintFormatPage::ContentWidth() const
{
    return ScaleToZoom(ContentWidthPx());
}

int TPrintFormatPage::CurrentY() const
{
    return ScaleToZoom(PosY);
}

int TPrintFormatPage::RemainingHeight() const
{
    return ScaleToZoom(RemainingPx());
}

void TPrintFormatPage::SetFrameSpacing(double Left, double Top, double Right, double Bottom)
{
    FrameSpaceLeft = Left;
    FrameSpaceTop = Top;
    FrameSpaceRight = Right;
    FrameSpaceBottom = Bottom;
}

void TPrintFormatPage::PrepareLayout()
{
    for (int i = 1; i <= 12; ++i)
        ExpandedTexts[i] = ExpandMacros(i);

    const double perPoint = DeviceCaps(LOGPIXELSY) / 72.0;
    const auto h = [perPoint](const TFont &Font) { return RoundHalfEven(Font.Size() * perPoint); };
    const int numberHeight = h(NumberPageFont);

    const int headerNumber = NumberPagePosition >= 1 && NumberPagePosition <= 3 ? numberHeight : 0;
    const auto headerColumn = [&](const TFont &Main, const TFont &Sub, int SubIndex) {
        return h(Main) + (AutoSubTitle || !ExpandedTexts[SubIndex].isEmpty() ? h(Sub) : 0);
    };
    const int header = std::max({headerNumber, headerColumn(HeaderLeftFont, SubHeaderLeftFont, 7),
                                 headerColumn(HeaderCenterFont, SubHeaderCenterFont, 8),
                                 headerColumn(HeaderRightFont, SubHeaderRightFont, 9)});
    HeaderHeight = 1.3 * header / DeviceCaps(LOGPIXELSY);

    const int footerNumber = NumberPagePosition >= 4 && NumberPagePosition <= 6 ? numberHeight : 0;
    const auto footerColumn = [&](const TFont &Main, const TFont &Sub, int SubIndex) {
        return h(Main) + (!ExpandedTexts[SubIndex].isEmpty() ? h(Sub) : 0);
    };
    const int footer = std::max({footerNumber, footerColumn(FooterLeftFont, SubFooterLeftFont, 10),
                                 footerColumn(FooterCenterFont, SubFooterCenterFont, 11),
                                 footerColumn(FooterRightFont, SubFooterRightFont, 12)});
    FooterHeight = 1.3 * footer / DeviceCaps(LOGPIXELSY);

    if (!PrintHeader)
        HeaderHeight = 0;
    if (!PrintFooter)
        FooterHeight = 0;

    // Text never touches a frame line that has no header, footer or cell gap in between.
    if (PrintFrame()) {
        if (CellPadding == 0 && FrameSpaceLeft == 0)
            FrameSpaceLeft = 0.1;
        if (CellPadding == 0 && FrameSpaceRight == 0)
            FrameSpaceRight = 0.1;
        if (FrameSpaceTop == 0 && (!PrintHeader || HeaderHeight == 0))
            FrameSpaceTop = 0.1;
        if (FrameSpaceBottom == 0 && (!PrintFooter || FooterHeight == 0))
            FrameSpaceBottom = 0.1;
    }
}

// ---------------------------------------------------------------------------------------
// Page head

void TPrintFormatPage::AssignHeadFont(const TFont &Font, int Points)
{
    Canvas->SetFontName(Font.Name());
    Canvas->SetFontStyle(Font.Style());
    Canvas->SetFontColor(BlackAndWhite ? clBlack : Font.Color());
    Canvas->SetFontHeight(ZoomInt(PointsToDeviceHeight(Points)));
}

void TPrintFormatPage::VerticalRule(int X, int Y1, int Y2)
{
    Canvas->MoveTo(X, Y1);
    Canvas->LineTo(X, Y2);
}

void TPrintFormatPage::DrawBand(const TBand &Band)
{
    TCanvas &canvas = *Canvas;
    const int G = ScaleToZoom(XToPx(0.1));
    const double Q = PreviewMode ? 1.0 : double(DeviceCaps(LOGPIXELSX)) / DeviceCaps(LOGPIXELSY);
    int X1 = Band.X1, X2 = Band.X2;
    const int Y1 = Band.Y1, Y2 = Band.Y2;
    canvas.SetPenWidth(Band.RulePen);

    if (Band.PrintLogo && !Band.Logo->isNull() && Band.Logo->height() > 0) {
        const int width =
            RoundHalfEven(double(Band.Logo->width()) * (Y2 - Y1) * Q / Band.Logo->height());
        canvas.StretchDraw(Rect(X1, Y1, X1 + width, Y2), *Band.Logo);
        if (Band.VertLine)
            VerticalRule(X1 + width, Y1, Y2);
        X1 += width;
    }

    if (Band.NumberPosition >= 1 && Band.NumberPosition <= 3) {
        AssignHeadFont(NumberPageFont, NumberPageFont.Size());
        const QString text =
            PageNumberText(QString::number(PageNumber), QString::number(PageCount));
        // Measured on paper, so that the preview leaves the texts the room the paper does.
        TCanvas &paper = MetricsCanvas();
        paper.SetFontName(NumberPageFont.Name());
        paper.SetFontStyle(NumberPageFont.Style());
        paper.SetFontHeight(PointsToDeviceHeight(NumberPageFont.Size()));
        const int w = ScaleToZoom(
            paper.TextWidth(PageNumberText(QStringLiteral("0000"), QStringLiteral("0000"))));
        const bool centred = Band.VertLine || PrintFrame();
        TRect box;
        unsigned align = DT_CENTER;
        switch (Band.NumberPosition) {
        case 1:
            box = Rect(X1, Y1, X1 + w, Y2);
            X1 += w;
            if (Band.VertLine)
                VerticalRule(X1, Y1, Y2);
            align = centred ? DT_CENTER : DT_LEFT;
            break;
        case 2:
            box = Rect(X1, Y1, X2, Y2);
            break;
        default:
            box = Rect(X2 - w, Y1, X2, Y2);
            X2 -= w;
            if (Band.VertLine)
                VerticalRule(X2, Y1, Y2);
            align = centred ? DT_CENTER : DT_RIGHT;
            break;
        }
        if (!text.isEmpty())
            DrawSymbolText(canvas, text, box, DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | align, 0);
    }

    if (PrintFrame() || Band.PrintLogo || Band.NumberPosition == 1)
        X1 += G;
    if (PrintFrame() || Band.NumberPosition == 3)
        X2 -= G;

    // Left, centre and right column, each of a first row and an optional second one,
    // centred together in the box. Where they are and how much of each shows is decided in
    // printer pixels with the printer's metrics, so the preview shows what the paper does.
    struct TColumn {
        QString Main, Sub;
        const TFont *MainFont = nullptr, *SubFont = nullptr;
        bool HasSub = false;
        // Paper pixels: the width of the texts as drawn and the room they get.
        int Width = 0, Room = 0;
        // Zoomed: the column's left and right edge.
        int Left = 0, Right = 0;
    };
    TCanvas &paper = MetricsCanvas();
    const auto paperFont = [this, &paper](const TFont &Font) {
        paper.SetFontName(Font.Name());
        paper.SetFontStyle(Font.Style());
        paper.SetFontHeight(PointsToDeviceHeight(Font.Size()));
    };
    std::array<TColumn, 3> columns;
    for (int i = 0; i < 3; ++i) {
        TColumn &c = columns[i];
        c.Main = ExpandedTexts[Band.MainIndex + i];
        c.Sub = ExpandedTexts[Band.SubIndex + i];
        c.MainFont = Band.MainFonts[i];
        c.SubFont = Band.SubFonts[i];
        c.HasSub = !c.Sub.trimmed().isEmpty();
        paperFont(*c.MainFont);
        c.Width = c.Main.trimmed().isEmpty() ? 0 : SymbolTextWidth(paper, c.Main);
        if (c.HasSub) {
            paperFont(*c.SubFont);
            c.Width = std::max(c.Width, SymbolTextWidth(paper, c.Sub));
        }
        c.Room = c.Width;
    }
    TColumn &left = columns[0], &centre = columns[1], &right = columns[2];
    const int gap = XToPx(0.1);
    const int room = PreviewMode && Zoom > 0 ? int((X2 - X1) * 100.0 / Zoom) : X2 - X1;
    const auto present = [](const TColumn &C) { return C.Width > 0; };
    const int centreStart = (room - centre.Width) / 2;
    const bool collide = std::any_of(columns.cbegin(), columns.cend(),
                                     [room](const TColumn &C) { return C.Width > room; }) ||
                         (present(left) && present(centre) && left.Width + gap > centreStart) ||
                         (present(centre) && present(right) &&
                          centreStart + centre.Width + gap > room - right.Width) ||
                         (present(left) && present(right) && left.Width + gap > room - right.Width);
    int centreAt = centreStart;
    if (collide) {
        // The texts share the width: each gets what it needs up to an equal share of what
        // the others leave, and what does not fit is cut with an ellipsis.
        std::array<TColumn *, 3> order{&left, &centre, &right};
        std::sort(order.begin(), order.end(),
                  [](const TColumn *A, const TColumn *B) { return A->Width < B->Width; });
        int count = int(std::count_if(columns.cbegin(), columns.cend(), present));
        int rest = std::max(0, room - gap * std::max(0, count - 1));
        for (TColumn *c : order) {
            if (!present(*c))
                continue;
            c->Room = std::min(c->Width, rest / count);
            rest -= c->Room;
            --count;
        }
        const int low = present(left) ? left.Room + gap : 0;
        const int high = present(right) ? room - right.Room - gap : room;
        centreAt = std::clamp((room - centre.Room) / 2, low, std::max(low, high - centre.Room));
    }
    left.Left = X1;
    left.Right = X1 + ScaleToZoom(left.Room);
    centre.Left = collide ? X1 + ScaleToZoom(centreAt) : X1;
    centre.Right = collide ? X1 + ScaleToZoom(centreAt + centre.Room) : X2;
    right.Left = X2 - ScaleToZoom(right.Room);
    right.Right = X2;
    if (!collide) {
        left.Right = X2;
        right.Left = X1;
    }

    const unsigned aligns[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    const auto draw = [&](const QString &Text, const TFont &Font, const TColumn &C, int Top,
                          unsigned Flags) {
        paperFont(Font);
        const QString shown = collide ? FitSymbolText(paper, Text, C.Room) : Text;
        // In the preview the text takes the room it has on paper.
        const int fit = PreviewMode ? ScaleToZoom(paper.TextWidth(shown)) : 0;
        AssignHeadFont(Font, Font.Size());
        DrawSymbolText(canvas, shown, Rect(C.Left, Top, C.Right, Y2), Flags, fit);
    };
    for (int column = 0; column < 3; ++column) {
        const TColumn &c = columns[column];
        const int SH = c.HasSub ? std::abs(ZoomInt(PointsToDeviceHeight(c.SubFont->Size()))) : 0;
        const int MH = std::abs(ZoomInt(PointsToDeviceHeight(c.MainFont->Size())));
        const int T = Y1 + (Y2 - Y1 - MH - SH) / 2;
        const unsigned flags = DT_SINGLELINE | DT_NOCLIP | aligns[column];
        draw(c.Main, *c.MainFont, c, T, flags);
        if (c.HasSub)
            draw(c.Sub, *c.SubFont, c, T + MH, flags);
        // The rule stands beside the texts as the canvas measures them, markup and blanks
        // included, each in its own font: a second row of blanks still moves it. Texts that
        // share the width have it beside their room.
        int W = 0;
        if (collide) {
            W = c.Right - c.Left;
        } else {
            paperFont(*c.MainFont);
            W = paper.TextWidth(c.Main);
            paperFont(*c.SubFont);
            W = ScaleToZoom(std::max(W, paper.TextWidth(c.Sub)));
        }
        W += G;
        if (column == 0 && Band.VertLine && Band.LeftTextVertLine)
            VerticalRule(X1 + W, Y1, Y2);
        if (column == 2 && Band.VertLine && Band.RightTextVertLine)
            VerticalRule(X2 - W, Y1, Y2);
    }
}

void TPrintFormatPage::DecoratePage()
{
    TCanvas &canvas = *Canvas;
    const auto S = [this](double Pixels) { return ScaleToZoom(Pixels); };
    const int Left = PageArea.Left, Top = PageArea.Top, Right = PageArea.Right,
              Bottom = PageArea.Bottom;
    const int FL = PrintFrame() ? YToPx(FrameLine) : 0;
    const int HH = YToPx(HeaderHeight);
    const int FH = YToPx(FooterHeight);

    canvas.SetBrushStyle(bsClear);
    // The page macros show this page.
    for (int i = 1; i <= 12; ++i)
        ExpandedTexts[i] = ExpandMacros(i);
    canvas.SetPenColor(clBlack);

    if (PrintFrame()) {
        canvas.SetPenWidth(S(YToPx(FrameLine)));
        canvas.Rectangle(S(Left), S(Top), S(Right), S(Bottom));
    }

    if (PrintHeader) {
        if (PrintHeaderTopLine) {
            canvas.SetPenWidth(S(YToPx(HeaderTopLine)));
            canvas.MoveTo(S(Left + FL), S(Top + FL));
            canvas.LineTo(S(Right - FL), S(Top + FL));
        }
        if (PrintHeaderBottomLine) {
            canvas.SetPenWidth(S(YToPx(HeaderBottomLine)));
            canvas.MoveTo(S(Left + FL), S(Top + FL + HH));
            canvas.LineTo(S(Right - FL), S(Top + FL + HH));
        }
        TBand band;
        band.X1 = S(Left + FL);
        band.Y1 = S(Top + FL + YToPx(HeaderTopLine) / 2);
        band.Y2 = S(Top + FL + HH - YToPx(HeaderTopLine) / 2 - YToPx(HeaderBottomLine) / 2);
        band.X2 = S(Right - FL);
        band.RulePen = S(YToPx(HeaderVertLine));
        band.PrintLogo = PrintLogoHeader;
        band.Logo = &HeaderLogo;
        band.VertLine = PrintHeaderVertLine;
        band.LeftTextVertLine = PrintHeaderLeftTextVertLine;
        band.RightTextVertLine = PrintHeaderRightTextVertLine;
        band.NumberPosition = NumberPagePosition;
        band.MainIndex = 1;
        band.SubIndex = 7;
        band.MainFonts = {&HeaderLeftFont, &HeaderCenterFont, &HeaderRightFont};
        band.SubFonts = {&SubHeaderLeftFont, &SubHeaderCenterFont, &SubHeaderRightFont};
        DrawBand(band);
    }

    if (PrintFooter) {
        if (PrintFooterTopLine) {
            canvas.SetPenWidth(S(YToPx(FooterTopLine)));
            canvas.MoveTo(S(Left + FL), S(Bottom - FL - FH));
            canvas.LineTo(S(Right - FL), S(Bottom - FL - FH));
        }
        TBand band;
        band.X1 = S(Left + FL);
        band.Y1 = S(Bottom - FL - FH + YToPx(FooterTopLine) / 2);
        band.Y2 = S(Bottom - FL);
        band.X2 = S(Right - FL);
        band.RulePen = S(YToPx(FooterVertLine));
        band.PrintLogo = PrintLogoFooter;
        band.Logo = &FooterLogo;
        band.VertLine = PrintFooterVertLine;
        band.LeftTextVertLine = PrintFooterLeftTextVertLine;
        band.RightTextVertLine = PrintFooterRightTextVertLine;
        band.NumberPosition = NumberPagePosition >= 4 ? NumberPagePosition - 3 : 0;
        band.MainIndex = 4;
        band.SubIndex = 10;
        band.MainFonts = {&FooterLeftFont, &FooterCenterFont, &FooterRightFont};
        band.SubFonts = {&SubFooterLeftFont, &SubFooterCenterFont, &SubFooterRightFont};
        DrawBand(band);
    }

    // The stamp is a courtesy: whatever keeps it from being made or written (the product
    // key unreadable, say) must not cost the user the page.
    try {
        AssignHeadFont(TextFont, 6);
        const QString stamp = FooterPrintText();
        canvas.TextOut(S(Left), S(Bottom) + std::abs(canvas.FontHeight()) / 2, stamp);
    } catch (const std::exception &) {
    }
}

void TPrintFormatPage::DrawPageHead()
{
    const TCanvasFont font = DrawingCanvas().SaveFont();
    const bool inHead = FInPageHead;
    const TScopeExit restore([this, font, inHead] {
        Canvas->RestoreFont(font);
        FInPageHead = inHead;
    });
    FInPageHead = true;

    const int FL = PrintFrame() ? YToPx(FrameLine) : 0;
    const int HH = YToPx(HeaderHeight);
    const int FH = YToPx(FooterHeight);
    const bool visible = IsPageVisible();
    if (visible)
        DecoratePage();

    PosY += FL + YToPx(HeaderBottomLine) + HH + YToPx(FrameSpaceTop);

    if (!HeaderRows.isEmpty()) {
        int cells = 0;
        for (const THeaderRow &row : HeaderRows)
            cells = std::max(cells, CellCount(row.Text));
        // Rules only where the columns are known; and only on a page that is drawn, so that
        // the pages of a printed range outside it leave no marks on the sheets.
        const bool rules = !ColumnWidth.isEmpty() && ColumnWidth.size() >= cells;
        TCanvas &canvas = *Canvas;
        const auto S = [this](double Pixels) { return ScaleToZoom(Pixels); };
        if (rules && visible) {
            canvas.SetPenColor(clBlack);
            canvas.SetPenWidth(S(XToPx(FrameInsideLine)));
            const int padding = S(XToPx(CellPadding));
            const int end = ContentLeft() + ContentWidth();
            int X = ContentLeft() + padding;
            for (int i = 0; i <= cells - 2; ++i) {
                if (!ColumnVisible.value(i, true))
                    continue;
                X += S(XToPx(ColumnWidth[i])) + padding;
                if (X < end)
                    VerticalRule(X, S(PageArea.Top + FL + HH), S(PageArea.Bottom - FL - FH));
                X += padding;
            }
        }
        PosY += YToPx(CellPadding) / 2;
        for (const THeaderRow &row : HeaderRows)
            DrawRow(row.Text);
        PosY += YToPx(CellPadding) / 2;
        if (rules && visible) {
            canvas.MoveTo(S(PageArea.Left + FL), CurrentY());
            canvas.LineTo(S(PageArea.Right - FL), CurrentY());
        }
        PosY += YToPx(CellPadding) / 2;
    }

    FRowsOnPage = false;
    // A page that cannot take one line of text below its head would break before every
    // row for ever: the format is refused instead.
    if (RemainingPx() < LineHeightPx(2))
        throw EPrintPageError(Tr("Strona za mała: marginesy, nagłówek i stopka nie zostawiają "
                                 "miejsca na wiersz tekstu"));
}

// ---------------------------------------------------------------------------------------
// Rows

int TPrintFormatPage::ScaledFontHeight(int BaseSize, int SizeIndex, double AtZoom) const
{
    const double size = BaseSize * SizeFactor(SizeIndex);
    return -RoundHalfEven(DeviceCaps(LOGPIXELSY) * size * AtZoom / 7200.0);
}

void TPrintFormatPage::SetScaledFont(TCanvas &Font, int BaseSize, int SizeIndex, double AtZoom,
                                     const QString &SampleText, int &FitWidth)
{
    const int paperHeight = ScaledFontHeight(BaseSize, SizeIndex, 100);
    FitWidth = 0;
    if (!PreviewMode) {
        Font.SetFontHeight(paperHeight);
        return;
    }
    // The width the text has on paper, measured as the printer measures it.
    TCanvas &paper = PageDevice().MeasureCanvas();
    paper.SetFontName(Font.FontName());
    paper.SetFontStyle(Font.FontStyle());
    paper.SetFontHeight(paperHeight);
    FitWidth = ScaleToZoom(paper.TextWidth(SampleText));
    Font.SetFontHeight(ScaledFontHeight(BaseSize, SizeIndex, AtZoom));
}

int TPrintFormatPage::LineHeightPx(int SizeIndex)
{
    TCanvas &metrics = MetricsCanvas();
    metrics.SetFontName(TextFont.Name());
    metrics.SetFontStyle(TextFont.Style());
    metrics.SetFontHeight(ScaledFontHeight(TextFont.Size(), SizeIndex, 100));
    const TTextMetric tm = metrics.GetTextMetrics();
    return tm.tmHeight + tm.tmExternalLeading;
}

void TPrintFormatPage::DrawRow(const QString &Line)
{
    TCanvas &canvas = DrawingCanvas();

    // 1. Cells.
    const QStringList cells = SplitCells(Line, SeparatorChar);
    QList<TColumnProperty> props;
    QStringList texts;
    props.reserve(cells.size());
    int level = 0;
    int rowSize = 0;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        int cellLevel = 0;
        TColumnProperty prop;
        QString text;
        ParseLineCodes(cells[i], cellLevel, prop.TabCount, prop.Style, prop.Kind, prop.SizeIndex,
                       text);
        prop.TextLength = VisibleLength(text);
        prop.Width = i < ColumnWidth.size() ? XToPx(ColumnWidth[i]) : -1;
        prop.Visible = ColumnVisible.value(i, true);
        level = std::max(level, cellLevel);
        rowSize = std::max(rowSize, int(prop.SizeIndex));
        props.append(prop);
        texts.append(text);
    }

    // 2. The gap between the cells of a table.
    const int padding = HeaderRows.isEmpty() ? 0 : XToPx(CellPadding);

    // 3. Font.
    canvas.SetBrushStyle(bsClear);
    canvas.SetFontName(TextFont.Name());
    canvas.SetFontStyle(TextFont.Style());
    canvas.SetFontColor(BlackAndWhite ? clBlack : TextFont.Color());

    // 4. Metrics: line heights in printer pixels as the printer measures them.
    const int normalLine = LineHeightPx(2);
    const int rowHeight = LineHeightPx(rowSize);

    // 5. Page break: decided in printer pixels, so that it falls at the same row at every
    // zoom. A row never breaks the page inside the page head, nor on a page that has had no
    // row yet: there it would not fit on the next page either.
    if (!FInPageHead && FRowsOnPage && RemainingPx() < level * normalLine + rowHeight) {
        PageBreak(); // the page head leaves the canvas font as it found it
    }

    // 6. and 7. The row box and its cells, on a page that is drawn: nothing across the row
    // changes the layout down the page, so counting and the pages outside a printed range
    // skip them.
    if (IsPageVisible()) {
        const int top = CurrentY();
        DrawCells(props, texts, rowSize, padding, top, top + ScaleToZoom(rowHeight));
    }

    // 8.
    PosY += rowHeight;
    if (!FInPageHead)
        FRowsOnPage = true;
}

void TPrintFormatPage::DrawCells(const QList<TColumnProperty> &Props, const QStringList &Texts,
                                 int RowSize, int Padding, int Top, int Bottom)
{
    TCanvas &canvas = DrawingCanvas();
    TCanvas &paper = MetricsCanvas();
    const int base = TextFont.Size();
    // One baseline for all cells: each sits as far above the row's bottom as its descent
    // falls short of the largest.
    canvas.SetFontHeight(ScaledFontHeight(base, RowSize, PreviewMode ? Zoom : 100));
    const int maxDescent = canvas.GetTextMetrics().tmDescent;

    // Across the row in printer pixels, drawn scaled.
    const int contentLeft = ContentLeftPx();
    int left = contentLeft + Padding;
    const int firstLeft = left;
    const int limit = contentLeft + ContentWidthPx() - Padding;
    for (qsizetype i = 0; i < Props.size(); ++i) {
        const TColumnProperty &prop = Props[i];
        if (!prop.Visible)
            continue;
        const TFontStyles style = prop.Style | TextFont.Style();
        canvas.SetFontStyle(style);

        // The cell's own font at printer size measures the text against its room on paper,
        // so the preview shortens exactly where the printer does.
        paper.SetFontName(TextFont.Name());
        paper.SetFontStyle(style);
        paper.SetFontHeight(ScaledFontHeight(base, prop.SizeIndex, 100));
        const QString text = FitTextToWidth(
            TrimRight(Texts[i]), [&paper](const QString &S) { return paper.TextWidth(S); },
            limit - left + 1);

        int fitWidth = 0;
        SetScaledFont(canvas, base, prop.SizeIndex, Zoom, text, fitWidth);
        const int cellBottom = Bottom - (maxDescent - canvas.GetTextMetrics().tmDescent);
        paper.SetFontName(TextFont.Name());
        paper.SetFontStyle(style);
        paper.SetFontHeight(ScaledFontHeight(base, prop.SizeIndex, 100));

        int right;
        switch (prop.Kind) {
        case 1:
        case 2:
        case 3:
        case 4:
            right = prop.Width > 0 ? left + prop.Width
                                   : left + prop.TextLength * paper.TextWidth(QStringLiteral("X"));
            right = std::min(right, limit);
            break;
        case 5:
            right = limit;
            left = right - paper.TextWidth(text);
            break;
        case 6:
            left = firstLeft;
            right = limit;
            break;
        default:
            right = std::min(left + paper.TextWidth(text), limit);
            break;
        }
        if (prop.Kind == 3) {
            left += prop.TabCount * XToPx(TabStep);
            right = std::max(right, left);
        }

        DrawSymbolText(canvas, text, Rect(ScaleToZoom(left), Top, ScaleToZoom(right), cellBottom),
                       CellAlignFlags(prop.Kind), fitWidth);

        left = right + 2 * Padding;
        if (left >= limit)
            break;
    }
}

void TPrintFormatPage::PageBreak()
{
    // On the printer only the sheets of the chosen pages are fed: a new sheet for a chosen
    // page once a chosen page has been drawn, so that the first one starts on the first
    // sheet and a gap in the chosen pages feeds none.
    if (!PreviewMode && PageChosen(PageNumber + 1) && FirstChosenPage() <= PageNumber)
        PageDevice().NewPage();
    StartPage();
    DrawPageHead();
}

// ---------------------------------------------------------------------------------------
// Page runs

TPrintFormatPage::TPrinterSetup TPrintFormatPage::CurrentSetup()
{
    TPageDevice &device = PageDevice();
    TPrinterSetup setup;
    setup.PrinterName = FPrinter->printerName();
    setup.OutputFileName = FPrinter->outputFileName();
    setup.Range = int(FPrinter->printRange());
    setup.DpiX = device.GetDeviceCaps(LOGPIXELSX);
    setup.DpiY = device.GetDeviceCaps(LOGPIXELSY);
    setup.Width = device.GetDeviceCaps(PHYSICALWIDTH);
    setup.Height = device.GetDeviceCaps(PHYSICALHEIGHT);
    return setup;
}

void TPrintFormatPage::RenderPage()
{
    // A plain-text job shows its graphic layout: its rows take the graphic path while the
    // preview runs it, and its one counted page is the first.
    const std::uint8_t kind = TypePrint;
    const TScopeExit restoreKind([this, kind] { TypePrint = kind; });
    const bool textJob = TypePrint == 1 && !Counting;
    if (textJob) {
        TypePrint = 0;
        PrepareLayout();
    }

    SetOutput(false);
    const bool counting = Counting;
    if (Counting) {
        PageNumber = 0;
    } else {
        const int page = PreviewPage();
        PageNumber = page - 1;
        FirstItem = textJob ? 0 : PageStarts.value(page - 1, 0);
        NextItem = textJob ? 0 : PageStarts.value(page, 0);
    }
    FRowsOnPage = false;
    RunPageProc();
    if (counting)
        FCountedFor = CurrentSetup();
    if (AutoSubTitle)
        SubTitle.clear();
}

void TPrintFormatPage::PrintGraphic()
{
    if (!HasPrintJob())
        return;
    // "#maxstr#" and the page range must refer to the pages printed: a count made for
    // another printer, paper or range kind is made again first.
    if (!(CurrentSetup() == FCountedFor))
        CountPages();

    SetOutput(true);
    TPageDevice &device = PageDevice();
    device.BeginDoc(Title);
    try {
        Counting = false;
        PageNumber = 0;
        FirstItem = 0;
        NextItem = 0;
        FRowsOnPage = false;
        FPagesBegun = false;
        {
            ShowWait(true);
            const TScopeExit hide([] { ShowWait(false); });
            RunPageProc();
        }
        // Nothing to print (an empty tree) feeds no sheet: not even a blank one.
        if (!FPagesBegun) {
            device.Abort();
            return;
        }
        device.EndDoc();
    } catch (...) {
        if (device.Printing())
            device.Abort();
        throw;
    }
}
