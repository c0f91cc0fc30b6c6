/*
 * Drives page layout, preview and printing from end to end and compares the result with expected
 * positions, texts and page breaks. A global job feeds numbered rows through a page procedure;
 * setting it counts the pages, and printing or preview then draws the item ranges found. Some
 * tests read the calls recorded by a fake device or a preview canvas, where characters and lines
 * have fixed sizes; others print to PDF or to a print queue and examine the output with external
 * tools. The page object and the job outlive a test, so init gives both known values first.
 */
#include "canvas/RecordingCanvas.h"
#include "printing/PrintFormatPageUnit.h"
#include "support/CupsFixture.h"
#include "support/FakePageDevice.h"
#include "support/FakePreview.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageRanges>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QtMath>
#include <functional>
#include <memory>

namespace {

// The job every test runs: Items rows, optionally a forced page break before one item and a
// failure at another; counts its dry runs.
struct TJob {
    int Items = 25;
    // -1 matches no item index and so means no break; FailAt uses the same value for no failure.
    int BreakBefore = -1;
    // A forced break before every item of this multiple.
    int BreakEvery = 0;
    int FailAt = -1;
    // Gives the row's text for an item index; tests replace it to get markup, several cells or
    // lines kept together.
    std::function<QString(int)> Row = [](int I) { return QStringLiteral("Pozycja %1").arg(I); };
    int DryRuns = 0;
};
// JobProc ignores its parameter, so the tests steer it through this object. A change made after
// SetJob takes effect at the next count or print.
TJob Job;

// Works in two ways. While the page is counting, it runs through the whole job and reports after a
// row which item comes next. Otherwise it writes the rows from FirstItem up to, but not including,
// NextItem; a NextItem of 0 means up to the end of the job.
void JobProc(const TParamPrintJob &)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    if (page->Counting)
        ++Job.DryRuns;
    page->BeginPages();
    const int first = page->Counting ? 0 : page->FirstItem;
    const int end = !page->Counting && page->NextItem > 0 ? page->NextItem : Job.Items;
    for (int i = first; i < end; ++i) {
        if (i == Job.FailAt)
            throw Exception(QStringLiteral("page procedure failed"));
        // The test i > 0 keeps BreakEvery from putting an empty page in front: with 5, the breaks
        // come before items 5, 10, 15 and so on.
        if (i == Job.BreakBefore || (Job.BreakEvery > 0 && i > 0 && i % Job.BreakEvery == 0))
            page->NewPage();
        page->WriteLine(Job.Row(i));
        // Reported after WriteLine, since that call may itself have moved on to a new page; i + 1
        // is the first item not yet written.
        if (page->Counting)
            page->SetNextItem(i + 1);
    }
}

// Keeps the calls in drawing order, which the callers rely on when they compare lists of texts and
// positions.
QList<TCanvasCall> CallsOf(const QList<TCanvasCall> &Calls, TCanvasCall::TKind Kind)
{
    QList<TCanvasCall> result;
    for (const TCanvasCall &call : Calls)
        if (call.Kind == Kind)
            result.append(call);
    return result;
}

QStringList RunTexts(const QList<TCanvasCall> &Calls)
{
    QStringList texts;
    for (const TCanvasCall &call : CallsOf(Calls, TCanvasCall::ckRun))
        texts.append(call.Text);
    return texts;
}

// The page-number texts drawn on each sheet.
QStringList HeadsOf(const QList<QList<TCanvasCall>> &Pages)
{
    // A sheet without a page number gives an empty string and one with two gives both joined by a
    // comma, so comparing with the expected list also checks the number of sheets.
    QStringList heads;
    for (const QList<TCanvasCall> &page : Pages)
        heads.append(
            RunTexts(page).filter(QRegularExpression(QStringLiteral("^Strona "))).join(','));
    return heads;
}

// The frame is recorded as a rectangle, a different kind of call, so this test and the next one
// see ruled lines and not the frame.
bool IsHorizontal(const TCanvasCall &Call)
{
    return Call.Kind == TCanvasCall::ckLine && Call.Rect.Top == Call.Rect.Bottom;
}

bool IsVertical(const TCanvasCall &Call)
{
    return Call.Kind == TCanvasCall::ckLine && Call.Rect.Left == Call.Rect.Right;
}

QString OutputDir()
{
    const QString dir = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class tst_PrintFormatPageGraphic : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, but init and cleanup around every data row as well as around every
    // test without data.
    void initTestCase();
    void init();
    void cleanup();

    void pageValues_data();
    void pageValues();
    void headFailureRestoresFont();
    void drawRow_data();
    void drawRow();
    void shortensWherePaperDoes();
    void keepWithNext_data();
    void keepWithNext();
    void pagination();
    void printedRange_data();
    void printedRange();
    void sameBreaksAtEveryZoom();
    void pageTooSmall();
    void previewPage();
    void previewOfTextJob();
    void recountBeforePrinting_data();
    void recountBeforePrinting();
    void failedPrintAborts();
    void pdfOutput();
    void cupsRange();
    void chosenPages_data();
    void headerTextRule_data();
    void headerTextRule();
    void headerTextsNeverOverlap_data();
    void headerTextsNeverOverlap();
    void chosenPages();

private:
    // Runs the page head of page 1 on the printer side of the fake device.
    void DrawFirstHead();
    // The engine's own printer writing Letter pages at 600 dpi into the file Name of the
    // output folder, all pages; returns the file.
    QString PrintToPdf(const QString &Name);
    // Sets the job and counts its pages at once, so margins, breaks and row texts that bear on the
    // count have to be set before the call.
    void SetJob(int Items);

    // The same object that JobProc fetches through GetPrintFormatPage; it is not owned here.
    TPrintFormatPage *page = nullptr;
    // The page gets a plain pointer to this device, so cleanup detaches it before init replaces
    // the device for the next run.
    std::unique_ptr<TFakePageDevice> device;
    TFakePreview preview;
};

void tst_PrintFormatPageGraphic::initTestCase()
{
    page = GetPrintFormatPage();
    QVERIFY(page);
}

// Pins the values the expected numbers rest on: Letter at 600 dpi from the fake device, and
// margins that put the body between (600, 360) and (4800, 6000).
void tst_PrintFormatPageGraphic::init()
{
    device = std::make_unique<TFakePageDevice>();
    page->SetPageDevice(device.get());
    page->SetPreviewWindow(nullptr);
    preview = TFakePreview();
    page->ResetDefaults();
    page->TopMargin = 0.6;
    page->BottomMargin = 1.0;
    page->AdjustTopMargin = 0;
    page->LeftMargin = 1.0;
    page->RightMargin = 0.5;
    page->TypePrint = 0;
    page->BlackAndWhite = false;
    page->HeaderFooterTexts = TTableHeaderFooterText();
    page->HeaderLogo = QImage();
    page->FooterLogo = QImage();
    page->Title = QStringLiteral("Sieć");
    page->Producer = QStringLiteral("Kolmar");
    page->SubTitle.clear();
    // Tests change the range on the page's printer; one left behind would cut the pages of the
    // next test.
    page->Printer()->setPrintRange(QPrinter::AllPages);
    Job = TJob();
}

void tst_PrintFormatPageGraphic::cleanup()
{
    page->SetPageDevice(nullptr);
    page->SetPreviewWindow(nullptr);
}

void tst_PrintFormatPageGraphic::SetJob(int Items)
{
    Job.Items = Items;
    page->SetPrintJob(JobProc, {});
}

