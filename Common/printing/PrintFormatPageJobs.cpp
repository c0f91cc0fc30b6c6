#include "PrintFormatPageUnit.h"

#include "PrintFormatPagePreview.h"
#include "UTFUnit.h"
#include "printing/PrintSpooler.h"
#include "qxWaitUnit.h"
#include "vcl/AppException.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageRanges>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <utility>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintFormatPageUnit", Text);
}

// Runs the given cleanup when the scope ends, also by an exception.
template <typename TCleanup> class TFinally {
public:
    explicit TFinally(TCleanup Cleanup) : FCleanup(std::move(Cleanup)) {}
    ~TFinally() { FCleanup(); }
    TFinally(const TFinally &) = delete;
    TFinally &operator=(const TFinally &) = delete;

private:
    TCleanup FCleanup;
};

// The print engine's option of the server's print options: key and value alternate.
const auto CupsOptionsProperty = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// The pages of a print server's range text: single pages and ranges separated by commas,
// a range without its end reaching to the last page ("1-2,5", "1,3", "4-"). Empty when the
// text is none of that.
QPageRanges ParsePageRanges(const QString &Text)
{
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+)\\s*(-\\s*(\\d*))?\\s*$"));
    QPageRanges ranges;
    for (const QString &piece : Text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = part.match(piece);
        if (!match.hasMatch())
            return QPageRanges();
        bool ok = false;
        const int from = match.captured(1).toInt(&ok);
        if (!ok || from < 1)
            return QPageRanges();
        int to = from;
        if (match.capturedLength(2) > 0) {
            // An open end: the engine lays out every page, so the last one is always reached.
            to = std::numeric_limits<int>::max();
            if (match.capturedLength(3) > 0)
                to = match.captured(3).toInt(&ok);
            if (!ok || to < from)
                return QPageRanges();
        }
        ranges.addRange(from, to);
    }
    return ranges;
}

// A page range chosen in the dialog can reach the printer as an option for the print server
// (also one left from an earlier dialog). The engine applies the range itself, laying out
// the pages outside it without drawing them, so the server must never apply one as well:
// the option is taken off and becomes the engine's own range. A text the engine cannot read
// stays with the server, and the engine then draws every page: the range is applied once,
// by one of the two.
void TakeRangeFromServer(QPrinter &Printer)
{
    QPrintEngine *engine = Printer.printEngine();
    if (!engine)
        return;
    QStringList options = engine->property(CupsOptionsProperty).toStringList();
    const qsizetype at = options.indexOf(QStringLiteral("page-ranges"));
    if (at < 0 || at % 2 != 0 || at + 1 >= options.size())
        return;
    const QPageRanges ranges = ParsePageRanges(options.at(at + 1));
    if (ranges.isEmpty()) {
        Printer.setPrintRange(QPrinter::AllPages);
        return;
    }
    options.remove(at, 2);
    engine->setProperty(CupsOptionsProperty, options);
    Printer.setPrintRange(QPrinter::PageRange);
    Printer.setPageRanges(ranges);
}

} // namespace

void TPrintFormatPage::SetPrintJob(TPageProc Proc, const TParamPrintJob &Args)
{
    PrintPreviewFormFor(this);
    PageProc = Proc;
    JobArgs = Args;
    ColumnWidthsKnown = false;
    CountPages();
}

bool TPrintFormatPage::HasPrintJob()
{
    if (!PageProc)
        return false;
    if (std::any_of(JobArgs.cbegin(), JobArgs.cend(),
                    [](const TParamValue &Arg) { return Arg.Lost(); })) {
        DropJob();
        return false;
    }
    return true;
}

void TPrintFormatPage::DropJob()
{
    PageProc = nullptr;
    JobArgs.clear();
}

bool TPrintFormatPage::CallPageProc()
{
    if (!HasPrintJob())
        return false;
    // A copy: the procedure may set another job while it runs.
    const TParamPrintJob args = JobArgs;
    PageProc(args);
    return true;
}

void TPrintFormatPage::CountPages()
{
    if (TypePrint != 0) {
        PageCount = 1;
        return;
    }
    if (!HasPrintJob())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ShowWait(true);
    const TFinally restore([this] {
        Counting = false;
        PreviewMode = false;
        ShowWait(false);
        QGuiApplication::restoreOverrideCursor();
    });
    Counting = true;
    FirstItem = 0;
    NextItem = 0;
    PageStarts.clear();
    PrepareLayout();
    RenderPage();
    Counting = false;
    PageCount = PageNumber;
}

void TPrintFormatPage::RunPageProc()
{
    ComputePageArea();
    StartPage();
    CallPageProc();
}

void TPrintFormatPage::StartPage()
{
    PosY = std::max(PageArea.Top, 0);
    ++PageNumber;
    if (Counting)
        PageStarts.append(NextItem);
}

int TPrintFormatPage::PrintOptions() const
{
    int value = 0;
    if (FPrintDialogOptions.testFlag(QAbstractPrintDialog::PrintPageRange))
        value |= 2;
    if (FPrintDialogOptions.testFlag(QAbstractPrintDialog::PrintSelection))
        value |= 4;
    return value;
}

void TPrintFormatPage::SetPrintOptions(int Value)
{
    FPrintDialogOptions = {};
    if (Value & 2)
        FPrintDialogOptions |= QAbstractPrintDialog::PrintPageRange;
    if (Value & 4)
        FPrintDialogOptions |= QAbstractPrintDialog::PrintSelection;
    FPrinter->setPrintRange((Value & 4) ? QPrinter::Selection : QPrinter::AllPages);
}

