#include "canvas/PageDevice.h"

#include "printing/PrintSpooler.h"
#include "vcl/AppException.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintEngine>
#include <QPrinter>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PageDevice", Text);
}

// The print engine's option of the server's print options: key and value alternate.
const auto CupsOptionsProperty = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// The job options a queue is given for what the printer was set to, as the print dialog
// left them.
TSpoolOptions QueueOptions(QPrinter &Printer)
{
    TSpoolOptions options;
    const QPageLayout layout = Printer.pageLayout();
    options.emplaceBack("media", layout.pageSize().key().toUtf8());
    if (Printer.copyCount() > 1) {
        options.emplaceBack("copies", QByteArray::number(Printer.copyCount()));
        if (Printer.collateCopies())
            options.emplaceBack("Collate", "True");
    }
    const bool portrait = layout.orientation() == QPageLayout::Portrait;
    switch (Printer.duplex()) {
    case QPrinter::DuplexNone:
        options.emplaceBack("sides", "one-sided");
        break;
    case QPrinter::DuplexAuto:
        options.emplaceBack("sides", portrait ? "two-sided-long-edge" : "two-sided-short-edge");
        break;
    case QPrinter::DuplexLongSide:
        options.emplaceBack("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        options.emplaceBack("sides", "two-sided-short-edge");
        break;
    }
    if (!portrait)
        options.emplaceBack("landscape", "");
    if (QPrintEngine *engine = Printer.printEngine()) {
        const QStringList more = engine->property(CupsOptionsProperty).toStringList();
        for (qsizetype i = 0; i + 1 < more.size(); i += 2)
            options.emplaceBack(more[i].toUtf8(), more[i + 1].toUtf8());
    }
    return options;
}

} // namespace

QString PrinterQueue(const QPrinter &Printer)
{
    if (!Printer.outputFileName().isEmpty())
        return QString();
    // A printer set up while no queue could be found writes PDF to no file at all.
    const QString queue =
        Printer.outputFormat() == QPrinter::NativeFormat ? Printer.printerName() : QString();
    if (queue.isEmpty())
        throw EPrinter(NoQueueMessage());
    return queue;
}

// A canvas that measures on the printer and keeps what is drawn as calls, page by page, to
// be painted later on a canvas of the same printer. Every call takes the pen, brush and font
// state it was made with, so the replay draws exactly what the calls would have drawn.
class TDeferredCanvas : public TCanvas {
public:
    explicit TDeferredCanvas(QPaintDevice *Device) : m_measure(Device) { FontChanged(); }

    // Starts keeping calls (Keep true) or drops all and keeps none.
    void Reset(bool Keep)
    {
        m_pages.clear();
        m_keep = Keep;
        if (Keep)
            m_pages.emplace_back();
    }
    void NewPage() { m_pages.emplace_back(); }

    // Paints the pages on Printer, one sheet each.
    void Replay(QPrinter &Printer, QPainter &Painter)
    {
        TPainterCanvas target(&Painter, true);
        for (size_t page = 0; page < m_pages.size(); ++page) {
            if (page > 0 && !Printer.newPage())
                throw EPrinter(Tr("Drukarka nie przyjęła nowej strony"));
            for (const TCall &call : m_pages[page])
                call(target);
        }
    }

    int PixelsPerInch() const override { return m_measure.PixelsPerInch(); }

    void FillRect(const TRect &R) override
    {
        Add([R](TCanvas &c) { c.FillRect(R); });
    }
    void Draw(int X, int Y, const QPixmap &Pixmap) override
    {
        Add([X, Y, Pixmap](TCanvas &c) { c.Draw(X, Y, Pixmap); });
    }
    void Line(int X1, int Y1, int X2, int Y2) override
    {
        Add([X1, Y1, X2, Y2](TCanvas &c) { c.Line(X1, Y1, X2, Y2); });
    }
    void Rectangle(int X1, int Y1, int X2, int Y2) override
    {
        Add([X1, Y1, X2, Y2](TCanvas &c) { c.Rectangle(X1, Y1, X2, Y2); });
    }
    void StretchDraw(const TRect &R, const QImage &Image) override
    {
        Add([R, Image](TCanvas &c) { c.StretchDraw(R, Image); });
    }

protected:
    int MeasureChar(uint Code) override
    {
        const char32_t code = Code;
        return m_measure.TextWidth(QString::fromUcs4(&code, 1));
    }
    TTextMetric MeasureFont() override { return m_measure.GetTextMetrics(); }
    void FontChanged() override { m_measure.RestoreFont(SaveFont()); }
    void OutputRun(int X, int Y, const QString &Text, const QList<int> &Advances,
                   const TRect *Clip) override
    {
        std::optional<TRect> clip;
        if (Clip)
            clip = *Clip;
        Add([X, Y, Text, Advances, clip](TCanvas &c) {
            c.ExtTextOut(X, Y, clip ? ETO_CLIPPED : 0, clip ? &*clip : nullptr, Text, &Advances);
        });
    }

private:
    using TCall = std::function<void(TCanvas &)>;