// Leaves the printer set up but prints nothing. The caller sets its texts and then calls SetJob,
// since the pages must be counted on this printer and not on the fake device.
QString tst_PrintFormatPageGraphic::PrintToPdf(const QString &Name)
{
    page->SetPageDevice(nullptr);
    QPrinter &printer = *page->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString file = OutputDir() + u'/' + Name;
    // An older file would otherwise pass for the output of a print that wrote none.
    QFile::remove(file);
    printer.setOutputFileName(file);
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPrintRange(QPrinter::AllPages);
    return file;
}

// The order matters: PrepareLayout works out the header and footer heights, SetOutput picks the
// printer side, and ComputePageArea turns the margins into the body used for drawing. PageNumber
// is set to 0 because StartPage moves on to page 1. Afterwards PosY stands below the head, ready
// for the first row.
void tst_PrintFormatPageGraphic::DrawFirstHead()
{
    page->PrepareLayout();
    page->SetOutput(true);
    page->ComputePageArea();
    page->PageNumber = 0;
    page->StartPage();
    page->DrawPageHead();
}

// The first column names a branch of pageValues. Depending on the branch, the numbers are pixels,
// inches or counts of lines.
void tst_PrintFormatPageGraphic::pageValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<double>>("expected");

    // 600 pixels per inch, Letter (5100 by 6600 pixels), the default format.
    QTest::newRow("preview area") << "preview area" << QList<double>{600, 360, 4800, 6000};
    // The offsets take 100 pixels off each coordinate, and 0.2 inch adds 120 at top and bottom:
    // 360 + 120 - 100 = 380.
    QTest::newRow("printer area, offsets 100, top adjusted 0.2")
        << "printer area" << QList<double>{500, 380, 4700, 6020};
    QTest::newRow("XToPx(0.005) at 300 and 100 dpi") << "XToPx" << QList<double>{2, 0};
    QTest::newRow("ScaleToZoom(603) at 50 %") << "ScaleToZoom" << QList<double>{302};
    // Half of the frame's 6-pixel pen is kept free at either side: 600 + 3 = 603, and 4800 - 3 -
    // 603 = 4194.
    QTest::newRow("content") << "content" << QList<double>{603, 4194};
    // 133 and 67 pixels are 16 and 8 points at 600 dpi. The heights are 1.3 times that, in inches;
    // the header's comes to 172.9 pixels.
    QTest::newRow("header and footer height")
        << "heights" << QList<double>{1.3 * 133 / 600, 1.3 * 67 / 600};
    // The header's rule lies at 360 + 6 + 173 = 539, and text begins one pen width lower at 545.
    // The room ends at 5901, one pen width above the footer's rule at 5907, and 5901 - 545 = 5356.
    QTest::newRow("after the head") << "after head" << QList<double>{545, 5356};
    QTest::newRow("frame and its pen") << "frame" << QList<double>{600, 360, 4800, 6000, 6};
    QTest::newRow("header and footer rules") << "rules" << QList<double>{539, 5907};
    // The rule beside the page number spans the header box.
    QTest::newRow("header box") << "header box" << QList<double>{369, 533};
    QTest::newRow("print stamp") << "stamp" << QList<double>{600, 6025, -50};
    // Against the 75 pixels of 9 points the factors are 0.6, 0.8, 1, 1.2, 1.5 and 2; the 112.5 of
    // index 4 goes to the even 112.
    QTest::newRow("SetScaledFont, 9 points, indices 0 to 5")
        << "scaled fonts" << QList<double>{-45, -60, -75, -90, -112, -150};
    // Half of 75 pixels is 37.5, which goes to the even 38; the 10 pixels of the sample become 5.
    QTest::newRow("SetScaledFont, index 2 at 50 %") << "scaled at 50" << QList<double>{-38, 5};
    QTest::newRow("logo 200 by 100 in a 50-pixel box") << "logo" << QList<double>{100};
    // The image keeps its 2:1 shape on paper, not in pixels: 50 pixels at 300 dpi are 1/6 inch
    // high, so the width is 1/3 inch, 200 pixels at 600 dpi.
    QTest::newRow("logo at 600 by 300 dpi") << "logo 600x300" << QList<double>{200};
    // Rules between three columns and the rule under the header rows; none when the
    // widths do not cover the header's cells.
    QTest::newRow("column rules") << "column rules" << QList<double>{2, 1, 0, 0};
    // Without a frame the header starts at the body's edge; the content still keeps half a
    // frame line off it.
    QTest::newRow("no frame") << "no frame" << QList<double>{600, 4800, 603, 0};
    // Without a header the frame keeps a tenth of an inch above the text.
    QTest::newRow("no header") << "no header" << QList<double>{0.1, 0, 432};
}

