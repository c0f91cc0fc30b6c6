#pragma once
// The print engine: one object per process that holds the page format the user edits (kept
// from one run to the next in the registry or the program's ini file), the texts that fill
// the macros of a print job, the row layout settings and the state of the running job.
//
// A print job is a page procedure with its arguments. The engine runs the procedure once
// for every output (page count, preview page, printer, plain text job, text file); the
// procedure writes through BeginPages, WriteLine and NewPage, which do what the current
// output kind asks.
//
//   TPrintFormatPage *page = GetPrintFormatPage();   // raises EAbort without a printer
//   page->Title = QStringLiteral("Lista urządzeń");
//   page->SetPrintJob(PrintDeviceList, {TParamValue(tree)});
//   page->Print();
//
// Everything runs on the GUI thread. Every error of the engine, the silent EAbort included,
// goes to the caller, which is the action that started the print: no exception may leave a
// Qt event handler, so that action catches it (showing nothing for EAbort).

#include "canvas/PageDevice.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

#include <QAbstractPrintDialog>
#include <QChar>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QFileDialog;
class QPrintDialog;
class QPrinter;

// A page too small for its head and one line of text.
ORVIX_EXCEPTION_CLASS(EPrintPageError, Exception)

// What the engine asks of the preview window: the page it shows (from 1), its zoom in per
// cent and the canvas of its page: the painter's while the page paints, at any other time
// one that measures as the printer does and draws nothing (MeasureCanvas of the engine's
// page device).
class IPrintPreview {
public:
    virtual ~IPrintPreview() = default;
    virtual int CurrentPage() const = 0;
    virtual double Zoom() const = 0;
    virtual TCanvas &GetPageCanvas() = 0;
};

// One cell of the row being drawn, as its control codes set it up.
struct TColumnProperty {
    // The characters the cell text shows.
    int TextLength = 0;
    // 0 as wide as its text, 1 right, 2 centred, 3 indented, 4 left in its column, 5 right
    // at the row's end, 6 centred across the row.
    std::uint8_t Kind = 0;
    TFontStyles Style;
    std::uint8_t SizeIndex = 2;
    int TabCount = 0;
    // The column's width in printer pixels, -1 without one.
    int Width = -1;
    bool Visible = true;
};

// The colour of a new font: the window-text system colour as the stored formats number the
// system colours (high byte 0xFF, palette index in the low byte).
inline constexpr TColor PrintFontWindowText = TColor(0xFF000008);

// The header and footer texts by index 1 to 12 (0 is not used): 1 to 3 header left, centre
// and right first row, 4 to 6 the same of the footer, 7 to 12 the second rows in that order.
using TTableHeaderFooterText = std::array<QString, 13>;

using TColumnWidth = QList<double>;
using TColumnWidthInChar = QList<int>;
using TColumnVisible = QList<bool>;

// One row of the column header block. ExtraBytes is by how much the row's stored text is
// longer than what it shows; rows are Unicode text, so it is 0 unless a caller says
// otherwise.
struct THeaderRow {
    QString Text;
    int ExtraBytes = 0;
};
using THeaderRows = QList<THeaderRow>;

// The page body inside the margins, in printer pixels.
struct TPageArea {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

enum TParamType { vtInteger, vtBoolean, vtChar, vtExtended, vtString, vtObject };

// One argument of a page procedure. An object argument is held through a guarded pointer:
// the job learns when the object is gone instead of handing the procedure a freed one.
struct TParamValue {
    TParamValue(int Value) : VType(vtInteger), VInteger(Value) {}
    TParamValue(bool Value) : VType(vtBoolean), VBoolean(Value) {}
    TParamValue(QChar Value) : VType(vtChar), VChar(Value) {}
    TParamValue(double Value) : VType(vtExtended), VExtended(Value) {}
    TParamValue(const QString &Value) : VType(vtString), VString(Value) {}
    TParamValue(const char *Value) : VType(vtString), VString(QString::fromUtf8(Value)) {}
    TParamValue(QObject *Value) : VType(vtObject), VObject(Value), ObjectGiven(Value != nullptr) {}
    TParamValue(std::nullptr_t) : VType(vtObject) {}

    // An object argument that was given and has been destroyed since.
    bool Lost() const { return VType == vtObject && ObjectGiven && VObject.isNull(); }

    TParamType VType;
    int VInteger = 0;
    bool VBoolean = false;
    QChar VChar;
    double VExtended = 0;
    QString VString;
    QPointer<QObject> VObject;
    bool ObjectGiven = false;
};
using TParamPrintJob = QList<TParamValue>;

using TPageProc = void (*)(const TParamPrintJob &Args);

class TPrintFormatPage {
public:
    TPrintFormatPage();
    ~TPrintFormatPage();
    TPrintFormatPage(const TPrintFormatPage &) = delete;
    TPrintFormatPage &operator=(const TPrintFormatPage &) = delete;