bool TPrintFormatPage::IsSelection() const
{
    return FPrinter->printRange() == QPrinter::Selection;
}

bool TPrintFormatPage::PagesInRange(int A, int B) const
{
    return PageChosen(A) && PageChosen(B);
}

bool TPrintFormatPage::PageChosen(int Page) const
{
    if (FPrinter->printRange() != QPrinter::PageRange)
        return true;
    const QPageRanges ranges = FPrinter->pageRanges();
    if (ranges.isEmpty())
        return Page >= FPrinter->fromPage() && Page <= FPrinter->toPage();
    return ranges.contains(Page);
}

int TPrintFormatPage::FirstChosenPage() const
{
    if (FPrinter->printRange() != QPrinter::PageRange)
        return 1;
    const QPageRanges ranges = FPrinter->pageRanges();
    return ranges.isEmpty() ? FPrinter->fromPage() : ranges.firstPage();
}

bool TPrintFormatPage::Print()
{
    if (!HasPrintJob())
        return false;
    FPrinter->setCollateCopies(true);
    QPrintDialog dialog(FPrinter.get());
    const int last = std::max(PageCount, 1);
    dialog.setMinMax(1, last);
    dialog.setFromTo(1, last);
    // After the page limits, which would allow page numbers on their own.
    dialog.setOptions(FPrintDialogOptions | QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintShowPageSize);
    const auto &exec = PrintEngineDialogs().ExecPrintDialog;
    if ((exec ? exec(dialog) : dialog.exec()) != QDialog::Accepted)
        return false;
    TakeRangeFromServer(*FPrinter);
    if (TypePrint == 0)
        PrintGraphic();
    else if (TypePrint == 1)
        PrintToSpooler();
    return true;
}

void TPrintFormatPage::OpenText(const QByteArray &Start)
{
    FTextOut = Start;
    FTextOpen = true;
}

void TPrintFormatPage::WriteText(const QString &Line)
{
    if (FTextOpen)
        FTextOut += Line.toUtf8() + "\r\n";
}

void TPrintFormatPage::PrintToSpooler()
{
    PageNumber = 0;
    FirstItem = 0;
    NextItem = 0;
    if (!HasPrintJob())
        return;
    // A queue takes the text as it is; a printer writing to a file has none to take it.
    const QString queue = PrinterQueue(*FPrinter);
    if (queue.isEmpty())
        throw ESpoolerError(Tr("Wydruk tekstowy wymaga kolejki drukarki, a wybrano wydruk do "
                               "pliku"));
    CheckQueue(queue);
    OpenText(QByteArray());
    const TFinally close([this] {
        FTextOpen = false;
        FTextOut.clear();
    });
    WriteLine(Title);
    // Only a job whose procedure ran to its end is printed.
    if (!CallPageProc())
        return;
    FTextOpen = false;
    const int job = SpoolJob(queue, Title, FTextOut, SpoolFormatText);
    WatchJob(queue, job,
             [](const QString &Message) { ApplicationShowException(ESpoolerError(Message)); });
}

void TPrintFormatPage::ExportToFile()
{
    if (!HasPrintJob())
        return;
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilter(Tr("Pliki tekstowe (*.txt)"));
    dialog.setDirectory(QFileInfo(ReportFileName).absolutePath());
    dialog.selectFile(ReportFileName);
    const auto &exec = PrintEngineDialogs().ExecSaveDialog;
    if ((exec ? exec(dialog) : dialog.exec()) != QDialog::Accepted)
        return;
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty())
        return;
    ReportFileName = chosen;
    const std::uint8_t kept = TypePrint;
    const TFinally restore([this, kept] { TypePrint = kept; });
    TypePrint = 2;
    WriteTextFile();
}

void TPrintFormatPage::WriteTextFile()
{
    PageNumber = 0;
    FirstItem = 0;
    NextItem = 0;
    if (!HasPrintJob())
        return;
    OpenText(MarkupToUTF8(QString(), true));
    const TFinally close([this] {
        FTextOpen = false;
        FTextOut.clear();
    });
    WriteLine(SymbolMarkupToWide(Title));
    WriteLine(SymbolMarkupToWide(SubTitle));
    if (!CallPageProc())
        return;
    FTextOpen = false;
    // The old file stays whole until the new one is complete on disk.
    QSaveFile file(ReportFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(Tr("Nie można utworzyć pliku \"%1\": %2")
                                .arg(QDir::toNativeSeparators(ReportFileName), file.errorString()));
    if (file.write(FTextOut) != FTextOut.size() || !file.flush() || !file.commit())
        throw EWriteError(Tr("Nie można zapisać pliku \"%1\": %2")
                              .arg(QDir::toNativeSeparators(ReportFileName), file.errorString()));
}

void TPrintFormatPage::BeginPages()
{
    switch (TypePrint) {
    case 0:
        FPagesBegun = true;
        DrawPageHead();
        break;
    case 2:
        WriteExportHeader();
        break;
    default:
        break;
    }
}

void TPrintFormatPage::WriteLine(const QString &Line)
{
    switch (TypePrint) {
    case 0:
        DrawRow(Line);
        break;
    case 1:
        WriteText(StripControls(Line));
        break;
    case 2:
        WriteText(FormatTextRow(Line));
        break;
    default:
        break;
    }
}

void TPrintFormatPage::NewPage()
{
    if (TypePrint == 0)
        PageBreak();
}