// A value that matches no branch leaves actual empty, and the comparison at the end fails.
void tst_PrintFormatPageGraphic::pageValues()
{
    QFETCH(QString, value);
    QFETCH(QList<double>, expected);

    QList<double> actual;
    const auto area = [this] {
        return QList<double>{double(page->PageArea.Left), double(page->PageArea.Top),
                             double(page->PageArea.Right), double(page->PageArea.Bottom)};
    };
    // Clears earlier calls first, so a branch that draws the head twice still counts the lines of
    // one head at a time.
    const auto head = [this] {
        device->Drawing.Calls.clear();
        DrawFirstHead();
        return device->Drawing.Calls;
    };

    if (value == QLatin1String("preview area")) {
        page->PreviewMode = true;
        page->ComputePageArea();
        actual = area();
    } else if (value == QLatin1String("printer area")) {
        device->OffsetX = device->OffsetY = 100;
        page->AdjustTopMargin = 0.2;
        page->PreviewMode = false;
        page->ComputePageArea();
        actual = area();
    } else if (value == QLatin1String("XToPx")) {
        // The resolution changes between two calls on the same page, so a value remembered from
        // the first call would show.
        device->DpiX = 300;
        actual.append(page->XToPx(0.005));
        device->DpiX = 100;
        actual.append(page->XToPx(0.005));
    } else if (value == QLatin1String("ScaleToZoom")) {
        page->PreviewMode = true;
        page->Zoom = 50;
        actual.append(page->ScaleToZoom(603));
    } else if (value == QLatin1String("content")) {
        // ContentLeft and ContentWidth depend on the page area, which drawing the head sets up.
        head();
        actual = {double(page->ContentLeft()), double(page->ContentWidth())};
    } else if (value == QLatin1String("heights")) {
        page->PrepareLayout();
        actual = {page->HeaderHeight, page->FooterHeight};
    } else if (value == QLatin1String("after head")) {
        head();
        actual = {double(page->PosY), double(page->RemainingHeight())};
    } else if (value == QLatin1String("frame")) {
        const QList<TCanvasCall> frames = CallsOf(head(), TCanvasCall::ckRectangle);
        QCOMPARE(frames.size(), 1);
        const TCanvasCall &f = frames[0];
        actual = {double(f.Rect.Left), double(f.Rect.Top), double(f.Rect.Right),
                  double(f.Rect.Bottom), double(f.PenWidth)};
    } else if (value == QLatin1String("rules")) {
        for (const TCanvasCall &call : head())
            if (IsHorizontal(call)) {
                actual.append(call.Rect.Top);
                // The rules stop one pen width inside the body's edges: 600 + 6 and 4800 - 6.
                QCOMPARE(call.Rect.Left, 606);
                QCOMPARE(call.Rect.Right, 4794);
                QCOMPARE(call.PenWidth, 6);
            }
    } else if (value == QLatin1String("header box")) {
        // The limit of 1000 keeps to the header, whose box ends at 533; lines of the footer lie
        // beyond 5900.
        for (const TCanvasCall &call : head())
            if (IsVertical(call) && call.Rect.Top < 1000)
                actual = {double(call.Rect.Top), double(call.Rect.Bottom)};
    } else if (value == QLatin1String("stamp")) {
        // The stamp is drawn with ExtTextOut and not as a markup run. What follows the prefix is
        // left out of the check.
        for (const TCanvasCall &call : CallsOf(head(), TCanvasCall::ckExtTextOut))
            if (call.Text.startsWith(QLatin1String("Druk: ")))
                actual = {double(call.X), double(call.Y), double(call.FontHeight)};
    } else if (value == QLatin1String("scaled fonts")) {
        TRecordingCanvas canvas;
        page->PreviewMode = false;
        for (int index = 0; index <= 5; ++index) {
            // Starting from -1 shows that the call writes fit on paper too, where it must be 0.
            int fit = -1;
            page->SetScaledFont(canvas, 9, index, 100, QStringLiteral("M"), fit);
            QCOMPARE(fit, 0);
            actual.append(canvas.FontHeight());
        }
    } else if (value == QLatin1String("scaled at 50")) {
        TRecordingCanvas canvas;
        page->PreviewMode = true;
        page->Zoom = 50;
        int fit = 0;
        page->SetScaledFont(canvas, 9, 2, 50, QStringLiteral("M"), fit);
        // The fit width is the sample's width on paper (10 pixels), at the zoom.
        actual = {double(canvas.FontHeight()), double(fit)};
    } else if (value.startsWith(QLatin1String("logo"))) {
        if (value.endsWith(QLatin1String("600x300"))) {
            // 3300 pixels at 300 dpi keep the paper 11 inches high.
            device->DpiY = 300;
            device->Height = 3300;
        }
        page->HeaderLogo = QImage(200, 100, QImage::Format_RGB32);
        page->PrintLogoHeader = true;
        // With the header's rules at zero thickness the logo gets the full header height, exactly
        // 50 pixels.
        page->PrintHeaderTopLine = false;
        page->HeaderTopLine = 0;
        page->HeaderBottomLine = 0;
        // DrawFirstHead cannot serve here: PrepareLayout works out HeaderHeight, so the forced
        // height has to go in after it and before ComputePageArea.
        page->PrepareLayout();
        page->HeaderHeight = 50.0 / device->DpiY;
        page->SetOutput(true);
        page->ComputePageArea();
        page->PageNumber = 0;
        page->StartPage();
        device->Drawing.Calls.clear();
        page->DrawPageHead();
        const QList<TCanvasCall> logos = CallsOf(device->Drawing.Calls, TCanvasCall::ckStretchDraw);
        QCOMPARE(logos.size(), 1);
        QCOMPARE(logos[0].Rect.Height(), 50);
        QCOMPARE(logos[0].ImageSize, QSize(200, 100));
        actual.append(logos[0].Rect.Width());
    } else if (value == QLatin1String("no frame")) {
        page->SetPrintFrame(false);
        const QList<TCanvasCall> calls = head();
        // The footer has a horizontal rule as well; the limit picks the header's.
        for (const TCanvasCall &call : calls)
            if (IsHorizontal(call) && call.Rect.Top < 1000)
                actual = {double(call.Rect.Left), double(call.Rect.Right)};
        actual << page->ContentLeft() << CallsOf(calls, TCanvasCall::ckRectangle).size();
    } else if (value == QLatin1String("no header")) {
        page->PrintHeader = false;
        head();
        actual = {page->FrameSpaceTop, page->HeaderHeight, double(page->PosY)};
    } else if (value == QLatin1String("column rules")) {
        page->HeaderRows = {THeaderRow{QStringLiteral("A|B|C")}};
        for (const TColumnWidth &widths : {TColumnWidth{1, 1, 1}, TColumnWidth{1, 1}}) {
            page->ColumnWidth = widths;
            int vertical = 0, horizontal = 0;
            for (const TCanvasCall &call : head()) {
                // Rules of the body run from the header to the footer.
                if (IsVertical(call) && call.Rect.Top == 539 && call.Rect.Bottom == 5907)
                    ++vertical;
                // The strict bounds leave out the rules of the header and the footer themselves,
                // which lie on 539 and 5907.
                if (IsHorizontal(call) && call.Rect.Top > 539 && call.Rect.Top < 5907)
                    ++horizontal;
            }
            actual << vertical << horizontal;
        }
    }
    QCOMPARE(actual, expected);
}

// DrawPageHead must put the canvas font back also when an exception leaves it halfway.
void tst_PrintFormatPageGraphic::headFailureRestoresFont()
{
    page->HeaderFooterTexts[1] = QStringLiteral("Lewy");
    page->PrepareLayout();
    page->SetOutput(true);
    page->ComputePageArea();
    page->StartPage();
    TCanvas &canvas = device->Drawing;
    // Set after StartPage, so that these are the values DrawPageHead finds when it begins.
    canvas.SetFontName(QStringLiteral("Before"));
    canvas.SetFontHeight(-7);
    // The canvas fails at a later text than its first, so the head has already drawn something
    // when the exception comes.
    device->Drawing.FailAtDrawText = 2;
    QVERIFY_THROWS_EXCEPTION(Exception, page->DrawPageHead());
    QCOMPARE(canvas.FontName(), QStringLiteral("Before"));
    QCOMPARE(canvas.FontHeight(), -7);
}

void tst_PrintFormatPageGraphic::drawRow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("table");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("xs");

    // The recording canvas: every character 10 pixels wide, lines 16 + 2 pixels. The
    // content starts at 603 and ends at 4797; in a table 60 pixels of gap stand inside.
    QTest::newRow("a|b outside a table: no gap")
        << "a|b" << false << QStringList{"a", "b"} << QList<int>{603, 613};
    // The first cell starts at 603 + 60 = 663. Its 10 pixels, the gap behind it and the gap before
    // the next cell lead to 793.
    QTest::newRow("a|b in a table: two gaps between")
        << "a|b" << true << QStringList{"a", "b"} << QList<int>{663, 793};
    // A leading tab is worth 150 pixels: 603 + 2 * 150 = 903.
    QTest::newRow("two tabs indent by 300")
        << "\t\tx" << false << QStringList{"x"} << QList<int>{903};
    // Aligned texts keep the one pixel that the markup drawing leaves after a piece.
    QTest::newRow("kind 5 ends at the row's right")
        << "a|\x10rr" << false << QStringList{"a", "rr"} << QList<int>{603, 4797 - 21};
    // The text takes 30 + 1 pixels, so it starts at (603 + 4797 - 31) / 2 = 2684, as if the first
    // cell were not there.
    QTest::newRow("kind 6 centred across the row")
        << "a|\x03mid" << false << QStringList{"a", "mid"}
        << QList<int>{603, (603 + 4797 - 31) / 2};
    QTest::newRow("empty row draws nothing") << "" << false << QStringList{} << QList<int>{};
    // The code is a control character in front of the text and must not show up in the drawn run.
    QTest::newRow("bold code, text kept") << "\x01"
                                             "gruby"
                                          << false << QStringList{"gruby"} << QList<int>{603};
}

void tst_PrintFormatPageGraphic::drawRow()
{
    QFETCH(QString, line);
    QFETCH(bool, table);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, xs);

    // The head sets up the page area and PosY. The header rows follow it, so they switch DrawRow
    // to table spacing without altering the head just drawn.
    DrawFirstHead();
    if (table)
        page->HeaderRows = {THeaderRow{QStringLiteral("A|B")}};
    device->Drawing.Calls.clear();
    const int before = page->PosY;
    page->DrawRow(line);
    // Holds for the empty row too: it draws nothing but still takes up a line of 16 + 2 pixels.
    QCOMPARE(page->PosY - before, 18);
    const QList<TCanvasCall> runs = CallsOf(device->Drawing.Calls, TCanvasCall::ckRun);
    QStringList drawn;
    QList<int> at;
    for (const TCanvasCall &run : runs) {
        drawn.append(run.Text);
        at.append(run.X);
        // One baseline: the row's bottom less the line height.
        QCOMPARE(run.Y, page->CurrentY() - 16);
    }
    QCOMPARE(drawn, texts);
    QCOMPARE(at, xs);
}