    // Stored format (lengths in inches).
    double TopMargin = 0.6;
    double BottomMargin = 1.0;
    // The printer's own vertical offset: moves the printed body down on paper.
    double AdjustTopMargin = 0.0;
    double LeftMargin = 1.0;
    double RightMargin = 0.5;
    // 0 graphic printing, 1 plain text job, 2 text file (only while a text export runs).
    std::uint8_t TypePrint = 0;
    bool BlackAndWhite = false;
    // The line-width choice 0 to 5 of the format dialog and the preview.
    std::uint8_t LineWidth = 0;
    TFont NumberPageFont;
    QString NumberPageText;
    // 0 none; 1, 2, 3 header left, centre, right; 4, 5, 6 footer left, centre, right.
    std::uint8_t NumberPagePosition = 3;
    TFont TextFont;
    TFont GraphicTextFont;
    TTableHeaderFooterText HeaderFooterTexts;
    TFont HeaderLeftFont, HeaderCenterFont, HeaderRightFont;
    TFont SubHeaderLeftFont, SubHeaderCenterFont, SubHeaderRightFont;
    TFont FooterLeftFont, FooterCenterFont, FooterRightFont;
    TFont SubFooterLeftFont, SubFooterCenterFont, SubFooterRightFont;
    bool PrintFrame() const { return FPrintFrame; }
    // Without a frame there is nothing to keep a gap from: false also clears the four frame
    // spacings.
    void SetPrintFrame(bool Value);
    double FrameLine = 0.01;
    double FrameInsideLine = 0.005;
    bool PrintHeader = true;
    bool PrintLogoHeader = false;
    bool PrintHeaderTopLine = false;
    double HeaderTopLine = 0.01;
    bool PrintHeaderBottomLine = true;
    double HeaderBottomLine = 0.01;
    bool PrintHeaderVertLine = true;
    double HeaderVertLine = 0.01;
    bool PrintHeaderLeftTextVertLine = false;
    bool PrintHeaderRightTextVertLine = false;
    bool PrintFooter = true;
    bool PrintLogoFooter = false;
    bool PrintFooterTopLine = true;
    double FooterTopLine = 0.01;
    bool PrintFooterVertLine = true;
    double FooterVertLine = 0.01;
    bool PrintFooterLeftTextVertLine = false;
    bool PrintFooterRightTextVertLine = false;

    // The font of header or footer text Index (1 to 12); nullptr for any other index.
    TFont *HeaderFooterFont(int Index);

    // Job texts, each the value of one macro. Title is also the job's title and the first
    // line of text output, SubTitle the second line of a text file.
    QString DateText, Producer, SerialNumber, ObjectName, Title, SubTitle;

    QImage HeaderLogo, FooterLogo;
    // Not empty: the format is stored in the registry below this key; empty: in the ini file.
    QString RegistryKey;
    // The default and last used file of the text export.
    QString ReportFileName;

    // Row layout.
    double CellPadding = 0.1;
    double TabStep = 0.25;
    int TabWidth = 2;
    QChar SeparatorChar = u'|';
    QString TextSeparator = QStringLiteral("|");
    int SeparatorSpaces = 1;
    THeaderRows HeaderRows;
    TColumnWidth ColumnWidth;
    TColumnWidthInChar ColumnWidthInChar;
    TColumnWidthInChar ColumnOrder;
    TColumnVisible ColumnVisible;

    // Page geometry.
    double FrameSpaceLeft = 0, FrameSpaceTop = 0, FrameSpaceRight = 0, FrameSpaceBottom = 0;
    bool AutoSubTitle = false;
    // Whether the page procedure has measured its columns for the current job; a new job
    // clears it.
    bool ColumnWidthsKnown = false;
    double HeaderHeight = 0, FooterHeight = 0;
    TPageArea PageArea;
    // The current vertical position, printer pixels.
    int PosY = 0;
    // The header and footer texts with their macros replaced, as the page head draws them.
    TTableHeaderFooterText ExpandedTexts;

    // Job state.
    TPageProc PageProc = nullptr;
    TParamPrintJob JobArgs;
    int PageNumber = 0;
    int PageCount = 0;
    bool Counting = false;
    // The item index at which each counted page starts.
    QList<int> PageStarts;
    int FirstItem = 0;
    int NextItem = 0;
    bool PreviewMode = false;
    double Zoom = 100;
    // The canvas drawn on: the printer's or the preview page's (SetOutput).
    TCanvas *Canvas = nullptr;

