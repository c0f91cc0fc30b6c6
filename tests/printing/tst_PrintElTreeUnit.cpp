/*
 * These tests drive the printing of a tree grid from end to end: column widths, text export,
 * spooler jobs, the on-screen preview, PDF output and the page-format dialog. A test describes a
 * tree as row strings, lets TTreeFixture build it, prints it through Engine(), PdfEngine(),
 * OpenPreview() or Export(), and then compares file bytes, recorded canvas calls or the output of
 * PDF tools. The engine returned by GetPrintFormatPage() is shared by all tests, so its state is
 * put back before a job is set up and again in cleanup(). Dialogs are replaced by hooks or clicked
 * by callbacks, which must be installed before the call that opens them.
 */
#include "SpinFloatEdit.h"
#include "canvas/RecordingCanvas.h"
#include "printing/PrintElTreeUnit.h"
#include "printing/PrintFormatPageDialog.h"
#include "printing/PrintFormatPagePreview.h"
#include "printing/PrintFormatPageUnit.h"
#include "registry/Registry.h"
#include "support/CupsFixture.h"
#include "support/FakePageDevice.h"
#include "support/ToolRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// A file that can't be opened reads as empty bytes, so a missing report shows up as a failed
// comparison with the expected text.
QByteArray ReadAll(const QString &FileName)
{
    QFile file(FileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings file sits beside the test program, under the program's full path with ".ini"
// appended. init() deletes it so that no test starts from settings left by another.
QString IniFileName()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
}

// A word of a PDF page as pdftotext places it, in points from the page's top-left corner.
struct TPdfWord {
    // The bottom edge isn't kept: the pattern in PdfWords() matches yMax without capturing it, and
    // WordsIn() sorts words into bands by their top alone.
    double Left = 0, Top = 0, Right = 0;
    QString Text;
};

// Giving the same number to -f and -l limits pdftotext to one page, and the final "-" sends the
// result to standard output, where RunTool() picks it up.
QList<TPdfWord> PdfWords(const QString &FileName, int Page)
{
    const QString html =
        RunTool(QStringLiteral("pdftotext"),
                {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(Page),
                 QStringLiteral("-l"), QString::number(Page), FileName, QStringLiteral("-")});
    // The attributes must come in exactly this order, and the text runs up to the next "<", which
    // works because a "<" inside a word is escaped in the HTML. Being static, the pattern is
    // compiled once.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"[0-9.]+\">([^<]*)</word>"));
    QList<TPdfWord> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString text = m.captured(4);
        // Only the ampersand is turned back; any other entity stays in its escaped form, so
        // expected words should not contain such characters.
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words.append(
            {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(), text});
    }
    return words;
}

// The words whose top lies between Top and Bottom points, left to right.
QStringList WordsIn(const QList<TPdfWord> &Words, double Top, double Bottom)
{
    // The band includes Top and excludes Bottom, so neighbouring bands such as 66 to 703 and 703
    // to 720 never share a word: one with its top at exactly 703 belongs to the second.
    QList<TPdfWord> band;
    for (const TPdfWord &w : Words)
        if (w.Top >= Top && w.Top < Bottom)
            band.append(w);
    // The sort is stable, so words with the same left edge keep the order in which pdftotext
    // listed them.
    std::stable_sort(band.begin(), band.end(),
                     [](const TPdfWord &A, const TPdfWord &B) { return A.Left < B.Left; });
    QStringList texts;
    for (const TPdfWord &w : band)
        texts.append(w.Text);
    return texts;
}

// The preview window as the engine sees it, painting on a canvas that writes down what is
// drawn.
class TRecordingPreview : public IPrintPreview {
public:
    // Set by PreviewTexts() before rendering; the engine asks for it through CurrentPage() to
    // learn which page to draw.
    int Page = 1;
    TRecordingCanvas Painting;
    int CurrentPage() const override { return Page; }
    double Zoom() const override { return 100; }
    TCanvas &GetPageCanvas() override { return Painting; }
};

// The texts that page Page of the current job shows in the preview, each trimmed.
QStringList PreviewTexts(int Page)
{
    // Renders one page by putting a recording window in the place of the real preview for the
    // length of one RenderPage() call. The job itself isn't touched, so a test can call this
    // repeatedly and for pages in any order.
    TPrintFormatPage *page = GetPrintFormatPage();
    IPrintPreview *window = page->PreviewWindow();
    TRecordingPreview preview;
    preview.Page = Page;
    page->SetPreviewWindow(&preview);
    try {
        page->RenderPage();
    } catch (...) {
        // The real window goes back on failure too, because the engine holds a pointer to the
        // local recorder, which is destroyed when this function is left.
        page->SetPreviewWindow(window);
        throw;
    }
    page->SetPreviewWindow(window);
    QStringList texts;
    // Only text runs are taken, in drawing order. Trimming removes padding, so that a cell can be
    // compared with the plain text of its item.
    for (const TCanvasCall &call : preview.Painting.CallsOf(TCanvasCall::ckRun))
        texts.append(call.Text.trimmed());
    return texts;
}

// Bits that are combined with | and passed through the data tables as int. The fixture acts on all
// of them except tfTextColumn, which exportBytes() reads to decide whether to pass a text column
// object.
enum TTreeFlag {
    tfNoColumns = 0x1,
    tfCheckBoxes = 0x2,
    tfMultiSelect = 0x4,
    tfTextColumn = 0x8,
    tfFiltered = 0x10,
    tfAddressHidden = 0x20,
    tfAddressFirst = 0x40,
};

// A grid with the main column "Nazwa" and a right-aligned "Adres", filled from rows
// "level|text|address": a text "*..." is selected, "~..." hidden, "[x]..." has a ticked
// check box and "[ ]..." an empty one.
class TTreeFixture {
public:
    explicit TTreeFixture(const QStringList &Rows, int Flags = 0)
    {
        // The tree is created as a child of window, which deletes it along with the fixture. Tests
        // rely on this to destroy a tree while the engine still has a job for it.
        tree = new TElTree(&window);
        tree->AddSection(QStringLiteral("Nazwa"));
        tree->AddSection(QStringLiteral("Adres"))->Alignment = hsaRight;
        tree->SetShowColumns(!(Flags & tfNoColumns));
        tree->ShowCheckboxes = Flags & tfCheckBoxes;
        tree->SetMultiSelect(Flags & tfMultiSelect);
        tree->FilteredVisibility = Flags & tfFiltered;
        if (Flags & tfAddressHidden)
            tree->Header()->SectionByIndex(1)->SetVisible(false);
        // Moving the section changes only where the column is shown. The address stays column 1,
        // so the row strings keep the same order of parts.
        if (Flags & tfAddressFirst)
            tree->Header()->moveSection(1, 0);
        Fill(Rows);
    }