void tst_PrintFormatPageGraphic::shortensWherePaperDoes()
{
    // A cell running past the row's end is cut in the same place on paper and in the
    // preview at any zoom.
    const QString line = QStringLiteral("a|") + QString(500, u'x');
    DrawFirstHead();
    page->DrawRow(line);
    const QStringList paper = RunTexts(device->Drawing.Calls).filter(QStringLiteral("xxx"));
    QCOMPARE(paper.size(), 1);
    QVERIFY(paper[0].endsWith(QLatin1String("...")));
    // The cell starts at 613 and may use the end pixel too: 4185 / 10 = 418 characters, the three
    // dots included.
    QCOMPARE(paper[0].size(), (4797 - 613 + 1) / 10);

    page->SetPreviewWindow(&preview);
    // At 37 % a character of 10 pixels is 3.7 wide, so a cut measured in zoomed pixels could
    // differ from the one on paper.
    for (double zoom : {37.0, 100.0, 250.0}) {
        preview.ZoomValue = zoom;
        TRecordingCanvas canvas;
        preview.Painting = &canvas;
        // The page area is in zoomed pixels, so it is computed again once the zoom and the output
        // side are set.
        page->SetOutput(false);
        page->ComputePageArea();
        page->PageNumber = 0;
        page->StartPage();
        page->DrawRow(line);
        // Cleared before the comparison, because a failing QCOMPARE returns at once and the canvas
        // ends with this pass of the loop.
        preview.Painting = nullptr;
        QCOMPARE(RunTexts(canvas.Calls).filter(QStringLiteral("xxx")), paper);
    }
}

void tst_PrintFormatPageGraphic::keepWithNext_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("freshPage");
    QTest::addColumn<int>("newPages");

    // Three normal lines and the row itself: 72 pixels.
    QTest::newRow("fits") << 72 << false << 0;
    QTest::newRow("one pixel short") << 71 << false << 1;
    // A page that has had no row yet takes the row whatever its room.
    QTest::newRow("fresh page") << 71 << true << 0;
}

void tst_PrintFormatPageGraphic::keepWithNext()
{
    QFETCH(int, room);
    QFETCH(bool, freshPage);
    QFETCH(int, newPages);

    // DrawRow may ask the device for a new page, so a document is begun first.
    device->BeginDoc(QStringLiteral("keep"));
    DrawFirstHead();
    if (!freshPage)
        page->DrawRow(QStringLiteral("first"));
    // Moving PosY by the surplus leaves exactly room. After one row 5338 pixels remain, so for a
    // room of 72 it moves by 5266.
    page->PosY += page->RemainingHeight() - room;
    QCOMPARE(page->RemainingHeight(), room);
    const int pageBefore = page->PageNumber;
    // The code asks for three more lines to stay with the row. The literal is split because 3 is a
    // hexadecimal digit and would otherwise become part of the escape.
    page->DrawRow(QStringLiteral("\x07"
                                 "3keep"));
    QCOMPARE(device->NewPageCount(), newPages);
    QCOMPARE(page->PageNumber - pageBefore, newPages);
    if (newPages)
        QCOMPARE(page->PosY, 545 + 18); // below the new page's head
}

void tst_PrintFormatPageGraphic::pagination()
{
    // The body holds the head and ten rows: 480 pixels high.
    page->BottomMargin = 9.6;
    // The larger margin takes 8.6 inches, 5160 pixels, off the room of 5356. That leaves 196: ten
    // rows of 18 fit, and an eleventh would need 198.
    SetJob(25);
    // Item indices count from 0; 25 rows fill two pages and half of a third.
    QCOMPARE(page->PageStarts, (QList<int>{0, 10, 20}));
    QCOMPARE(page->PageCount, 3);
    QVERIFY(!page->Counting);
    QVERIFY(!page->PreviewMode);
    QCOMPARE(Job.DryRuns, 1);

    // A forced break counts like an automatic one.
    Job.BreakBefore = 5;
    // Changing the job does not start a count by itself, so it is asked for. Five rows stand
    // before the break and ten on the page after it, which gives 0, 5 and 15.
    page->CountPages();
    QCOMPARE(page->PageStarts, (QList<int>{0, 5, 15}));
}

void tst_PrintFormatPageGraphic::printedRange_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("breakBefore");
    QTest::addColumn<QStringList>("heads");

    // 100 rows at ten a page make ten pages. The total in the heads stays 10 although three sheets
    // are printed.
    const QStringList middle{"Strona 3 z 10", "Strona 4 z 10", "Strona 5 z 10"};
    QStringList all;
    for (int i = 1; i <= 10; ++i)
        all.append(QStringLiteral("Strona %1 z 10").arg(i));
    QTest::newRow("pages 3 to 5") << int(QPrinter::PageRange) << -1 << middle;
    // The forced break comes where page 3 begins anyway: no empty sheet before it.
    QTest::newRow("pages 3 to 5, break forced before page 3")
        << int(QPrinter::PageRange) << 20 << middle;
    QTest::newRow("all pages ignore from and to") << int(QPrinter::AllPages) << -1 << all;
}

void tst_PrintFormatPageGraphic::printedRange()
{
    QFETCH(int, range);
    QFETCH(int, breakBefore);
    QFETCH(QStringList, heads);

    page->BottomMargin = 9.6;
    page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    // Set before SetJob, so that the count already includes the forced break.
    Job.BreakBefore = breakBefore;
    SetJob(100);
    QCOMPARE(page->PageCount, 10);
    page->Printer()->setPrintRange(QPrinter::PrintRange(range));
    page->Printer()->setFromTo(3, 5);
    page->PrintGraphic();
    QCOMPARE(device->Events.first(), QStringLiteral("begin Sieć"));
    QCOMPARE(device->Events.last(), QStringLiteral("end"));
    // The first sheet comes with the start of the document, so the page changes are one fewer than
    // the sheets; one more would mean an empty sheet.
    QCOMPARE(device->NewPageCount(), heads.size() - 1);
    QCOMPARE(HeadsOf(device->Pages()), heads);
    // Each sheet carries the rows of its own page only.
    const QStringList firstSheet = RunTexts(device->Pages().first());
    QCOMPARE(firstSheet.filter(QStringLiteral("Pozycja ")).size(), 10);
    // Page 3 comes after two pages of ten rows and so starts with item 20.
    QVERIFY(firstSheet.contains(range == int(QPrinter::PageRange) ? QStringLiteral("Pozycja 20")
                                                                  : QStringLiteral("Pozycja 0")));
}