    // The one printer of the engine: the current printer, high resolution, full page.
    QPrinter *Printer() const { return FPrinter.get(); }

    // Brings back the frame, rule, page-number and row-layout defaults; margins, fonts,
    // texts, output kind, colour mode, line width, logos and RegistryKey stay.
    void ResetDefaults();
    // From the registry when RegistryKey is set, else from the ini file; SaveFormat writes
    // to the same place.
    void LoadFormat();
    void SaveFormat();

    // HeaderFooterTexts[Index] with its macros replaced; empty for an empty text.
    QString ExpandMacros(int Index) const;
    // The macro of Index 0 to 7 ("#data#" ... "#maxstr#"); empty for any other index.
    static QString MacroName(int Index);
    // "#strona#" for 0, "#maxstr#" for 1.
    static QString PageMacroName(int Index);
    QString PageNumberText(const QString &Page, const QString &Count) const;
    // "Druk: <product> v. <version>, <producer>".
    QString FooterPrintText() const;
    // Which text a stored one leaves in force: a stored text that begins and ends with "#"
    // must be one of the macros (in any case), else Current stays.
    static QString DecodeStoredText(const QString &Stored, const QString &Current);

    // Print jobs.
    // Takes the procedure and a copy of its arguments, then counts the pages.
    void SetPrintJob(TPageProc Proc, const TParamPrintJob &Args);
    // True while a job is set whose object arguments all still exist; a job that lost one
    // is dropped here, so that nothing runs it any more.
    bool HasPrintJob();
    void CountPages();
    void StartPage();
    void SetNextItem(int Index) { NextItem = Index; }
    // Shows the print dialog and prints; false when the user cancelled or there is no job.
    bool Print();
    void PrintToSpooler();
    // Asks for a file and writes the job there as text; nothing when the user cancels.
    void ExportToFile();
    // Shows the job in the preview window (made on first need); Refresh redraws the page it
    // shows, within the recounted pages.
    void Preview(bool Refresh);
    void WriteTextFile();
    void SetPreviewMode(bool Value) { PreviewMode = Value; }
    // The print dialog's options as bits: 2 page numbers allowed, 4 selection allowed.
    int PrintOptions() const;
    // Also selects the range: the selection when Value holds 4, else all pages.
    void SetPrintOptions(int Value);
    bool IsSelection() const;
    // True when the dialog's range is not a page range, else when both pages lie in it.
    bool PagesInRange(int A, int B) const;
    // Whether the page is one of those chosen: any page unless the range is a list of pages.
    bool PageChosen(int Page) const;
    // The first page chosen: 1 unless the range is a list of pages.
    int FirstChosenPage() const;

    // The page procedure's output calls.
    void BeginPages();
    void WriteLine(const QString &Line);
    void NewPage();

    // Row texts.
    int CellCount(const QString &Line) const;
    void ParseLineCodes(const QString &Cell, int &Level, int &TabCount, TFontStyles &Style,
                        std::uint8_t &Kind, std::uint8_t &SizeIndex, QString &Text) const;
    // The text drawing flags of a cell kind: 298 right, 297 centred, 296 left (each also
    // single line, at the bottom, not clipped).
    static unsigned CellAlignFlags(std::uint8_t Kind);
    QString StripControls(const QString &Line) const;
    QString FormatTextRow(const QString &Line) const;
    void WriteExportHeader();

    // Page geometry. Layout positions are printer pixels; drawing coordinates are those
    // scaled to the preview's zoom (the same numbers on the printer).
    int XToPx(double Inches) const;
    int YToPx(double Inches) const;
    int ScaleToZoom(double Pixels) const;
    int ZoomInt(int Value) const;
    // The font height for characters Size points high on the printer.
    int PointsToDeviceHeight(double Size) const;
    void ComputePageArea();
    int ContentLeft() const;
    int ContentWidth() const;
    int CurrentY() const;
    int RemainingHeight() const;
    void SetFrameSpacing(double Left, double Top, double Right, double Bottom);

    // The device pages are laid out for and printed on: the engine's printer unless a test
    // gives another (nullptr: the printer again). The device outlives its use here.
    TPageDevice &PageDevice();
    void SetPageDevice(TPageDevice *Device);
    // The preview window, or nullptr: pages are then laid out at 100 % and drawn nowhere.
    IPrintPreview *PreviewWindow() const { return FPreview; }
    void SetPreviewWindow(IPrintPreview *Preview);

