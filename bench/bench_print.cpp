// Speed of graphic printing: counting the pages of a job, printing it into a PDF file, and
// drawing its last page in the preview at page width (a page turn). Then the same for a
// tree printout as the configuration editor makes it: building the rows of a shown tree
// (fill), building them anew after a screen reader has read them (refill), from the call to
// the preview showing page 1, a turn to the last page, every page into PDF, and the text
// export.
//
//   bench_print [--accessible] [rows...]      default 2000 and 20000 rows
//
// With --accessible it runs on an X server and a session bus of its own, with the
// accessibility bus, a client listening to every event and the bridge on, as a desktop with a
// screen reader has them; "read" is then that client walking every node the program offers
// (the tree's shown cells among them), reading each one's name and role, while the program
// answers.
//
// A job row has three cells of Polish text; one row in ten carries symbol markup and
// control codes. The printer is the engine's own, writing PDF at 600 dpi on A4. The tree
// printout needs a default printer: without one, the tests' own print server is started.

#include "printing/PrintElTreeUnit.h"
#include "printing/PrintFormatPagePreview.h"
#include "printing/PrintFormatPageUnit.h"
#include "support/CupsFixture.h"
#include "support/FakePreview.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

TPrintFormatPage *Page = nullptr;
int Rows = 0;
// Run with the accessibility bridge on, an accessibility bus and a client listening.
bool Accessible = false;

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

// The configuration editor's tree by devices: a device, its fields and its interface group
// with the interface's properties, 20 rows a device.
void FillTree(TElTree *Tree, int Rows)
{
    static const char *const fields[] = {"Nazwa", "Typ",         "Adres Modbus", "Nr fabryczny",
                                         "Opis",  "Lokalizacja", "Wersja",       "Wyłączony"};
    static const char *const properties[] = {"Port szeregowy",
                                             "Prędkość transmisji",
                                             "Parzystość",
                                             "Bity danych",
                                             "Bity stopu",
                                             "Tryb ramki",
                                             "Czas odpowiedzi",
                                             "Liczba powtórzeń",
                                             "Przerwa między znakami",
                                             "Automatyczne rozłączanie"};
    Tree->BeginUpdate();
    Tree->clear();
    TElTreeItem *device = nullptr;
    TElTreeItem *group = nullptr;
    for (int i = 0; i < Rows; ++i) {
        const int d = i / 20;
        const int k = i % 20;
        TElTreeItem *item = nullptr;
        if (k == 0) {
            device = item = Tree->AddItem(
                nullptr, QStringLiteral("Urządzenie %1: zabezpieczenie odpływu").arg(d + 1));
            item->ColumnText = {QStringLiteral("Pole rozdzielni nr %1").arg(d % 37 + 1)};
        } else if (k <= 8) {
            item = Tree->AddItem(device, QString::fromUtf8(fields[k - 1]));
            item->ColumnText = {QStringLiteral("Wartość %1.%2").arg(d + 1).arg(k)};
        } else if (k == 9) {
            group = Tree->AddItem(device, QStringLiteral("Interfejs:"));
        } else {
            item = Tree->AddItem(group, QString::fromUtf8(properties[k - 10]));
            item->ColumnText = {QStringLiteral("Łącze COM%1, %2").arg(d % 8 + 1).arg(k * 1200)};
        }
    }
    Tree->EndUpdate();
}

struct TTreeTimes {
    int Pages = 0;
    // An accessibility client reading the shown tree through the bus: nodes and seconds.
    std::pair<int, double> Reader{0, 0};
    double Fill = 0, Refill = 0, Preview = 0, Turn = 0, PagesPerSecond = 0, Export = 0;
};