void tst_PrintFormatPageGraphic::sameBreaksAtEveryZoom()
{
    // The printer's own fonts and metrics (a PDF printer at 600 dpi on Letter), rows of
    // every size with lines kept together.
    page->SetPageDevice(nullptr);
    QPrinter &printer = *page->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(OutputDir() + QStringLiteral("/zoom.pdf"));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    page->SetPreviewWindow(&preview);
    // The codes go round every seven rows. Every eleventh row, from item 0 on, also gets the
    // keep-together code in front with a number from 0 to 3: item 33 gets 33 % 4 = 1.
    Job.Row = [](int I) {
        static const char *const codes[] = {"", "\x15", "\x16", "\x17", "\x18", "\x19", "\x01"};
        QString row = QString::fromLatin1(codes[I % 7]) + QStringLiteral("Wiersz %1|zażółć").arg(I);
        if (I % 11 == 0)
            row.prepend(QStringLiteral("\x07") + QString::number(I % 4));
        return row;
    };
    SetJob(400);
    // Serves as the reference for the loop below; more than five pages give enough breaks for a
    // shift to show.
    const QList<int> atHundred = page->PageStarts;
    QVERIFY(atHundred.size() > 5);
    // 50 counts from 10 to 500 %. A single row that moves to another page at one of the zooms
    // fails the test.
    for (int zoom = 10; zoom <= 500; zoom += 10) {
        preview.ZoomValue = zoom;
        page->CountPages();
        QVERIFY2(page->PageStarts == atHundred, qPrintable(QStringLiteral("zoom %1").arg(zoom)));
    }
}

void tst_PrintFormatPageGraphic::pageTooSmall()
{
    // Margins of 5.5 and 5.5 inches leave nothing of an 11-inch page.
    page->TopMargin = 5.5;
    page->BottomMargin = 5.5;
    Job.Items = 3;
    // The count runs inside SetPrintJob, so the failure comes from there. A try block is used
    // because the message is compared as well as the type.
    try {
        page->SetPrintJob(JobProc, {});
        QFAIL("counting a page without room succeeded");
    } catch (const EPrintPageError &e) {
        QCOMPARE(e.Message, QStringLiteral("Strona za mała: marginesy, nagłówek i stopka nie "
                                           "zostawiają miejsca na wiersz tekstu"));
    }
    // The exception leaves the count in the middle, and neither its flags nor a wait cursor may
    // stay behind. overrideCursor gives null when no override is in force.
    QVERIFY(!page->Counting);
    QVERIFY(!page->PreviewMode);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_PrintFormatPageGraphic::previewPage()
{
    page->BottomMargin = 9.6;
    page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    page->SetPreviewWindow(&preview);
    SetJob(25);
    page->AutoSubTitle = true;
    page->SubTitle = QStringLiteral("Podtytuł");

    preview.Page = 2;
    preview.ZoomValue = 50;
    TRecordingCanvas canvas;
    preview.Painting = &canvas;
    page->RenderPage();
    preview.Painting = nullptr;
    // Unlike a count, which ends with preview mode off in the tests above, rendering leaves it on.
    QVERIFY(page->PreviewMode);
    // Page 2 holds items 10 to 19; NextItem is the first one past the page.
    QCOMPARE(page->FirstItem, 10);
    QCOMPARE(page->NextItem, 20);
    // With AutoSubTitle on, rendering drops a subtitle that was set beforehand.
    QVERIFY(page->SubTitle.isEmpty());
    const QStringList texts = RunTexts(canvas.Calls);
    QCOMPARE(texts.filter(QStringLiteral("Strona")), QStringList{"Strona 2 z 3"});
    QCOMPARE(texts.filter(QStringLiteral("Pozycja")).size(), 10);
    QCOMPARE(texts.filter(QStringLiteral("Pozycja")).first(), QStringLiteral("Pozycja 10"));
    // Drawn at half the printer's coordinates.
    const QList<TCanvasCall> frames = CallsOf(canvas.Calls, TCanvasCall::ckRectangle);
    QCOMPARE(frames.size(), 1);
    // On paper the body ends at 6600 - 9.6 * 600 = 840; halving 600, 360, 4800 and 840 gives this
    // rectangle.
    QCOMPARE(frames[0].Rect, Rect(300, 180, 2400, 420));
    QCOMPARE(frames[0].PenWidth, 3);

    // The same page on a real canvas, kept for a reviewer's eyes.
    page->SetPageDevice(nullptr);
    // Text metrics now come from the PDF printer, so the job is set again further down to count
    // its pages with them.
    page->Printer()->setOutputFormat(QPrinter::PdfFormat);
    page->Printer()->setResolution(600);
    page->Printer()->setPageSize(QPageSize(QPageSize::Letter));
    page->BottomMargin = 1.0;
    page->HeaderFooterTexts[1] = QStringLiteral("#tytuł#");
    page->HeaderFooterTexts[7] = QStringLiteral("Obiekt: #obiekt#");
    page->HeaderFooterTexts[5] = QStringLiteral("#data#");
    page->ObjectName = QStringLiteral("Rozdzielnia R-1");
    page->DateText = QStringLiteral("2024-05-01");
    // Cells left-aligned in their columns, the last one right-aligned in its own.
    page->HeaderRows = {THeaderRow{QStringLiteral("\x1a\x01"
                                                  "Nazwa|\x1a\x01"
                                                  "Adres|\x11\x01"
                                                  "Opis")}};
    // Widths in inches, 5.5 in sum, inside the 7 inches between the margins.
    page->ColumnWidth = {1.5, 1.0, 3.0};
    Job.Row = [](int I) {
        return QStringLiteral("\x1aZabezpieczenie %1|\x1a%2|\x11opis U$<n$ %3 kV")
            .arg(I)
            .arg(I + 1)
            .arg(I * 7);
    };
    SetJob(60);
    preview.Page = 1;
    preview.ZoomValue = 20;
    // 20 % of the 5100 by 6600 printer pixels of the page.
    QImage image(1020, 1320, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved, and the canvas before the
        // painter it draws through.
        QPainter painter(&image);
        TPainterCanvas pageCanvas(&painter, true);
        preview.Painting = &pageCanvas;
        page->RenderPage();
        preview.Painting = nullptr;
    }
    QVERIFY(image.save(OutputDir() + QStringLiteral("/preview-page-1.png")));
    // The frame's left edge at 1 inch: 120 pixels at 20 % of 600 dpi.
    int left = 0;
    // Row 700 of 1320 lies in the body, so the first dark pixel from the left is the frame.
    // Without one, left ends at the image width and the check fails.
    while (left < image.width() && qGray(image.pixel(left, 700)) > 128)
        ++left;
    QVERIFY2(qAbs(left - 120) <= 1, qPrintable(QString::number(left)));
}

void tst_PrintFormatPageGraphic::previewOfTextJob()
{
    page->SetPreviewWindow(&preview);
    page->TypePrint = 1;
    SetJob(5);
    // TypePrint 1 takes the job as a single page without a dry run. The five rows checked below
    // show that JobProc still runs to the end of the job.
    QCOMPARE(page->PageCount, 1);
    QCOMPARE(Job.DryRuns, 0);
    TRecordingCanvas canvas;
    preview.Painting = &canvas;
    page->RenderPage();
    preview.Painting = nullptr;
    // Rendering must not leave the type changed. The cast gives QCOMPARE two values of the same
    // type.
    QCOMPARE(page->TypePrint, std::uint8_t(1));
    QCOMPARE(RunTexts(canvas.Calls).filter(QStringLiteral("Pozycja")).size(), 5);
    QVERIFY(RunTexts(canvas.Calls).contains(QStringLiteral("1")));
}

void tst_PrintFormatPageGraphic::recountBeforePrinting_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("dryRuns");

    // The second column is how often PrintGraphic runs the job just to count: not at all while
    // paper, resolution and kind of range are those of the last count.
    QTest::newRow("nothing changed") << "" << 0;
    QTest::newRow("paper") << "paper" << 1;
    QTest::newRow("resolution") << "resolution" << 1;
    QTest::newRow("range kind") << "range" << 1;
}