    // Graphic output.
    // True: the printer's canvas at 100 %; false: the preview page's canvas at its zoom.
    void SetOutput(bool ToPrinter);
    bool IsPageVisible() const;
    void PrepareLayout();
    // One preview page (the preview's current page), or the dry run while Counting.
    void RenderPage();
    void RunPageProc();
    void PrintGraphic();
    void DrawPageHead();
    // The canvas font's height for the size index of BaseSize points (on paper, or at
    // AtZoom in the preview, where FitWidth becomes the text's width on paper, scaled).
    void SetScaledFont(TCanvas &Font, int BaseSize, int SizeIndex, double AtZoom,
                       const QString &SampleText, int &FitWidth);
    void DrawRow(const QString &Line);
    // The page break of graphic output, forced or because a row does not fit.
    void PageBreak();

private:
    template <typename TVisitor> void VisitFormat(TVisitor &Visitor);
    void LoadFromIni();
    void SaveToIni();
    void LoadFromRegistry();
    void SaveToRegistry();
    // Runs the page procedure when the job is still whole; false when it was dropped.
    bool CallPageProc();
    void DropJob();
    QString StripControlsWith(const QString &Line, QChar Separator) const;
    void OpenText(const QByteArray &Start);
    void WriteText(const QString &Line);

    // What a page count was made for; another printer, paper or range kind makes printing
    // count again.
    struct TPrinterSetup {
        QString PrinterName;
        QString OutputFileName;
        int Range = -1;
        int DpiX = 0, DpiY = 0, Width = 0, Height = 0;
        bool operator==(const TPrinterSetup &) const = default;
    };
    // A header or footer band as the page head draws it.
    struct TBand {
        int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
        int RulePen = 0;
        bool PrintLogo = false;
        const QImage *Logo = nullptr;
        bool VertLine = false, LeftTextVertLine = false, RightTextVertLine = false;
        // 1, 2, 3: left, centre, right in this band; 0 none.
        int NumberPosition = 0;
        // The indices of the first-row and second-row texts of the left column.
        int MainIndex = 0, SubIndex = 0;
        std::array<const TFont *, 3> MainFonts{}, SubFonts{};
    };
    int DeviceCaps(int Index) const;
    int PreviewPage() const;
    TCanvas &DrawingCanvas();
    // Where text is measured for the layout: the printer's own measuring canvas, also while
    // the preview draws.
    TCanvas &MetricsCanvas();
    int ContentLeftPx() const;
    int ContentWidthPx() const;
    int RemainingPx() const;
    int ScaledFontHeight(int BaseSize, int SizeIndex, double AtZoom) const;
    // A line of TextFont at the size index on paper: text height plus external leading.
    int LineHeightPx(int SizeIndex);
    void DrawCells(const QList<TColumnProperty> &Props, const QStringList &Texts, int RowSize,
                   int Padding, int Top, int Bottom);
    void AssignHeadFont(const TFont &Font, int Points);
    void VerticalRule(int X, int Y1, int Y2);
    void DrawBand(const TBand &Band);
    void DecoratePage();
    TPrinterSetup CurrentSetup();

    bool FPrintFrame = true;
    std::unique_ptr<QPrinter> FPrinter;
    QAbstractPrintDialog::PrintDialogOptions FPrintDialogOptions;
    // The lines of a text output while its page procedure runs.
    QByteArray FTextOut;
    bool FTextOpen = false;
    // Graphic output.
    std::unique_ptr<TPrinterPageDevice> FPrinterDevice;
    TPageDevice *FPageDevice = nullptr;
    IPrintPreview *FPreview = nullptr;
    TPrinterSetup FCountedFor;
    // Rows drawn since the last page head (not counting the head's own rows).
    bool FRowsOnPage = false;
    bool FInPageHead = false;
    // Whether the page procedure began its pages: a job with nothing to print does not.
    bool FPagesBegun = false;
};

// The engine object, created on the first call. Shows the wait form meanwhile; without a
// default printer it shows a message and raises EAbort, and the next call tries again.
TPrintFormatPage *GetPrintFormatPage();
// Whether the print server has a default destination; shows the message when not.
bool PrinterAvailable();

// The dialogs of the engine, replaceable so that tests can answer them. An empty member
// means the real dialog. The dialog runners return a QDialog result code.
struct TPrintEngineDialogs {
    std::function<void(const QString &Text)> ShowMessage;
    std::function<int(QPrintDialog &Dialog)> ExecPrintDialog;
    std::function<int(QFileDialog &Dialog)> ExecSaveDialog;
};
TPrintEngineDialogs &PrintEngineDialogs();