// Until the events posted meanwhile (the tree's layout, what the accessibility bridge was
// told) are handled: what the user waits for before the window answers.
void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Asks for every cell the accessibility interface offers, as a screen reader does that reads
// the list.
void WalkAccessible(QWidget *Widget)
{
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(Widget);
    if (!root)
        return;
    QList<QAccessibleInterface *> todo{root};
    int visited = 0;
    while (!todo.isEmpty() && visited < 100000) {
        QAccessibleInterface *node = todo.takeLast();
        ++visited;
        (void)node->text(QAccessible::Name);
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface *child = node->child(i))
                todo.append(child);
    }
}

// The accessibility client of the desktop tests (Python's Atspi) walks every node the program
// offers, as a test or a screen reader looking for a control does, while this program
// answers.
std::pair<int, double> ReadOverBus(QWidget *Tree)
{
    Tree->window()->setWindowTitle(QStringLiteral("bench_print tree"));
    Settle();
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVIX_SOURCE_DIR "/bench/accessible_reader.py"),
                  QString::number(QCoreApplication::applicationPid())});
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    const QStringList answer = QString::fromLocal8Bit(reader.readAllStandardOutput()).split(u' ');
    return {answer.value(0).toInt(), answer.value(1).toDouble()};
}

TTreeTimes BenchTree(int Rows, const QTemporaryDir &Dir)
{
    QWidget window;
    window.resize(800, 600);
    auto *tree = new TElTree(&window);
    tree->resize(800, 600);
    tree->AddSection(QStringLiteral("Konfiguracja wg urządzeń"), 200);
    tree->AddSection(QString(), 203);
    // The tree shown, as the editor's is when it rebuilds the rows.
    window.show();
    Settle();
    TTreeTimes times;
    times.Fill = Seconds([&] {
        FillTree(tree, Rows);
        Settle();
    });
    // What a screen reader reads of the rows shown; then the editor builds them anew.
    WalkAccessible(tree);
    if (Accessible)
        times.Reader = ReadOverBus(tree);
    times.Refill = Seconds([&] {
        FillTree(tree, Rows);
        Settle();
    });

    TPrintFormatPage *page = GetPrintFormatPage();
    QPrinter &printer = *page->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Dir.filePath(QStringLiteral("tree.pdf")));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::A4));
    page->TypePrint = 0;
    page->ReportFileName = Dir.filePath(QStringLiteral("tree.txt"));
    PrintEngineDialogs().ExecSaveDialog = [](QFileDialog &) { return int(QDialog::Accepted); };

    times.Preview = Seconds(
        [&] {
            PrintElTree(tree, QStringLiteral("Konfiguracja sieci"), QString(), QString(), QString(),
                        2, -1, false, true, false, 0, QString(), nullptr);
            PrintPreviewForm()->PagePaintBox->grab();
            Settle();
        },
        3);
    TPrintPreviewForm *form = PrintPreviewForm();
    times.Pages = page->PageCount;
    times.Turn = Seconds(
        [&] {
            form->GoFirst();
            form->GoLast();
            form->PagePaintBox->grab();
        },
        5);
    form->hide();
    times.PagesPerSecond = times.Pages / Seconds([&] { page->PrintGraphic(); });
    times.Export = Seconds([&] { page->ExportToFile(); }, 3);
    return times;
}

} // namespace

// With --accessible the benchmark runs itself again on an X server of its own (xvfb-run) and a
// session bus of its own (dbus-run-session), where it starts the accessibility bus and a
// client listening to every event, and turns the bridge on: as a desktop with a screen reader
// has it.
int RunAccessible(int argc, char **argv)
{
    QStringList command{QStringLiteral("-a"), QStringLiteral("dbus-run-session"),
                        QStringLiteral("--"), QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i)
        command.append(QString::fromLocal8Bit(argv[i]));
    qputenv("ORVIX_BENCH_ACCESSIBLE", "1");
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QStringLiteral("xvfb-run"), command);
    if (!run.waitForStarted() || !run.waitForFinished(-1)) {
        std::printf("--accessible needs xvfb-run and dbus-run-session\n");
        return 1;
    }
    return run.exitCode();
}

