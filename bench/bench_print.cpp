// Speed of graphic printing: counting the pages of a job, printing it into a PDF file, and
// drawing its last page in the preview at page width (a page turn).
//
//   bench_print [rows...]      default 2000 and 20000 rows
//
// A job row has three cells of Polish text; one row in ten carries symbol markup and
// control codes. The printer is the engine's own, writing PDF at 600 dpi on A4, so no print
// server is needed.

#include "printing/PrintFormatPageUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

TPrintFormatPage *Page = nullptr;
int Rows = 0;

QString RowText(int I)
{
    static const char *const names[] = {"Zabezpieczenie odpływu", "Pole rozdzielni",
                                        "Przekładnik prądowy", "Łącznik sekcyjny",
                                        "Zasilanie rezerwowe"};
    const QString name = QString::fromUtf8(names[I % 5]);
    if (I % 10 == 0)
        return QStringLiteral("\x01%1 %2|I$<n$ = %3 A|\x11$~w$ zadziałał")
            .arg(name)
            .arg(I)
            .arg(I % 400);
    return QStringLiteral("%1 %2|Adres %3|Stan: praca").arg(name).arg(I).arg(I % 247 + 1);
}

void JobProc(const TParamPrintJob &)
{
    Page->BeginPages();
    const int first = Page->Counting ? 0 : Page->FirstItem;
    const int end = !Page->Counting && Page->NextItem > 0 ? Page->NextItem : Rows;
    for (int i = first; i < end; ++i) {
        Page->WriteLine(RowText(i));
        if (Page->Counting)
            Page->SetNextItem(i + 1);
    }
}

class TBenchPreview : public IPrintPreview {
public:
    int Page = 1;
    double ZoomValue = 100;
    TCanvas *Painting = nullptr;
    int CurrentPage() const override { return Page; }
    double Zoom() const override { return ZoomValue; }
    TCanvas &GetPageCanvas() override
    {
        return Painting ? *Painting : ::Page->PageDevice().MeasureCanvas();
    }
};

// The best of Runs timings: the work itself, without what a loaded machine adds.
template <typename TWork> double Seconds(TWork Work, int Runs = 1)
{
    double best = 0;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        Work();
        const double seconds = timer.nsecsElapsed() / 1e9;
        best = run == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.isEmpty())
        sizes = {2000, 20000};

    QTemporaryDir dir;
    Page = new TPrintFormatPage();
    QPrinter &printer = *Page->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("bench.pdf")));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::A4));
    Page->Title = QStringLiteral("Lista urządzeń");
    Page->NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    Page->HeaderRows = {THeaderRow{QStringLiteral("\x01Nazwa|\x01Wartość|\x01Stan")}};
    Page->ColumnWidth = {3.0, 2.0, 1.5};
    TBenchPreview preview;
    Page->SetPreviewWindow(&preview);

    double firstCount = 0;
    bool met = true;
    std::printf("%8s %8s %10s %12s %12s\n", "rows", "pages", "count s", "PDF pages/s", "page ms");
    for (int rows : sizes) {
        Rows = rows;
        Page->SetPrintJob(JobProc, {});
        const double count = Seconds([] { Page->CountPages(); }, 5);
        const int pages = Page->PageCount;
        const double print = Seconds([] { Page->PrintGraphic(); });

        // Page width in a 1000-pixel box of a 96-dpi screen.
        const int width = Page->PageDevice().GetDeviceCaps(PHYSICALWIDTH);
        const int height = Page->PageDevice().GetDeviceCaps(PHYSICALHEIGHT);
        preview.ZoomValue = 100.0 * 1000 / width;
        preview.Page = pages;
        QImage image(1000, int(height * preview.ZoomValue / 100) + 1, QImage::Format_RGB32);
        const double render = Seconds(
            [&] {
                image.fill(Qt::white);
                QPainter painter(&image);
                TPainterCanvas canvas(&painter, true);
                preview.Painting = &canvas;
                Page->RenderPage();
                preview.Painting = nullptr;
            },
            5);

        const double perSecond = pages / print;
        std::printf("%8d %8d %10.3f %12.1f %12.1f\n", rows, pages, count, perSecond, render * 1000);
        if (firstCount == 0) {
            firstCount = count;
            met = met && (rows > 2000 || count <= 0.3);
        } else {
            met = met && count <= 12 * firstCount;
        }
        met = met && perSecond >= 50 && render <= 0.05;
    }
    std::printf("targets (count of 2000 rows <= 0.3 s, 20000 at most 12 times that, >= 50 "
                "pages/s, page <= 50 ms): %s\n",
                met ? "met" : "NOT met");
    return 0;
}