    void Add(std::function<void(TCanvas &)> Draw)
    {
        if (!m_keep)
            return;
        const TCanvasFont font = SaveFont();
        const TColor pen = PenColor(), brush = BrushColor();
        const int width = PenWidth();
        const TBrushStyle style = BrushStyle();
        m_pages.back().push_back([=, Draw = std::move(Draw)](TCanvas &c) {
            c.RestoreFont(font);
            c.SetPenColor(pen);
            c.SetPenWidth(width);
            c.SetBrushColor(brush);
            c.SetBrushStyle(style);
            Draw(c);
        });
    }

    TPainterCanvas m_measure;
    std::vector<std::vector<TCall>> m_pages;
    bool m_keep = false;
};

TPrinterPageDevice::TPrinterPageDevice(QPrinter *Printer)
    : m_printer(Printer), m_measure(Printer), m_document(std::make_unique<TDeferredCanvas>(Printer))
{}

TPrinterPageDevice::~TPrinterPageDevice() = default;

int TPrinterPageDevice::GetDeviceCaps(int Index) const
{
    switch (Index) {
    case LOGPIXELSX:
        return m_printer->logicalDpiX();
    case LOGPIXELSY:
        return m_printer->logicalDpiY();
    case PHYSICALWIDTH:
        return m_printer->paperRect(QPrinter::DevicePixel).toRect().width();
    case PHYSICALHEIGHT:
        return m_printer->paperRect(QPrinter::DevicePixel).toRect().height();
    default:
        return 0;
    }
}

TCanvas &TPrinterPageDevice::MeasureCanvas()
{
    return m_measure;
}

void TPrinterPageDevice::BeginDoc(const QString &Title)
{
    if (m_printing)
        throw EPrinter(Tr("Drukowanie jest już w toku"));
    // A queue that cannot take the job is told before anything is laid out for it.
    const QString queue = PrinterQueue(*m_printer);
    if (!queue.isEmpty())
        CheckQueue(queue);
    m_printer->setDocName(Title);
    m_document->Reset(true);
    m_printing = true;
}

void TPrinterPageDevice::NewPage()
{
    if (!m_printing)
        throw EPrinter(Tr("Drukarka nie drukuje"));
    m_document->NewPage();
}

void TPrinterPageDevice::EndDoc()
{
    if (!m_printing)
        throw EPrinter(Tr("Drukarka nie drukuje"));
    m_printing = false;
    struct TDrop {
        TDeferredCanvas &Document;
        ~TDrop() { Document.Reset(false); }
    } drop{*m_document};
    const QString queue = PrinterQueue(*m_printer);
    if (!queue.isEmpty()) {
        SendToQueue(queue);
        return;
    }
    Paint(*m_printer);
}

void TPrinterPageDevice::Paint(QPrinter &Target)
{
    QPainter painter;
    if (!painter.begin(&Target))
        throw EPrinter(
            Tr("Nie można rozpocząć wydruku do pliku \"%1\"").arg(Target.outputFileName()));
    try {
        m_document->Replay(Target, painter);
    } catch (...) {
        Target.abort();
        painter.end();
        throw;
    }
    if (!painter.end())
        throw EPrinter(Tr("Drukarka nie przyjęła wydruku"));
}

void TPrinterPageDevice::SendToQueue(const QString &Queue)
{
    // Qt's own way to a queue drops the server's answer: a job the queue refuses would be
    // lost without a word. The pages become the same document the printer would send, in
    // a file of ours, and go to the queue as a job whose fate is followed.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw EPrinter(Tr("Nie można przygotować wydruku: %1").arg(dir.errorString()));
    QPrinter document(QPrinter::HighResolution);
    document.setOutputFormat(QPrinter::PdfFormat);
    document.setOutputFileName(dir.filePath(QStringLiteral("job.pdf")));
    document.setResolution(m_printer->resolution());
    document.setFullPage(m_printer->fullPage());
    document.setPageLayout(m_printer->pageLayout());
    document.setColorMode(m_printer->colorMode());
    document.setDocName(m_printer->docName());
    document.setCreator(m_printer->creator());
    Paint(document);
    QFile file(document.outputFileName());
    if (!file.open(QIODevice::ReadOnly))
        throw EPrinter(Tr("Nie można przygotować wydruku: %1").arg(file.errorString()));
    const QByteArray data = file.readAll();
    const int job =
        SpoolJob(Queue, m_printer->docName(), data, SpoolFormatPdf, QueueOptions(*m_printer));
    WatchJob(Queue, job,
             [](const QString &Message) { ApplicationShowException(EPrinter(Message)); });
}

void TPrinterPageDevice::Abort()
{
    m_printing = false;
    m_document->Reset(false);
}

TCanvas &TPrinterPageDevice::Canvas()
{
    return *m_document;
}