void tst_PrintFormatPageGraphic::recountBeforePrinting()
{
    QFETCH(QString, change);
    QFETCH(int, dryRuns);

    page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    page->BottomMargin = 9.6;
    SetJob(25);
    QCOMPARE(page->PageCount, 3);
    // Drops the dry run made by SetJob, so what is counted from here on belongs to PrintGraphic.
    Job.DryRuns = 0;
    if (change == QLatin1String("paper")) {
        // 416 more pixels of height raise the room from 196 to 612, enough for 34 rows, so the 25
        // items go on one page and its head must read 1 of 1.
        device->Height = 7016; // A4 instead of Letter
    } else if (change == QLatin1String("resolution")) {
        // Width and height go down with the resolution, which keeps the paper at 8.5 by 11 inches.
        device->DpiX = device->DpiY = 300;
        device->Width = 2550;
        device->Height = 3300;
    } else if (change == QLatin1String("range")) {
        page->Printer()->setPrintRange(QPrinter::PageRange);
        // 99 lies past the last page; as many sheets come out as the job has pages.
        page->Printer()->setFromTo(1, 99);
    }
    page->PrintGraphic();
    QCOMPARE(Job.DryRuns, dryRuns);
    // The page count printed is the count of the layout printed.
    const QString last = QStringLiteral("Strona %1 z %1").arg(page->PageCount);
    QCOMPARE(HeadsOf(device->Pages()).last(), last);
    QCOMPARE(device->Pages().size(), page->PageCount);
}

void tst_PrintFormatPageGraphic::failedPrintAborts()
{
    // On the fake device: the document is aborted and the failure reaches the caller.
    SetJob(25);
    // Set after SetJob, whose dry run would otherwise throw at item 12 already.
    Job.FailAt = 12;
    QVERIFY_THROWS_EXCEPTION(Exception, page->PrintGraphic());
    // The 25 rows fit on the first page, so no page change stands between begin and abort.
    QCOMPARE(device->Events, (QStringList{"begin Sieć", "abort"}));
    QVERIFY(!device->Printing());

    // On a PDF printer: nothing reaches the file, an older one stays as it was.
    page->SetPageDevice(nullptr);
    QPrinter &printer = *page->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString file = OutputDir() + QStringLiteral("/aborted.pdf");
    printer.setOutputFileName(file);
    QFile old(file);
    // Known content at the output path makes it visible if the failed print truncates or
    // overwrites the file.
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old");
    old.close();
    // The count on the new printer has to succeed first. With FailAt still set, the exception
    // could come from a recount, before any document is begun, and the abort would go untested.
    Job.FailAt = -1;
    page->CountPages();
    Job.FailAt = 12;
    QVERIFY_THROWS_EXCEPTION(Exception, page->PrintGraphic());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    // The printer must not stay in the middle of a document after the failure.
    QVERIFY(!page->PageDevice().Printing());
}

void tst_PrintFormatPageGraphic::pdfOutput()
{
    page->SetPageDevice(nullptr);
    QPrinter &printer = *page->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString file = OutputDir() + QStringLiteral("/job-10-pages.pdf");
    QFile::remove(file);
    printer.setOutputFileName(file);
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setPageOrientation(QPageLayout::Portrait);
    page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    // Breaks before items 5, 10 and so on up to 45 make ten pages of five rows, so the page count
    // does not hang on the line heights of the installed fonts.
    Job.BreakEvery = 5;
    SetJob(50);
    QCOMPARE(page->PageCount, 10);
    page->PrintGraphic();

    const QString info = RunTool(QStringLiteral("pdfinfo"), {file});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+10\\n"))),
             qPrintable(info));
    // 8.5 * 72 = 612 and 11 * 72 = 792.
    QVERIFY2(info.contains(QStringLiteral("612 x 792 pts (letter)")), qPrintable(info));

    // The options -f and -l name the first and last page, so page 3 alone is read; the final dash
    // sends the text to standard output.
    const QString third =
        RunTool(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), QStringLiteral("-f"), QStringLiteral("3"),
                 QStringLiteral("-l"), QStringLiteral("3"), file, QStringLiteral("-")});
    QVERIFY2(third.contains(QStringLiteral("Strona 3 z 10")), qPrintable(third));
    QVERIFY2(third.contains(QStringLiteral("Druk: ")), qPrintable(third));

    // The stamp's top-left at (600, 6025) printer pixels: (72, 723) points.
    const QString boxes =
        RunTool(QStringLiteral("pdftotext"),
                {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                 QStringLiteral("-l"), QStringLiteral("1"), file, QStringLiteral("-")});
    // pdftotext gives word boxes in points from the top left corner of the page, so a printer
    // position at 600 dpi is multiplied by 72 / 600: 6025 * 0.12 = 723.
    const QRegularExpressionMatch stamp =
        QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>Druk:"))
            .match(boxes);
    QVERIFY2(stamp.hasMatch(), qPrintable(boxes.left(2000)));
    QVERIFY2(qAbs(stamp.captured(1).toDouble() - 72) <= 1.5, qPrintable(stamp.captured(0)));
    QVERIFY2(qAbs(stamp.captured(2).toDouble() - 723) <= 2.5, qPrintable(stamp.captured(0)));

    // The frame at 100 pixels per inch: left edge at 1 inch, top at 0.6 inch.
    const QString prefix = OutputDir() + QStringLiteral("/job-page");
    // With -singlefile the page number stays out of the file name, so the image is the prefix plus
    // .png.
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"),
             QStringLiteral("-png"), file, prefix});
    const QImage image(prefix + QStringLiteral(".png"));
    QCOMPARE(image.size(), QSize(850, 1100));
    int left = 0;
    // Row 500 meets the frame's left side and, below, column 300 meets its top side, both away
    // from the corner. Each loop stops at the first pixel no brighter than the middle grey of 128.
    while (left < image.width() && qGray(image.pixel(left, 500)) > 128)
        ++left;
    int top = 0;
    while (top < image.height() && qGray(image.pixel(300, top)) > 128)
        ++top;
    QVERIFY2(qAbs(left - 100) <= 1, qPrintable(QString::number(left)));
    QVERIFY2(qAbs(top - 60) <= 1, qPrintable(QString::number(top)));
}

void tst_PrintFormatPageGraphic::cupsRange()
{
    // The default queue of the tests' print server files each job as it arrives.
    page->SetPageDevice(nullptr);
    QPrinter &printer = *page->Printer();
    // PDF tests leave a file name on this printer; it is cleared so that the output goes to the
    // queue.
    printer.setOutputFileName(QString());
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(QStringLiteral("orvix_raw"));
    // Stops the test here, and not at the wait further down, if the printer did not take the
    // queue.
    QCOMPARE(printer.printerName(), QStringLiteral("orvix_raw"));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    // The captured job is looked up by this title.
    page->Title = QStringLiteral("Zakres 3-5");
    Job.BreakEvery = 5;
    SetJob(50);
    QCOMPARE(page->PageCount, 10);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(3, 5);
    // Taken before printing, so that a job of the same title from an earlier run is not mistaken
    // for this one.
    const int last = LastServerJobId();
    page->PrintGraphic();
    const std::optional<TCapturedJob> job = WaitForCapturedJob(page->Title, last);
    QVERIFY(job);
    QVERIFY(job->Data.startsWith("%PDF"));
    const QString file = OutputDir() + QStringLiteral("/cups-range.pdf");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(job->Data);
    // Closed before the tools read the file, so that no bytes are still in the buffer.
    out.close();
    QVERIFY(RunTool(QStringLiteral("pdfinfo"), {file})
                .contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))));
    // Sheet 1 carries page 3, hence the offset of 2, while the total in the head stays 10.
    for (int sheet = 1; sheet <= 3; ++sheet) {
        const QString text =
            RunTool(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(sheet),
                     QStringLiteral("-l"), QString::number(sheet), file, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("Strona %1 z 10").arg(sheet + 2)), qPrintable(text));
    }
}