    // Appends the rows to whatever the tree already holds, so a test that wants a fresh tree
    // clears it first. A row needs at least a level and a text, and may be at most one level
    // deeper than the row before it, since its parent is looked up in the list of open ancestors.
    void Fill(const QStringList &Rows)
    {
        // The path from the top-level item to the latest one, indexed by level. After "0|S1",
        // "1|A" it is [S1, A]; "1|B" takes last[0], S1, as its parent and turns the path into [S1,
        // B]; "0|S2" cuts it to [S2].
        QList<TElTreeItem *> last;
        for (const QString &row : Rows) {
            const QStringList parts = row.split(u'|');
            const int level = parts[0].toInt();
            QString text = parts[1];
            bool selected = false;
            // The marks are recognised in a fixed order, "*" then "~" then the box, each being cut
            // off before the next test. In "~*x" the star would therefore remain part of the text.
            if (text.startsWith(u'*')) {
                selected = true;
                text.remove(0, 1);
            }
            bool hidden = false;
            if (text.startsWith(u'~')) {
                hidden = true;
                text.remove(0, 1);
            }
            // Three states: -1 leaves the item without a check box, 0 gives it an empty one and 1
            // a ticked one.
            int box = -1;
            if (text.startsWith(QStringLiteral("[x]")) || text.startsWith(QStringLiteral("[ ]"))) {
                box = text[1] == u'x';
                text.remove(0, 3);
            }
            TElTreeItem *item = tree->AddItem(level > 0 ? last[level - 1] : nullptr, text);
            // The parts from the third on are the texts of the columns after the main one. A row
            // like "0|S1" leaves the list empty, which the printing code has to cope with.
            item->ColumnText = parts.mid(2);
            if (box >= 0) {
                item->ShowCheckBox = true;
                item->CheckBoxState = box ? cbChecked : cbUnchecked;
            }
            item->SetSelected(selected);
            item->SetHidden(hidden);
            // Drops the previous item of this level and everything below it, so that the following
            // rows can't attach to a branch that is already closed.
            last.resize(level);
            last.append(item);
        }
    }

    QWidget window;
    TElTree *tree = nullptr;
};

// Chosen so that both columns come out 5 characters wide at a tab step of 2: "Sub" takes 2 + 3 =
// 5, the same as "Nazwa", while "Adres" is wider than "12".
const QStringList ExampleRows{"0|Dev1|5", "1|Sub|12"};

// Three top-level items: S1 with two children, S2 with one, S3 alone.
const QStringList ThreeRoots{"0|S1|1", "1|A|2", "1|B|3", "0|S2|4", "1|C|5", "0|S3|6"};