// The accessibility bus and a client listening, for the run under the X server.
bool StartAccessibility(QProcess &Bus, QProcess &Listener)
{
    Bus.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
              {QStringLiteral("--launch-immediately")});
    if (!Bus.waitForStarted())
        return false;
    for (int i = 0; i < 300; ++i) {
        if (QProcess::execute(QStringLiteral("gdbus"),
                              {QStringLiteral("call"), QStringLiteral("--session"),
                               QStringLiteral("--dest"), QStringLiteral("org.a11y.Bus"),
                               QStringLiteral("--object-path"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("--method"),
                               QStringLiteral("org.a11y.Bus.GetAddress")}) == 0) {
            Listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            Listener.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(ORVIX_SOURCE_DIR "/bench/accessible_reader.py"),
                            QStringLiteral("listen")});
            // Listening once it says so.
            return Listener.waitForReadyRead(30000);
        }
        QThread::msleep(100);
    }
    return false;
}

int main(int argc, char **argv)
{
    QList<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--accessible")
            Accessible = true;
        else
            sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
    }
    if (Accessible && qEnvironmentVariableIsEmpty("ORVIX_BENCH_ACCESSIBLE"))
        return RunAccessible(argc, argv);
    QProcess bus, listener;
    if (Accessible) {
        if (!StartAccessibility(bus, listener)) {
            std::printf("no accessibility bus (at-spi2-core, python3-gi, gir1.2-atspi-2.0)\n");
            return 1;
        }
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
    TFakePreview preview;
    preview.Engine = Page;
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

    // The tree printout runs on the engine's own page object, which wants a default printer.
    std::unique_ptr<TPrivateCupsd> server;
    if (QPrinterInfo::defaultPrinterName().isEmpty()) {
        if (qEnvironmentVariableIsEmpty("ORVIX_CUPS_FIXTURE"))
            qputenv("ORVIX_CUPS_FIXTURE", ORVIX_SOURCE_DIR "/tests/support/cups/cupsd-fixture");
        server = std::make_unique<TPrivateCupsd>();
        if (!server->Start(true)) {
            std::printf("tree printout: no print server (%s)\n", qPrintable(server->Error));
            return 1;
        }
        UsePrintServer(server->Server());
    }
    std::printf("accessibility bridge %s\n", QAccessible::isActive() ? "on" : "off");
    std::printf("\n%8s %8s %8s %8s %10s %10s %12s %10s %8s %8s\n", "tree", "pages", "fill s",
                "refill s", "preview s", "turn ms", "PDF pages/s", "export s", "read n", "read s");
    TTreeTimes first;
    bool treeMet = true;
    for (int rows : sizes) {
        const TTreeTimes times = BenchTree(rows, dir);
        std::printf("%8d %8d %8.3f %8.3f %10.3f %10.1f %12.1f %10.3f %8d %8.3f\n", rows,
                    times.Pages, times.Fill, times.Refill, times.Preview, times.Turn * 1000,
                    times.PagesPerSecond, times.Export, times.Reader.first, times.Reader.second);
        if (first.Pages == 0) {
            first = times;
            treeMet = treeMet && (rows > 2000 || (times.Preview <= 0.5 && times.Export <= 0.1));
        } else {
            treeMet =
                treeMet && times.Preview <= 12 * first.Preview && times.Export <= 12 * first.Export;
        }
        // Building the shown tree anew and its preview within a second, the bridge on or off.
        treeMet = treeMet && times.Turn <= 0.05 && times.PagesPerSecond >= 30 &&
                  times.Refill <= 1 && times.Preview <= 1;
    }
    std::printf("targets (2000 rows: preview <= 0.5 s, export <= 0.1 s; 20000 at most 12 times "
                "those, and fill and preview <= 1 s; turn <= 50 ms, >= 30 pages/s): %s\n",
                treeMet ? "met" : "NOT met");
    for (QProcess *process : {&listener, &bus}) {
        process->terminate();
        process->waitForFinished();
    }
    return 0;
}