void tst_PrintFormatPageGraphic::chosenPages_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QList<int>>("pages");
    // A range as text and the pages it stands for in a job of six; the open range 4- runs to the
    // last page.
    const std::pair<const char *, QList<int>> cases[] = {
        {"2-3", {2, 3}}, {"5", {5}}, {"1-2,5", {1, 2, 5}}, {"1,3", {1, 3}}, {"4-", {4, 5, 6}}};
    // Two outputs by five ranges give ten rows, named after both.
    for (const char *output : {"queue", "pdf"})
        for (const auto &[range, pages] : cases)
            QTest::addRow("%s, %s", output, range) << QString(output) << QString(range) << pages;
}

void tst_PrintFormatPageGraphic::chosenPages()
{
    // A six-page job through the print dialog; the heads of the sheets name the pages.
    QFETCH(QString, output);
    QFETCH(QString, range);
    QFETCH(QList<int>, pages);
    page->SetPageDevice(nullptr);
    QPrinter &printer = *page->Printer();
    const QString file = OutputDir() + QStringLiteral("/chosen-pages.pdf");
    QFile::remove(file);
    if (output == "queue") {
        printer.setOutputFileName(QString());
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setPrinterName(QStringLiteral("orvix_raw"));
    } else {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
    }
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    // Holds the range and the output, so the job of another data row is not picked up from the
    // queue.
    page->Title = QStringLiteral("Strony %1 (%2)").arg(range, output);
    Job.BreakEvery = 5;
    // 30 rows with a break before every fifth make six pages.
    SetJob(30);
    QCOMPARE(page->PageCount, 6);
    // Stands in for the user at the dialog and runs inside page->Print() below. It captures local
    // variables by reference, so it must be gone before they are.
    PrintEngineDialogs().ExecPrintDialog = [&](QPrintDialog &Dialog) {
        QPrinter *chosen = Dialog.printer();
        if (output == "queue") {
            // What the dialog hands the print server for a list of pages.
            chosen->setPrintRange(QPrinter::AllPages);
            // The range kind says all pages and the list goes along as an option, so the printer's
            // own range does not show which pages are wanted.
            chosen->printEngine()->setProperty(QPrintEngine::PrintEnginePropertyKey(0xfe00),
                                               QStringList{"page-ranges", range});
        } else {
            // A file has no server: the dialog gives the printer the pages itself.
            QPageRanges list;
            // Filled from the expected pages one at a time: 4- becomes 4, 5 and 6, so no open
            // range reaches the printer.
            for (int p : pages)
                list.addPage(p);
            chosen->setPrintRange(QPrinter::PageRange);
            chosen->setPageRanges(list);
        }
        return int(QDialog::Accepted);
    };
    // A failing check returns early; the guard clears the hook in that case too.
    const auto restore = qScopeGuard([] { PrintEngineDialogs().ExecPrintDialog = {}; });
    const int last = LastServerJobId();
    QVERIFY(page->Print());
    if (output == "queue") {
        const std::optional<TCapturedJob> job = WaitForCapturedJob(page->Title, last);
        QVERIFY(job);
        QVERIFY(job->Data.startsWith("%PDF"));
        QFile out(file);
        // The file closes at the end of this block, before pdfinfo opens it.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(job->Data);
    }
    const QString info = RunTool(QStringLiteral("pdfinfo"), {file});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages.size()))),
             qPrintable(info));
    // Sheets count from 1 and the list from 0. With 1-2,5 the third sheet must name page 5.
    for (int sheet = 1; sheet <= pages.size(); ++sheet) {
        const QString text =
            RunTool(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(sheet),
                     QStringLiteral("-l"), QString::number(sheet), file, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("Strona %1 z 6").arg(pages[sheet - 1])),
                 qPrintable(text));
    }
}

void tst_PrintFormatPageGraphic::headerTextRule_data()
{
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("sub");
    QTest::newRow("symbol markup") << QStringLiteral("Kąt $~j$ i $~w$ fazy") << QString();
    // Forty blanks leave no ink but still have a width, and that width has to count for the rule.
    QTest::newRow("second row of blanks") << QStringLiteral("Sieć") << QString(40, u' ');
}

void tst_PrintFormatPageGraphic::headerTextRule()
{
    // The rule beside the left header column stands at the canvas width of its two texts,
    // each in its own font, markup and blanks as they are, one tenth of an inch further.
    QFETCH(QString, main);
    QFETCH(QString, sub);
    const QString file = PrintToPdf(QStringLiteral("header-rule.pdf"));
    page->NumberPagePosition = 0;
    page->PrintHeaderVertLine = true;
    page->PrintHeaderLeftTextVertLine = true;
    page->HeaderFooterTexts[1] = main;
    page->HeaderFooterTexts[7] = sub;
    SetJob(3);
    page->PrintGraphic();

    // Widths come from the device that printed the page, so they are in the same 600 dpi pixels as
    // the expected position.
    TCanvas &canvas = page->PageDevice().MeasureCanvas();
    // Name, style and height are set before the measurement because the width depends on all
    // three.
    const auto width = [&](const TFont &Font, const QString &Text) {
        canvas.SetFontName(Font.Name());
        canvas.SetFontStyle(Font.Style());
        canvas.SetFontHeight(page->PointsToDeviceHeight(Font.Size()));
        return canvas.TextWidth(Text);
    };
    const int W = std::max(width(page->HeaderLeftFont, main), width(page->SubHeaderLeftFont, sub)) +
                  page->XToPx(0.1);

    // The column starts where its first word does.
    const QString boxes =
        RunTool(QStringLiteral("pdftotext"),
                {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                 QStringLiteral("-l"), QStringLiteral("1"), file, QStringLiteral("-")});
    // The text up to the first blank, Kąt or Sieć. It is escaped below because it goes into a
    // pattern.
    const QString first = main.section(u' ', 0, 0);
    const QRegularExpressionMatch word =
        QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
                                          "xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">%1<")
                               .arg(QRegularExpression::escape(first)))
            .match(boxes);
    QVERIFY2(word.hasMatch(), qPrintable(boxes.left(3000)));
    // Turns points into printer pixels. The column should start at 600 + 6 + 60 = 666, and the
    // limit of 12 pixels is 0.02 inch.
    const double left = word.captured(1).toDouble() * 600 / 72;
    // With the frame: the frame line and the gap inside the left margin.
    QVERIFY2(qAbs(left - (600 + page->YToPx(page->FrameLine) + page->XToPx(0.1))) <= 12,
             qPrintable(word.captured(0)));
    // Starts from the settings and not from the measured word, so the blank edge of the first
    // letter does not enter into it.
    const double expected =
        page->XToPx(page->LeftMargin) + page->YToPx(page->FrameLine) + page->XToPx(0.1) + W;

    // The rule, found on the page drawn at 150 pixels per inch right of the words, through
    // the middle of the header row.
    const QString prefix = OutputDir() + QStringLiteral("/header-rule");
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"),
             QStringLiteral("-png"), file, prefix});
    const QImage image(prefix + QStringLiteral(".png"));
    QVERIFY(!image.isNull());
    // Half way between the word's top and bottom, turned from points into image pixels by 150 /
    // 72.
    const int y =
        qRound((word.captured(2).toDouble() + word.captured(4).toDouble()) / 2 * 150 / 72);
    // Past the last word drawn on the row: the first dark column.
    double end = word.captured(3).toDouble();
    static const QRegularExpression words(
        QStringLiteral("<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\""));
    // Words whose top lies within 2 points of the first word's are on the same row. The search for
    // the rule begins behind the farthest of them, so that no letter is taken for it.
    for (auto it = words.globalMatch(boxes); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (qAbs(m.captured(1).toDouble() - word.captured(2).toDouble()) < 2)
            end = std::max(end, m.captured(2).toDouble());
    }
    int rule = -1;
    // Begins two pixels clear of the text and stays in the left half of the page; rule remains -1
    // if nothing dark is met.
    for (int x = qCeil(end * 150 / 72) + 2; x < image.width() / 2 && rule < 0; ++x)
        if (qGray(image.pixel(x, y)) < 128)
            rule = x;
    QVERIFY2(rule > 0, qPrintable(QString::number(y)));
    // The rule's pen is centred on its position.
    const double found = (rule + 0.5) * 4 + page->YToPx(page->HeaderVertLine) / 2.0;
    // One image pixel is four printer pixels. The scan stops at the left side of the pen, so half
    // the pen's width was added to reach its middle; the limit of 10 is two and a half image
    // pixels.
    QVERIFY2(qAbs(found - expected) <= 10,
             qPrintable(QStringLiteral("rule at %1, expected %2").arg(found).arg(expected)));
}