// Rows of a tree S1 > P1..P12 > Z1.1..Z12.6, then S2 > P13: more than one page on Letter.
QStringList LongTree()
{
    // That makes 1 + 12 * 7 + 2 = 87 rows, and the page tests expect exactly two pages of them.
    // The addresses 101 to 113 occur once each, which lets the PDF test tell from a number which
    // row landed on a sheet.
    QStringList rows{QStringLiteral("0|Stacja Północ|10")};
    for (int p = 1; p <= 12; ++p) {
        rows << QStringLiteral("1|Pole %1|%2").arg(p).arg(100 + p);
        for (int z = 1; z <= 6; ++z)
            rows << QStringLiteral("2|Zabezpieczenie %1.%2|%3").arg(p).arg(z).arg(z);
    }
    rows << QStringLiteral("0|Stacja Południe|20") << QStringLiteral("1|Pole 13|113");
    return rows;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one, once
// per data row for a slot that has a _data partner.
class tst_PrintElTreeUnit : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole run and is removed with the test object. File names are
    // reused between tests, which is why the engine helpers delete the old file before a job.
    QTemporaryDir FTemp;

    // Brings the shared engine to a known state and returns it. Tests also call it in the middle,
    // to prove that a value found afterwards comes from storage and not from memory.
    TPrintFormatPage *Engine()
    {
        TPrintFormatPage *page = GetPrintFormatPage();
        page->ResetDefaults();
        page->TypePrint = 0;
        page->Title.clear();
        page->SubTitle.clear();
        page->HeaderFooterTexts = TTableHeaderFooterText();
        page->RegistryKey.clear();
        // Without a page procedure and arguments no job of an earlier test can be rendered again,
        // perhaps for a tree that no longer exists.
        page->PageProc = nullptr;
        page->JobArgs.clear();
        page->ReportFileName = FTemp.filePath(QStringLiteral("Raport.txt"));
        // A report left by an earlier export would otherwise satisfy the next comparison, or spoil
        // a check that no file was written.
        QFile::remove(page->ReportFileName);
        // Undoes the PDF format and output file that PdfEngine() sets on the same printer object,
        // so that a later job goes to the default printer again.
        QPrinter *printer = page->Printer();
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        printer->setPrinterName(QPrinterInfo::defaultPrinterName());
        page->SetPageDevice(nullptr);
        return page;
    }

    // The engine printing graphics into a PDF file at 600 dpi on Letter.
    TPrintFormatPage *PdfEngine(const QString &FileName)
    {
        // Engine() has to run first, because it sets the printer back to the native format and
        // would undo the settings made below.
        TPrintFormatPage *page = Engine();
        QPrinter *printer = page->Printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(FileName);
        printer->setResolution(600);
        printer->setPageSize(QPageSize(QPageSize::Letter));
        printer->setPageOrientation(QPageLayout::Portrait);
        QFile::remove(FileName);
        return page;
    }

    // A preview of Tree as the configuration editor opens it, on the PDF printer.
    TPrintFormatPage *OpenPreview(TElTree *Tree, bool PageBreakAtRoot = false)
    {
        // The three flags in the call below are page break at root, preview, and export to file.
        // With preview set, the job stays with the engine after the call, so PreviewTexts() can
        // render its pages.
        TPrintFormatPage *page = PdfEngine(FTemp.filePath(QStringLiteral("preview.pdf")));
        PrintElTree(Tree, QStringLiteral("Konfiguracja"), QString(), QString(), QString(), 2, -1,
                    PageBreakAtRoot, true, false, 0, QString(), nullptr);
        return page;
    }

    // The export of a tree as the configuration editor asks for it, Title "T".
    QByteArray Export(TElTree *Tree, int BlankLineLevel = -1,
                      TElTreeGetTextColumn *TextColumn = nullptr)
    {
        // Engine() sets the report name and deletes the old file, the accepted save dialog lets
        // the export go on, and the bytes are then read from that same name. TypePrint stays 1
        // until cleanup() or the next Engine() call.
        TPrintFormatPage *page = Engine();
        // A text job counts no pages, so the export runs without the graphic output.
        page->TypePrint = 1;
        // The hook answers in place of the modal file dialog, which would wait for a user and hang
        // the run.
        PrintEngineDialogs().ExecSaveDialog = [](QFileDialog &) { return int(QDialog::Accepted); };
        PrintElTree(Tree, QStringLiteral("T"), QString(), QString(), QString(), 2, BlankLineLevel,
                    false, false, true, 0, QString(), TextColumn);
        return ReadAll(page->ReportFileName);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FTemp.isValid());
        // A fixed clock makes printed dates comparable: this moment appears as 2024.03.15 and
        // 14:25, without the seconds.
        ListPrintClock() = [] { return QDateTime(QDate(2024, 3, 15), QTime(14, 25, 7)); };
    }

    void init()
    {
        // Hooks installed by a test capture its local variables, so they are dropped before and
        // after each test. The settings and registry files go as well, so that no stored page
        // format carries over.
        PrintEngineDialogs() = TPrintEngineDialogs();
        QFile::remove(IniFileName());
        QFile::remove(RegistryHiveFile(HKEY_CURRENT_USER));
    }

    void cleanup()
    {
        // Runs after a failed test too. A failing QCOMPARE or QVERIFY leaves the test function at
        // once and skips any tidying at its end, so the hooks, the preview, the device and the
        // print type are put right here.
        PrintEngineDialogs() = TPrintEngineDialogs();
        if (TPrintPreviewForm *form = PrintPreviewForm())
            form->hide();
        TPrintFormatPage *page = GetPrintFormatPage();
        page->SetPageDevice(nullptr);
        page->TypePrint = 0;
    }

    // Calls the steps of a printout one by one: the widths are computed first and left on the
    // engine, then the header row and the item rows are built and checked with their control
    // characters.
    void exampleRows()
    {
        TPrintFormatPage *page = Engine();
        TTreeFixture grid(ExampleRows);
        ComputeColumnWidths(grid.tree, 2, nullptr);
        QCOMPARE(page->ColumnWidthInChar, (TColumnWidthInChar{5, 5}));
        QCOMPARE(page->ColumnOrder, (TColumnWidthInChar{0, 1}));
        QCOMPARE(page->ColumnVisible, (TColumnVisible{true, true}));
        BuildHeaderRow(grid.tree);
        QCOMPARE(page->HeaderRows.size(), 1);
        // The literal is split after \x11 because a hex escape takes in every hex digit that
        // follows, and the "A" of "Adres" is one. "Nazwa" can follow \x1a directly, as N is not a
        // hex digit; "Dev1" below needs the split again.
        QCOMPARE(page->HeaderRows[0].Text, QStringLiteral("\x01\x1aNazwa|\x01\x1a\x11"
                                                          "Adres|"));
        QCOMPARE(page->HeaderRows[0].ExtraBytes, 0);
        // "Dev1" is padded on the right to 5 characters and "5" on the left, as its column is
        // right-aligned. In the next row the tab counts as the 2 characters of indentation, so
        // "Sub" needs no padding.
        QCOMPARE(BuildItemRow(grid.tree, grid.tree->Item(0), 2, nullptr),
                 QStringLiteral("\x1a"
                                "Dev1 |\x1a\x11    5|"));
        QCOMPARE(BuildItemRow(grid.tree, grid.tree->Item(1), 2, nullptr),
                 QStringLiteral("\x1a\tSub|\x1a\x11   12|"));
        // An index past the end of the list gives an empty text instead of an error, which covers
        // items with fewer texts than the grid has columns.
        QCOMPARE(GetColumnText({"a"}, 1), QString());
    }

    // A ticked widest item stays inside its column on paper too, and the bold caption has
    // its own room.
    void printerWidths()
    {
        TPrintFormatPage *page = PdfEngine(FTemp.filePath(QStringLiteral("widths.pdf")));
        TTreeFixture plain({"0|WWWWWWWWWW|1"});
        ComputeColumnWidths(plain.tree, 2, nullptr);
        const double without = page->ColumnWidth[0];
        TTreeFixture boxes({"0|[x]WWWWWWWWWW|1"}, tfCheckBoxes);
        ComputeColumnWidths(boxes.tree, 2, nullptr);
        // Ten letters plus one character for the check box.
        QCOMPARE(page->ColumnWidthInChar[0], 11);
        QVERIFY2(page->ColumnWidth[0] > without,
                 qPrintable(QStringLiteral("%1 <= %2").arg(page->ColumnWidth[0]).arg(without)));

        // The item has the same text as the caption, so the only difference left is the bold type.
        // Once the caption is emptied, the column is measured by the plain item alone and must get
        // narrower.
        TTreeFixture caption({"0|Nazwa|"});
        ComputeColumnWidths(caption.tree, 2, nullptr);
        const double bold = page->ColumnWidth[0];
        caption.tree->Header()->Sections(0)->SetText(QString());
        ComputeColumnWidths(caption.tree, 2, nullptr);
        QVERIFY2(bold > page->ColumnWidth[0],
                 qPrintable(QStringLiteral("%1 <= %2").arg(bold).arg(page->ColumnWidth[0])));
    }

    // Widths in printer pixels as the engine's page device measures them (the fake one:
    // 10 pixels a character), indentation by TabStep at the horizontal resolution.
    void widthsOnPageDevice_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("dpiX");
        QTest::addColumn<QList<int>>("pixels");
        QTest::addColumn<TColumnWidthInChar>("inChar");
        // "Sub" measures 3 * 10 = 30 pixels, and one level of indentation is a quarter of an inch,
        // 150 pixels at 600 dpi, so 180 beats the 50 of the caption.
        QTest::newRow("example") << ExampleRows << 0 << 600 << QList<int>{180, 50}
                                 << TColumnWidthInChar{5, 5};
        // The quarter inch is now 75 pixels while the characters keep their 10: 75 + 30 = 105.
        QTest::newRow("horizontal resolution")
            << ExampleRows << 0 << 300 << QList<int>{105, 50} << TColumnWidthInChar{5, 5};
        // Eight characters and one for the box make 9, or 90 pixels. The second column follows
        // "123456" with 6 characters, as only the main column has boxes.
        QTest::newRow("check boxes")
            << QStringList{"0|[x]Dev12345|1", "0|[ ]A|123456"} << int(tfCheckBoxes) << 600
            << QList<int>{90, 60} << TColumnWidthInChar{9, 6};
        // Two levels of indentation are 300 pixels and "C" adds 10. Counted in characters it is 2
        // * 2 + 1 = 5, no more than the caption.
        QTest::newRow("two levels down") << QStringList{"0|A|1", "1|B|1", "2|C|1"} << 0 << 600
                                         << QList<int>{310, 50} << TColumnWidthInChar{5, 5};
    }

    void widthsOnPageDevice()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, flags);
        QFETCH(int, dpiX);
        QFETCH(QList<int>, pixels);
        QFETCH(TColumnWidthInChar, inChar);
        TPrintFormatPage *page = Engine();
        TFakePageDevice device(dpiX, 600, 5100, 6600);
        page->SetPageDevice(&device);
        TTreeFixture grid(rows, flags);
        ComputeColumnWidths(grid.tree, 2, nullptr);
        // The device is a local object, so the engine lets go of it before a comparison can leave
        // the function.
        page->SetPageDevice(nullptr);
        QList<int> measured;
        // The engine keeps widths in inches; multiplying by the horizontal resolution gives pixels
        // again, and rounding removes the floating-point remainder.
        for (double inches : page->ColumnWidth)
            measured.append(qRound(inches * dpiX));
        QCOMPARE(measured, pixels);
        QCOMPARE(page->ColumnWidthInChar, inChar);
    }

    // The widths are measured on every page count and on the first call of a text job, and
    // taken as they are by every other call of the job.
    void widthsOncePerJob_data()
    {
        QTest::addColumn<int>("typePrint");
        QTest::newRow("graphic") << 0;
        QTest::newRow("text") << 1;
    }

    void widthsOncePerJob()
    {
        QFETCH(int, typePrint);
        TPrintFormatPage *page = PdfEngine(FTemp.filePath(QStringLiteral("once.pdf")));
        page->TypePrint = std::uint8_t(typePrint);
        PrintEngineDialogs().ExecSaveDialog = [](QFileDialog &) { return int(QDialog::Accepted); };
        TTreeFixture grid(ExampleRows);
        // The arguments of the page procedure by position: tree, tab step, blank line level, page
        // break at root, and the text column object, here none.
        const TParamPrintJob args{TParamValue(static_cast<QObject *>(grid.tree)), TParamValue(2),
                                  TParamValue(-1), TParamValue(false), TParamValue(nullptr)};
        // Runs the current job once without setting it anew: a graphic job by rendering its first
        // page, a text job by exporting it.
        const auto run = [&] {
            if (typePrint == 0)
                PreviewTexts(1);
            else
                page->ExportToFile();
        };
        // Cleared so that the widths checked after the first run can only have come from that run.
        page->ColumnWidthInChar.clear();
        page->SetPrintJob(ElTreePrintPage, args);
        run();
        QCOMPARE(page->ColumnWidthInChar, (TColumnWidthInChar{5, 5}));
        // The longer text has 12 characters. The second run of the same job must still use 5, and
        // only setting the job again makes the engine measure 12.
        grid.tree->Item(0)->SetText(QStringLiteral("Dev1 dłuższy"));
        run();
        QCOMPARE(page->ColumnWidthInChar, (TColumnWidthInChar{5, 5}));
        page->SetPrintJob(ElTreePrintPage, args);
        run();
        QCOMPARE(page->ColumnWidthInChar, (TColumnWidthInChar{12, 5}));
    }

    void exportBytes_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("blankLineLevel");
        QTest::addColumn<QStringList>("lines");
        // Each column takes its width plus 3 characters, and the closing bar 1 more: 5 + 3 + 5 + 3
        // + 1 = 17.
        const QString rule(17, u'-');
        const QString head = QStringLiteral("| Nazwa | Adres |");
        QTest::newRow("example")
            << ExampleRows << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "|   Sub |    12 |"};
        QTest::newRow("polish text")
            << QStringList{"0|Łódź|5", "1|Sub|12"} << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Łódź  |     5 |", "|   Sub |    12 |"};
        // The marked text is printed as one Greek letter and padded as a single character, not as
        // the four characters it is written with.
        QTest::newRow("symbol cell")
            << QStringList{"0|Dev1|$~W$", "1|Sub|12"} << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     Ω |", "|   Sub |    12 |"};
        // Check boxes add one character to the main column even where the caption is the widest
        // text: 5 + 1 = 6, which makes the rule 6 + 3 + 5 + 3 + 1 = 18.
        const QString wideRule(18, u'-');
        QTest::newRow("check boxes with columns")
            << QStringList{"0|[ ]R|1", "1|[x]A|2"} << int(tfCheckBoxes) << -1
            << QStringList{"T",
                           "",
                           wideRule,
                           "| Nazwa  | Adres |",
                           wideRule,
                           "|  R     |     1 |",
                           "|   ?A   |     2 |"};
        // Without columns, three empty lines take the place of the rule, the captions and the
        // second rule. An item without a box still leaves its place free, so "B" lines up with
        // "A": two characters of indentation, one for the box.
        QTest::newRow("check boxes without columns")
            << QStringList{"0|[ ]R|1", "1|[x]A|2", "1|B"} << int(tfCheckBoxes | tfNoColumns) << -1
            << QStringList{"T", "", "", "", "", " R", "  ?A", "   B"};
        QTest::newRow("no columns") << ExampleRows << int(tfNoColumns) << -1
                                    << QStringList{"T", "", "", "", "", "Dev1", "  Sub"};
        // Nothing is written after the title and its empty line, not even the captions, although
        // exportBytes() checks that the header row was built.
        QTest::newRow("empty tree") << QStringList() << 0 << -1 << QStringList{"T", ""};
        // Two selected items limit the printout to themselves; the child of a selected item isn't
        // included unless it is selected too.
        QTest::newRow("selection")
            << QStringList{"0|*Dev1|5", "1|Sub|12", "0|*Dev2|7"} << int(tfMultiSelect) << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "| Dev2  |     7 |"};
        QTest::newRow("one selected prints all")
            << QStringList{"0|*Dev1|5", "1|Sub|12"} << int(tfMultiSelect) << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "|   Sub |    12 |"};
        const QStringList three{"0|Dev1|5", "1|Sub|12", "0|Dev2|7"};
        // An empty line goes before each printed item whose level is not above the given one,
        // except the first. Level 0 thus separates only "Dev2", level 1 separates "Sub" as well,
        // and -1 adds none.
        QTest::newRow("blank line level 0") << three << 0 << 0 << QStringList{"T",
                                                                              "",
                                                                              rule,
                                                                              head,
                                                                              rule,
                                                                              "| Dev1  |     5 |",
                                                                              "|   Sub |    12 |",
                                                                              "",
                                                                              "| Dev2  |     7 |"};
        QTest::newRow("blank line level 1")
            << three << 0 << 1 << QStringList{"T",  "",
                                              rule, head,
                                              rule, "| Dev1  |     5 |",
                                              "",   "|   Sub |    12 |",
                                              "",   "| Dev2  |     7 |"};
        QTest::newRow("filtered visibility")
            << QStringList{"0|Dev1|5", "1|~Sub|12", "0|Dev2|7"} << int(tfFiltered) << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "| Dev2  |     7 |"};
        // The hidden mark alone doesn't keep an item off the printout; the tree's
        // FilteredVisibility must be on as well.
        QTest::newRow("hidden without filtered visibility")
            << QStringList{"0|Dev1|5", "1|~Sub|12"} << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "|   Sub |    12 |"};
        // The unselected "Dev1" doesn't count, so "Dev2" is the first printed item and gets no
        // empty line before it.
        QTest::newRow("selection after blank line level 0")
            << QStringList{"0|Dev1|5", "0|*Dev2|7", "0|*Dev3|8"} << int(tfMultiSelect) << 0
            << QStringList{"T", "", rule, head, rule, "| Dev2  |     7 |", "", "| Dev3  |     8 |"};
        // One column of 5 is left: 5 + 3 + 1 = 9.
        const QString narrowRule(9, u'-');
        QTest::newRow("hidden column")
            << ExampleRows << int(tfAddressHidden) << -1
            << QStringList{"T", "", narrowRule, "| Nazwa |", narrowRule, "| Dev1  |", "|   Sub |"};
        // The columns follow the order on screen, and the indentation moves along with the main
        // column.
        QTest::newRow("columns moved")
            << ExampleRows << int(tfAddressFirst) << -1 << QStringList{"T",
                                                                       "",
                                                                       rule,
                                                                       "| Adres | Nazwa |",
                                                                       rule,
                                                                       "|     5 | Dev1  |",
                                                                       "|    12 |   Sub |"};
        // A text column object replaces the items' own texts even when it has no handler, so the
        // cells stay empty and the captions alone set the widths.
        QTest::newRow("text column without handler")
            << ExampleRows << int(tfTextColumn) << -1
            << QStringList{"T", "", rule, head, rule, "|       |       |", "|       |       |"};
    }

    void exportBytes()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, flags);
        QFETCH(int, blankLineLevel);
        QFETCH(QStringList, lines);
        TTreeFixture grid(rows, flags);
        TElTreeGetTextColumn textColumn;
        const QByteArray bytes =
            Export(grid.tree, blankLineLevel, (flags & tfTextColumn) ? &textColumn : nullptr);
        // The file starts with the UTF-8 byte order mark, and every line ends with a carriage
        // return and line feed, the last one included.
        QCOMPARE(bytes, "\xEF\xBB\xBF" + (lines.join("\r\n") + "\r\n").toUtf8());
        if (QTest::currentDataTag() == QByteArray("empty tree"))
            QCOMPARE(GetPrintFormatPage()->HeaderRows.value(0).Text,
                     QStringLiteral("\x01\x1aNazwa|\x01\x1a\x11"
                                    "Adres|"));
        if (QTest::currentDataTag() == QByteArray("polish text")) {
            const QByteArray row = bytes.split('\n').value(5);
            QCOMPARE(QString::fromUtf8(row).size(), 17 + 1);
            QCOMPARE(row.size(), 20 + 1);
        }
        // Only two or more selected items make the job's range the selection; every job
        // starts again from all pages.
        QCOMPARE(GetPrintFormatPage()->IsSelection(),
                 QByteArray(QTest::currentDataTag()).startsWith("selection"));
    }

    void textColumnGivesTexts()
    {
        TTreeFixture grid(ExampleRows);
        TElTreeGetTextColumn textColumn;
        // Returns the first letter of the item and the column number, so the output shows which
        // item and column each request was for. The main column is still indented by level.
        textColumn.OnGetText = [&](QObject *Sender, TElTreeItem *Item, int Column, QString &Text) {
            // Inside the handler a failed comparison leaves only the handler, but it is recorded
            // and the test still fails.
            QCOMPARE(Sender, &textColumn);
            Text = Item->Text().left(1) + QString::number(Column);
        };
        const QString rule(17, u'-');
        const QStringList lines{
            "T", "", rule, "| Nazwa | Adres |", rule, "| D0    |    D1 |", "|   S0  |    S1 |"};
        QCOMPARE(Export(grid.tree, -1, &textColumn),
                 "\xEF\xBB\xBF" + (lines.join("\r\n") + "\r\n").toUtf8());
    }

    void spoolerJob()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        TTreeFixture grid(ExampleRows);
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        // Taken before printing, so that the wait below accepts only a job that is newer, not one
        // with the same title from an earlier run.
        const int before = LastServerJobId();
        PrintElTree(grid.tree, QStringLiteral("T"), QString(), QString(), QString(), 2, -1, false,
                    false, false, 0, QString(), nullptr);
        const auto job = WaitForCapturedJob(QStringLiteral("T"), before);
        QVERIFY(job);
        // Unlike the export file, the spooled text has no byte order mark, no captions and no
        // rules or bars.
        QCOMPARE(job->Data, QByteArray("T\r\nDev1     5\r\nSub   12\r\n"));
        page->TypePrint = 0;
    }

    // Each item is written under the subtitle of its own subtree, so that whichever page it
    // starts shows that subtree in its head; a given subtitle stays.
    void subTitlePerItem_data()
    {
        QTest::addColumn<QString>("subTitle");
        QTest::addColumn<QStringList>("seen");
        // Each entry is the item asked for and the subtitle at that moment. "S1=" and one of the
        // two "S2=" entries come from fetching the station's text for the subtitle; with a given
        // subtitle these extra requests are missing.
        QTest::newRow("auto") << QString() << QStringList{"S1=", "C2=S1", "S2=", "S2=", "D1=S2"};
        QTest::newRow("given") << QStringLiteral("Dany")
                               << QStringList{"C2=Dany", "S2=Dany", "D1=Dany"};
    }

    void subTitlePerItem()
    {
        QFETCH(QString, subTitle);
        QFETCH(QStringList, seen);
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        TTreeFixture grid({"0|S1", "1|C1", "1|C2", "0|S2", "1|D1"});
        TElTreeGetTextColumn textColumn;
        QStringList log;
        textColumn.OnGetText = [&](QObject *, TElTreeItem *Item, int Column, QString &Text) {
            // Logging only the main column gives one entry per request for a row instead of one
            // per column.
            if (Column != 0)
                return;
            Text = Item->Text();
            log << Item->Text() + u'=' + page->SubTitle.trimmed();
        };
        // Measuring calls the handler too, so the log is cleared afterwards, and ColumnWidthsKnown
        // keeps the page procedure from measuring again and adding entries.
        ComputeColumnWidths(grid.tree, 2, &textColumn);
        page->ColumnWidthsKnown = true;
        log.clear();
        page->SubTitle = subTitle;
        page->AutoSubTitle = subTitle.isEmpty();
        // Starts at index 2, "C2", in the middle of the first station, as a second page would. The
        // subtitle must then be found from the parent, which isn't printed itself.
        page->FirstItem = 2;
        page->NextItem = 0;
        ElTreePrintPage({TParamValue(static_cast<QObject *>(grid.tree)), TParamValue(2),
                         TParamValue(-1), TParamValue(false),
                         TParamValue(static_cast<QObject *>(&textColumn))});
        QCOMPARE(log, seen);
        // The subtitles set for single items are gone afterwards: the field is back to empty or to
        // the given text.
        QCOMPARE(page->SubTitle, subTitle);
        page->TypePrint = 0;
    }

    // Pages of the preview, each as the item texts it shows in order.
    void previewPages_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("pageBreakAtRoot");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("selection") << QStringList{"0|*Dev1|5", "1|Sub|12", "0|*Dev2|7"}
                                   << int(tfMultiSelect) << false << QStringList{"Dev1 Dev2"};
        QTest::newRow("no page break") << ThreeRoots << 0 << false << QStringList{"S1 A B S2 C S3"};
        // A new page starts at each top-level item except the first one printed.
        QTest::newRow("page break at root")
            << ThreeRoots << 0 << true << QStringList{"S1 A B", "S2 C", "S3"};
        // "S2" is the first printed item, so it starts page one; breaking before it would leave an
        // empty page in front.
        QTest::newRow("page break, first root not printed")
            << QStringList{"0|S1|1", "1|A|2", "0|*S2|4", "1|C|5", "0|*S3|6"} << int(tfMultiSelect)
            << true << QStringList{"S2", "S3"};
        QTest::newRow("filtered visibility") << QStringList{"0|S1|1", "1|~A|2", "1|B|3"}
                                             << int(tfFiltered) << false << QStringList{"S1 B"};
    }

    void previewPages()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, flags);
        QFETCH(bool, pageBreakAtRoot);
        QFETCH(QStringList, pages);
        TTreeFixture grid(rows, flags);
        QStringList names;
        // Item() counts the items of all levels in display order, so this collects every text of
        // the tree. The list later separates items from captions, addresses and the page head.
        for (int i = 0; i < grid.tree->Count(); ++i)
            names << grid.tree->Item(i)->Text();
        TPrintFormatPage *page = OpenPreview(grid.tree, pageBreakAtRoot);
        TPrintPreviewForm *form = PrintPreviewForm();
        QVERIFY(form && form->isVisible());
        QCOMPARE(page->PageCount, pages.size());
        QStringList shown;
        for (int p = 1; p <= page->PageCount; ++p) {
            QStringList items;
            for (const QString &text : PreviewTexts(p))
                if (names.contains(text))
                    items << text;
            shown << items.join(u' ');
        }
        QCOMPARE(shown, pages);
    }

    // The preview shows the tree as it is when a page paints: nothing of a tree that is gone,
    // and of a changed tree its items of now.
    void previewFollowsLiveTree_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("gone");
        // With its tree gone the preview closes and the job is dropped, so not even the captions
        // may be drawn.
        QTest::newRow("tree destroyed") << "destroy" << false << QStringList()
                                        << QStringList{"Stacja Północ", "Stacja Południe", "Nazwa"};
        QTest::newRow("items deleted")
            << "delete" << true << QStringList{"Stacja Północ", "Pole 1", "Stacja Południe"}
            << QStringList{"Pole 2", "Zabezpieczenie 1.1"};
        QTest::newRow("tree rebuilt") << "rebuild" << true << QStringList{"Nowa", "Pozycja"}
                                      << QStringList{"Stacja Północ", "Pole 1"};
    }

    void previewFollowsLiveTree()
    {
        QFETCH(QString, change);
        QFETCH(bool, visible);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, gone);
        // Held by pointer so that the tree can be destroyed in the middle of the test.
        auto grid = std::make_unique<TTreeFixture>(LongTree());
        TPrintFormatPage *page = OpenPreview(grid->tree);
        TPrintPreviewForm *form = PrintPreviewForm();
        QVERIFY(form && form->isVisible());
        QCOMPARE(page->PageCount, 2);
        // Moving on to the second page and painting it puts the engine well into the item list
        // before the tree changes. grab() paints at once, without waiting for the event loop.
        form->GoNext();
        form->PagePaintBox->grab();
        if (change == QStringLiteral("destroy")) {
            grid.reset();
        } else if (change == QStringLiteral("delete")) {
            // All but the first field of S1 go, subtrees with them.
            TElTreeItem *top = grid->tree->Item(0);
            // Deleting a child moves the next one up to index 1, so the same index is used until
            // only the first child is left.
            while (top->Count() > 1)
                delete top->Child(1);
            while (top->Child(0)->Count() > 0)
                delete top->Child(0)->Child(0);
        } else {
            grid->tree->clear();
            grid->Fill({"0|Nowa|1", "1|Pozycja|2"});
        }
        QCOMPARE(form->isVisible(), visible);
        if (visible) {
            // The window still stands on page two, which may now start beyond the last item;
            // painting it must cope with that before going back to page one.
            form->PagePaintBox->grab();
            form->GoFirst();
            form->PagePaintBox->grab();
        }
        // Both pages are searched together, because a shorter tree may fit on the first.
        const QStringList texts = PreviewTexts(1) + PreviewTexts(2);
        for (const QString &text : shown)
            QVERIFY2(texts.contains(text), qPrintable(text));
        for (const QString &text : gone)
            QVERIFY2(!texts.contains(text), qPrintable(text));
        QCOMPARE(page->HasPrintJob(), visible);
    }

    // The printout on paper: the page head with title, subtitle and page number, the footer
    // with the serial number, object and date, the stamp, the captions (the symbol one as its
    // Greek letter) and the rows, in the embedded font.
    void pdfOfThreeLevelTree()
    {
        const QString file = FTemp.filePath(QStringLiteral("tree.pdf"));
        TPrintFormatPage *page = PdfEngine(file);
        TTreeFixture grid(LongTree());
        // The rows hold no text for this third column, so it also prints cells that an item
        // doesn't have.
        grid.tree->AddSection(QStringLiteral("$~W$"))->Alignment = hsaCenter;
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        PrintElTree(grid.tree, QStringLiteral("Konfiguracja wg urządzeń"), QString(),
                    QStringLiteral("Rozdzielnia R1"), QStringLiteral("SN4711"), 2, -1, false, false,
                    false, 0, QString(), nullptr);
        QCOMPARE(page->PageCount, 2);
        // The subtitle made for page two must not stay behind on the engine and pass for a given
        // one in the next job.
        QVERIFY(page->SubTitle.isEmpty());
        const QString info = RunTool(QStringLiteral("pdfinfo"), {file});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))),
                 qPrintable(info));

        // Letter with the default margins: the page head from 0.6 inch (43 points) to the
        // captions at 72 points, the footer above 1 inch from the bottom (720 points), the
        // stamp below it.
        for (int sheet = 1; sheet <= 2; ++sheet) {
            // The bands split the sheet without gaps or overlap from 40 points down to 792, the
            // height of Letter: head to 66, body to 703, footer to 720, then the stamp.
            const QList<TPdfWord> words = PdfWords(file, sheet);
            const QStringList head = WordsIn(words, 40, 66);
            QStringList expected{"Konfiguracja", "wg", "urządzeń"};
            // Page two starts inside the first station, so that station's row, text and address,
            // stands in the head as the subtitle. Page one starts with the station itself and
            // needs none. The page number comes last because it stands furthest right.
            if (sheet == 2)
                expected << "Stacja"
                         << "Północ"
                         << "10";
            expected << QString::number(sheet);
            QCOMPARE(head, expected);
            const QStringList foot = WordsIn(words, 703, 720);
            QCOMPARE(foot, (QStringList{"SN4711", "Rozdzielnia", "R1", "2024.03.15", "14:25"}));
            const QStringList stamp = WordsIn(words, 720, 792);
            QVERIFY2(stamp.value(0) == QStringLiteral("Druk:"), qPrintable(stamp.join(u' ')));
            const QStringList body = WordsIn(words, 66, 703);
            if (sheet == 1) {
                for (const QString &text : QStringList{"Nazwa", "Adres", "Ω", "Stacja", "Północ",
                                                       "Pole", "Zabezpieczenie", "1.1", "101"})
                    QVERIFY2(body.contains(text), qPrintable(text));
            } else {
                for (const QString &text :
                     QStringList{"Nazwa", "Ω", "Zabezpieczenie", "12.6", "Południe", "113"})
                    QVERIFY2(body.contains(text), qPrintable(text));
            }
        }
        const QString fonts = RunTool(QStringLiteral("pdffonts"), {file});
        // The pattern may not cross a line end, so the "yes" has to belong to the line of the same
        // font.
        QVERIFY2(fonts.contains(QRegularExpression(QStringLiteral("LiberationSans\\S*\\s[^\\n]*"
                                                                  "\\byes\\b"))),
                 qPrintable(fonts));
    }

    void printSetup_data()
    {
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("ok");
        QTest::newRow("editor, OK") << 0 << true;
        QTest::newRow("editor, cancelled") << 0 << false;
        QTest::newRow("print type and apply") << 12 << true;
    }

    void printSetup()
    {
        QFETCH(int, options);
        QFETCH(bool, ok);
        TPrintFormatPage *page = Engine();
        page->FrameLine = 0.3;
        page->Producer.clear();
        const QString key = QStringLiteral("\\Software\\Kolmar\\Orvix\\Konfiguracja");
        bool general = false, apply = false, logo = false;
        double frame = 0;
        // Registered before PrintSetup(), which returns only once the dialog has been answered.
        // The dialog's state is read before the click, while it is still open.
        WhenShown<TFormatPageDialog>([&](TFormatPageDialog *Dialog) {
            general = Dialog->Pages->isTabVisible(Dialog->Pages->indexOf(Dialog->tsOgolne));
            apply = !Dialog->btnApply->isHidden();
            logo = Dialog->cbLogoHeader->isChecked();
            frame = Dialog->edFrameLine->Value();
            (ok ? Dialog->btnOK : Dialog->btnCancel)->click();
        });
        QCOMPARE(PrintSetup(std::uint8_t(options), 1, key), ok);
        QCOMPARE(general, options != 0);
        QCOMPARE(apply, options != 0);
        QVERIFY(logo);
        // The frame line was 0.3 before the call, so 0.02 shows that the dialog opens with the
        // setup's default values and not with what the engine held.
        QCOMPARE(frame, 0.02);
        QCOMPARE(page->Producer, QStringLiteral("Ośrodek Badań Sieci Energetycznych"));
        QCOMPARE(page->RegistryKey, key);
        // What OK stored is what the next printout starts from.
        Engine();
        // A value that differs from the default tells the two cases apart: after OK, LoadFormat()
        // finds 0.02 under the key; after Cancel nothing was stored and 0.3 stays.
        page->FrameLine = 0.3;
        page->RegistryKey = key;
        page->LoadFormat();
        QCOMPARE(page->FrameLine, ok ? 0.02 : 0.3);
    }

    // The page-format dialog opened over a tree preview: the preview keeps its job (columns,
    // rows, automatic subtitle, selection), in the new format after OK, the old after Cancel.
    void setupKeepsPreviewedJob_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("ok");
        QTest::newRow("cancelled") << LongTree() << 0 << false;
        QTest::newRow("OK") << LongTree() << 0 << true;
        QTest::newRow("OK, two items selected")
            << QStringList{"0|*Dev1|5", "1|Sub|12", "0|*Dev2|7"} << int(tfMultiSelect) << true;
    }

    void setupKeepsPreviewedJob()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, flags);
        QFETCH(bool, ok);
        TTreeFixture grid(rows, flags);
        TPrintFormatPage *page = OpenPreview(grid.tree);
        TPrintPreviewForm *form = PrintPreviewForm();
        QVERIFY(form && form->isVisible());
        const int pages = page->PageCount;
        // The texts of each page before the dialog, which the same pages must show again
        // afterwards, apart from the new header text.
        QList<QStringList> before;
        for (int p = 1; p <= pages; ++p)
            before << PreviewTexts(p);
        QVERIFY(before[0].contains(QStringLiteral("Nazwa")));
        WhenShown<TFormatPageDialog>([&](TFormatPageDialog *Dialog) {
            Dialog->cedHC->setEditText(QStringLiteral("Nowy nagłówek"));
            (ok ? Dialog->btnOK : Dialog->btnCancel)->click();
        });
        QCOMPARE(PrintSetup(0, 0, QString()), ok);
        QVERIFY(form->isVisible());
        QCOMPARE(page->PageCount, pages);
        for (int p = 1; p <= pages; ++p) {
            QStringList after = PreviewTexts(p);
            // removeAll() both counts and takes out the new header text: once per page after OK,
            // not at all after Cancel. What remains can then be compared directly with the earlier
            // page.
            QCOMPARE(after.removeAll(QStringLiteral("Nowy nagłówek")), ok ? 1 : 0);
            QCOMPARE(after, before[p - 1]);
        }
        if (flags & tfMultiSelect) {
            QVERIFY(before[0].contains(QStringLiteral("Dev2")));
            QVERIFY(!before[0].contains(QStringLiteral("Sub")));
        } else {
            // The second page starts inside the first station: its row is the subtitle.
            QVERIFY(!before[1].filter(QStringLiteral("Stacja Północ")).isEmpty());
        }
    }

    void nothingWhileUpdating()
    {
        TTreeFixture grid(ExampleRows);
        TPrintFormatPage *page = Engine();
        // A marker that the page setup would overwrite with the date; finding it unchanged shows
        // that the call returned before touching the engine.
        page->DateText = QStringLiteral("stays");
        bool asked = false;
        PrintEngineDialogs().ExecSaveDialog = [&](QFileDialog &) {
            asked = true;
            return int(QDialog::Accepted);
        };
        // While an update is open, printing does nothing at all: no dialog, no job, no change to
        // the page and no file.
        grid.tree->BeginUpdate();
        PrintElTree(grid.tree, QStringLiteral("T"), QString(), QString(), QString(), 2, -1, false,
                    false, true, 0, QString(), nullptr);
        grid.tree->EndUpdate();
        QVERIFY(!asked);
        QVERIFY(!page->PageProc);
        QCOMPARE(page->DateText, QStringLiteral("stays"));
        QVERIFY(!QFile::exists(page->ReportFileName));
    }

    void destroyedTreeDropsJob()
    {
        // Created with new so that it can be deleted here. The export leaves its job on the
        // engine, and deleting the tree must drop it, or a later rendering would use a dead
        // pointer.
        auto *grid = new TTreeFixture(ExampleRows);
        Export(grid->tree);
        TPrintFormatPage *page = GetPrintFormatPage();
        QVERIFY(page->HasPrintJob());
        delete grid;
        QVERIFY(!page->HasPrintJob());
    }

    void setupWithNothingStored_data()
    {
        QTest::addColumn<int>("logoKind");
        QTest::addColumn<QString>("logo");
        QTest::addColumn<QString>("producer");
        QTest::newRow("maker") << 0 << ":/logos/LOGO_TAMVEL.png"
                               << "Kolmar";
        QTest::newRow("partner") << 1 << ":/logos/LOGO_OSTIV.png"
                                 << "Ośrodek Badań Sieci Energetycznych";
    }

    void setupWithNothingStored()
    {
        QFETCH(int, logoKind);
        QFETCH(QString, logo);
        QFETCH(QString, producer);
        TPrintFormatPage *page = Engine();
        // Values to be overwritten or kept: the frame line and the object name must return to
        // their defaults, while the header text at index 2 must survive the setup.
        page->FrameLine = 0.3;
        page->ObjectName = QStringLiteral("x");
        page->HeaderFooterTexts[2] = QStringLiteral("środek");
        SetupListPrintPage(logoKind, QString());
        QCOMPARE(page->FrameLine, 0.02);
        QCOMPARE(int(page->NumberPagePosition), 3);
        QCOMPARE(page->NumberPageText, QStringLiteral("#strona#"));
        const QImage expected(logo);
        // Without this check a picture missing from the resources would load as a null image and
        // could match an equally empty logo.
        QVERIFY(!expected.isNull());
        QCOMPARE(page->HeaderLogo, expected);
        QCOMPARE(page->FooterLogo, expected);
        QVERIFY(page->PrintLogoHeader);
        QVERIFY(page->PrintFooterLeftTextVertLine);
        QVERIFY(page->PrintFooterRightTextVertLine);
        QCOMPARE(page->DateText, QStringLiteral("2024.03.15  14:25"));
        QVERIFY(page->ObjectName.isEmpty());
        QVERIFY(page->SerialNumber.isEmpty());
        QCOMPARE(page->Producer, producer);
        // Covers the entries 1 to 6; the end of the range, 7, is not included. Entry 2 is the text
        // set above, the others are the defaults.
        const QStringList texts(page->HeaderFooterTexts.begin() + 1,
                                page->HeaderFooterTexts.begin() + 7);
        QCOMPARE(texts, (QStringList{"#tytuł#", "środek", "#podtytuł#", "#nr.fabryczny#",
                                     "#obiekt#", "#data#"}));
        QCOMPARE(page->RegistryKey, QString());
    }

    void setupTakesStoredFormat()
    {
        TPrintFormatPage *page = Engine();
        const QString key = QStringLiteral("\\Software\\Kolmar\\Orvix\\Lista");
        page->RegistryKey = key;
        page->FrameLine = 0.05;
        page->NumberPagePosition = 5;
        page->SaveFormat();
        // Resets the engine after saving, so the values checked below can only come from the
        // stored format. They also differ from the defaults, 0.02 and position 3.
        Engine();
        SetupListPrintPage(0, key);
        QCOMPARE(page->RegistryKey, key);
        QCOMPARE(page->FrameLine, 0.05);
        QCOMPARE(int(page->NumberPagePosition), 5);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_PrintElTreeUnit)
#include "tst_PrintElTreeUnit.moc"