void tst_PrintFormatPageGraphic::headerTextsNeverOverlap_data()
{
    // The three first-row texts, then the three second-row ones; "cut" whether some text
    // must be shortened to keep clear of the others.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("cut");
    // The parts between dollar signs are markup, so shortening this text has to cope with symbols
    // as well as plain letters.
    const QString longText = QStringLiteral("Zażółć gęślą jaźń, kąt $~j$ fazy i $~W$ ");
    QTest::newRow("short texts in their places")
        << QStringList{"#tytuł#", "Zażółć $~W$", "Prawa", "", "", ""} << false;
    QTest::newRow("centre text over the title")
        << QStringList{"#tytuł# – ustawienia komunikacji sieci rozdzielni",
                       longText.repeated(2),
                       "",
                       "",
                       "",
                       ""}
        << true;
    QTest::newRow("all three long, with markup")
        << QStringList{longText.repeated(3), longText.repeated(3), longText.repeated(3), "", "", ""}
        << true;
    // The first row is short here; the second-row texts of twelve repeats are what has to be cut.
    QTest::newRow("long second rows")
        << QStringList{"#tytuł#", "Środek",
                       "P",       QStringLiteral("Obiekt: ").repeated(12),
                       "",        QStringLiteral("I$<n$ = 5 A ").repeated(12)}
        << true;
}

void tst_PrintFormatPageGraphic::headerTextsNeverOverlap()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, cut);
    const QString file = PrintToPdf(QStringLiteral("header-texts.pdf"));
    page->Title = QStringLiteral("Ustawienia");
    // Indices in HeaderFooterTexts: 1 to 3 are the first row and 7 to 9 the second, in the order
    // of the texts column.
    const int places[6] = {1, 2, 3, 7, 8, 9};
    for (int i = 0; i < 6; ++i)
        page->HeaderFooterTexts[places[i]] = texts[i];
    SetJob(3);
    page->PrintGraphic();

    // Every word of the header as the paper shows it.
    const QString boxes =
        RunTool(QStringLiteral("pdftotext"),
                {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                 QStringLiteral("-l"), QStringLiteral("1"), file, QStringLiteral("-")});
    // The header's end in points, with 2 to spare. HeaderHeight is read after printing, when the
    // layout has worked it out.
    const double headerBottom = (page->TopMargin + page->HeaderHeight) * 72 + 2;
    struct TWord {
        QRectF Box;
        QString Text;
    };
    QList<TWord> words;
    // Captures left, top, right and bottom of the box and then the word.
    static const QRegularExpression wordPattern(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"([0-9.]+)\">([^<]*)</word>"));
    for (auto it = wordPattern.globalMatch(boxes); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QRectF box(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                         QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
        // The rows of the job lie lower on the page and drop out here.
        if (box.bottom() <= headerBottom)
            words.append({box, m.captured(5)});
    }
    // Guards the overlap check, which would pass on an empty list.
    QVERIFY2(words.size() >= 3, qPrintable(boxes.left(3000)));
    // No two words lie over each other: a hair of the glyphs' sides aside, and the room above
    // and below the letters, by which the two rows of one column touch.
    const auto core = [](const QRectF &Box) {
        // A box 10 points high keeps its middle 6 points, and 0.3 points go at each side.
        const double v = Box.height() * 0.2;
        return Box.adjusted(0.3, v, -0.3, -v);
    };
    // The inner index starts behind the outer one, so a pair is tested once and no word is tested
    // against itself.
    for (qsizetype i = 0; i < words.size(); ++i)
        for (qsizetype j = i + 1; j < words.size(); ++j) {
            // Boxes that merely touch have an empty intersection and pass.
            const QRectF both = core(words[i].Box).intersected(core(words[j].Box));
            QVERIFY2(
                both.isEmpty(),
                qPrintable(QStringLiteral("\"%1\" over \"%2\"").arg(words[i].Text, words[j].Text)));
        }
    // Each text shows at least its start; what did not fit ends with an ellipsis.
    QString shown;
    for (const TWord &word : words)
        shown += word.Text + u' ';
    QCOMPARE(shown.contains(QStringLiteral("...")), cut);
    for (const QString &text : texts) {
        // The first word as it is drawn: the title mark stands for the title, and the word ends
        // where markup begins, so I$<n$ leaves I.
        QString start = text.section(u' ', 0, 0);
        if (start == QStringLiteral("#tytuł#"))
            start = page->Title;
        if (start.contains(u'$'))
            start = start.section(u'$', 0, 0);
        // An empty place has nothing to show. Four letters are enough, as a long word may be cut
        // further on.
        if (!start.isEmpty())
            QVERIFY2(shown.contains(start.left(4)),
                     qPrintable(start + QStringLiteral(" in ") + shown));
    }
    if (!cut) {
        // The markup $~W$ comes out as the sign Ω.
        QVERIFY2(shown.contains(QStringLiteral("Zażółć Ω")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Prawa")), qPrintable(shown));
    }

    // The preview, at any zoom, shows what the paper does: the same characters.
    const auto letters = [](QString Text) {
        Text.remove(u' ');
        std::sort(Text.begin(), Text.end());
        return Text;
    };
    QString paper;
    for (const TWord &word : words)
        paper += word.Text;
    page->SetPreviewWindow(&preview);
    for (double zoom : {100.0, 50.0, 37.0}) {
        preview.Page = 1;
        preview.ZoomValue = zoom;
        TRecordingCanvas canvas;
        preview.Painting = &canvas;
        page->RenderPage();
        preview.Painting = nullptr;
        // The header's end in zoomed pixels; its margin part of 0.6 inch is 360 pixels at 100 %
        // and 180 at 50 %.
        const int bottom = qRound((page->TopMargin + page->HeaderHeight) * 600 * zoom / 100);
        QString drawn;
        // A run counts if it starts above the header's end; the rows of the job are also left out
        // by their text.
        for (const TCanvasCall &call : CallsOf(canvas.Calls, TCanvasCall::ckRun))
            if (call.Y < bottom && !call.Text.startsWith(QStringLiteral("Pozycja")))
                drawn += call.Text;
        QVERIFY2(letters(drawn) == letters(paper),
                 qPrintable(QStringLiteral("at %1 %: %2 against %3").arg(zoom).arg(drawn, paper)));
    }
}

// The code behind Q_OBJECT is written by Qt's moc. As the class stands in a source file, that
// output is included below, after the class.
QTEST_MAIN(tst_PrintFormatPageGraphic)
#include "tst_PrintFormatPageGraphic.moc"
