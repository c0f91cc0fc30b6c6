/*
 * Drives the print preview window through its actions, keys, mouse events and set-up dialog, and
 * checks the result against the print engine behind it. A test first resets the engine, then shows
 * the window either with a page count set by hand or with a small document that is really counted.
 * The sheet is grabbed as an image, which runs the document procedure again and leaves in Document
 * the rows that were drawn. For a comparison with print, the same document goes to PDF, is turned
 * into an image by pdftoppm, and the rules and text lines found in both images are matched.
 * Engine, window, message hooks and Document outlive a single test, so their reset at the start
 * and end of each one matters.
 */
#include "SpinFloatEdit.h"
#include "printing/PrintFormatPageDialog.h"
#include "printing/PrintFormatPagePreview.h"
#include "printing/PrintFormatPageUnit.h"
#include "registry/Registry.h"
#include "support/ToolRun.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidgetAction>

namespace {

// The path is built from the running program's own path, so the application object must exist
// before this is called. With an empty RegistryKey the engine stores its format here, and the
// tests use the presence of the file as proof of a store.
QString IniFileName()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
}

// Where a key typed into the window goes first: the control with the focus, else the window.
QWidget *KeyTarget(QWidget *Window)
{
    // The focus widget is meaningful only once the window is active. Where the platform refuses
    // activation, the key goes to the window itself instead of failing the test.
    Window->activateWindow();
    if (!QTest::qWaitForWindowActive(Window))
        return Window;
    // The focus can be null or lie in another window of the program, and a key sent there would
    // never reach the window under test.
    QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == Window ? focus : Window;
}

// The document the rendering tests preview: Items rows, a forced page break before every
// multiple of BreakEvery (none at 0); remembers which rows went onto a drawn page.
struct TDocument {
    int Items = 25;
    int BreakEvery = 10;
    QList<int> Drawn;
};
// Global because DocumentProc is handed to the engine as a plain function. It must be filled
// before the job is counted, as the count reads Items and BreakEvery.
TDocument Document;

// Serves counting and drawing alike. With 25 items and a break every 10, the count walks rows 0 to
// 24 and breaks before 10 and 20, which gives three pages; drawing page 2 then writes rows 10 to
// 19 alone.
void DocumentProc(const TParamPrintJob &)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    page->BeginPages();
    // A count has to walk the document from its first row, while a drawing pass starts at the row
    // the engine gives for the page.
    const int first = page->Counting ? 0 : page->FirstItem;
    // A NextItem of 0 or less sets no limit, so the rows then run to the end of the document.
    const int end = !page->Counting && page->NextItem > 0 ? page->NextItem : Document.Items;
    for (int i = first; i < end; ++i) {
        // Testing BreakEvery first keeps the remainder from dividing by zero. The check i > first
        // stops a page that starts at row 10 from breaking again before its own first row.
        if (Document.BreakEvery > 0 && i > first && i % Document.BreakEvery == 0)
            page->NewPage();
        page->WriteLine(QStringLiteral("Pozycja %1").arg(i));
        // Only rows of a page being shown count as drawn; rows that are merely measured must not
        // get into the list the tests compare.
        if (page->IsPageVisible())
            Document.Drawn << i;
        // Records after each row where the next page would start, so that a break at any point
        // already has the right row number.
        if (page->Counting)
            page->SetNextItem(i + 1);
    }
}

// The folder is created on each call, so a caller can save into it at once, on a fresh build tree
// too.
QString ImageDir()
{
    const QString dir = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    QDir().mkpath(dir);
    return dir;
}

// What of a page image is compared: the long straight rules and the lines of text between
// them. Anti-aliasing spreads a thin rule over two rows or columns, so a rule is a run of
// dark rows (columns) and counts by its middle.
struct TPageFeatures {
    QList<double> Rows;    // horizontal rules, top to bottom
    QList<double> Columns; // vertical rules across the whole frame
    QList<double> Texts;   // middles of the text lines between the second and the last rule
};

// Turns the dark stretches of a line of flags into their middles. Flags set at 4 and 5 give i = 4
// and end = 6, hence (4 + 6 - 1) / 2 = 4.5; a single flag at 7 gives 7. An input with no flag set
// gives an empty list.
QList<double> Runs(const QList<bool> &Dark)
{
    QList<double> middles;
    for (qsizetype i = 0; i < Dark.size();) {
        if (!Dark[i]) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < Dark.size() && Dark[end])
            ++end;
        middles << (i + end - 1) / 2.0;
        i = end;
    }
    return middles;
}

// Finds rules first and text second, because the area searched for text is bounded by the rules.
// With fewer than three horizontal or two vertical rules, Texts stays empty and the caller's check
// of the counts shows the failure.
TPageFeatures FeaturesOf(const QImage &Source)
{
    const QImage image = Source.convertToFormat(QImage::Format_Grayscale8);
    // The limit is a parameter because rules are looked for below 192, which still catches a thin
    // rule paled by anti-aliasing, while text uses the stricter 128.
    const auto dark = [&](int X, int Y, int Below) { return qGray(image.pixel(X, Y)) < Below; };
    TPageFeatures f;
    QList<bool> rows(image.height()), columns(image.width());
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            count += dark(x, y, 192);
        // A row is part of a rule when more than half of its pixels are dark. A line of text, with
        // its gaps and short length, stays below that.
        rows[y] = count > image.width() / 2;
    }
    f.Rows = Runs(rows);
    for (int x = 0; x < image.width(); ++x) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            count += dark(x, y, 192);
        // The same majority test over the height: 1056 pixels need at least 529 dark ones, so the
        // letters stacked in a column do not pass for a frame side.
        columns[x] = count > image.height() / 2;
    }
    f.Columns = Runs(columns);
    if (f.Rows.size() < 3 || f.Columns.size() < 2)
        return f;
    // Between the header's rule and the footer's, inside the frame, away from the rules.
    QList<bool> text(image.height());
    // Rows[1] is the rule under the header and the last but one is the footer's. The few pixels
    // left out on each side keep the edge of a rule from counting as text: a rule at 100.5 starts
    // the search at 103. One dark pixel marks the row, and the inner loop then stops.
    for (int y = int(f.Rows[1]) + 3; y < int(f.Rows[f.Rows.size() - 2]) - 2; ++y)
        for (int x = int(f.Columns.first()) + 3; x < int(f.Columns.last()) - 2 && !text[y]; ++x)
            text[y] = dark(x, y, 128);
    f.Texts = Runs(text);
    return f;
}

// Each value of A within Tolerance of the same value of B, as many in both.
QString Differences(const QList<double> &A, const QList<double> &B, double Tolerance)
{
    // Both lists are turned into text beforehand, so that a mismatch can show all the values side
    // by side. An empty result means a match, which is why callers test isEmpty() and print the
    // same call as the failure message.
    QStringList a, b;
    for (double v : A)
        a << QString::number(v);
    for (double v : B)
        b << QString::number(v);
    // The sizes are compared first; B[i] is read only while they are equal, so the index cannot
    // run past the shorter list.
    bool same = A.size() == B.size();
    for (qsizetype i = 0; same && i < A.size(); ++i)
        same = qAbs(A[i] - B[i]) <= Tolerance;
    return same ? QString() : a.join(u' ') + QStringLiteral(" | ") + b.join(u' ');
}

// Values from 250 up still count as white, so slight shading does not matter but a pale grey does.
bool IsWhite(const QImage &Image)
{
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if (qGray(Image.pixel(x, y)) < 250)
                return false;
    return true;
}

// Runs Step on the format dialog once it is shown modally; the dialog is closed after the
// step whatever the step did, so that a failed check cannot leave the test waiting.
void WhenDialogShown(std::function<void(TFormatPageDialog *)> Step)
{
    // Must be called before the action that opens the dialog, because that action does not return
    // until the dialog is closed. The zero timer fires inside the dialog's own event loop, and it
    // sets itself again until the active modal widget is the format dialog.
    QTimer::singleShot(0, [Step] {
        auto *dialog = qobject_cast<TFormatPageDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            WhenDialogShown(Step);
            return;
        }
        // The guard runs on any way out of the step. A dialog the step has already closed, for
        // example with OK, is no longer visible and is not rejected a second time.
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        Step(dialog);
    });
}

// Gives the actions as one comma-separated line, so that order and separators are checked in a
// single comparison. Controls placed in a tool bar have no useful action text, so the ones in
// Widgets go by the name given there; without Bar that look-up is skipped.
QString Names(QList<QAction *> Actions, const QMap<QWidget *, QString> &Widgets,
              QToolBar *Bar = nullptr)
{
    QStringList names;
    for (QAction *a : Actions) {
        // A tool bar also has a widget for a plain action, its button. Such a button is not in
        // Widgets, so the action falls through to its text.
        QWidget *widget = Bar ? Bar->widgetForAction(a) : nullptr;
        if (widget && Widgets.contains(widget))
            names << Widgets[widget];
        else if (a->isSeparator())
            names << QStringLiteral("-");
        else
            names << a->text();
    }
    return names.join(u',');
}

// Whether the watched window is blocked by a modal one now.
class TBlockedWatch : public QObject {
public:
    bool Blocked = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends these two events to a window when a modal one starts or stops blocking it, so
        // the flag follows the latest of them.
        if (event->type() == QEvent::WindowBlocked)
            Blocked = true;
        else if (event->type() == QEvent::WindowUnblocked)
            Blocked = false;
        // The events are only observed; returning true would keep them from the window.
        return false;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and init() and cleanup() around
// each test and data row. The helpers above the slots are plain private members, so they are not
// run as tests.
class tst_PrintFormatPagePreview : public QObject {
    Q_OBJECT

private:
    // Texts the engine and the window would have shown in message boxes, collected by the hook
    // that init() sets. The same hook keeps a test from waiting for someone to close a box.
    QStringList FMessages;

    // Puts the one shared engine into a known state. Pages above zero sets the count by hand,
    // enough for tests of buttons and zoom; OpenDocument passes 0 and attaches a job to be
    // counted.
    TPrintFormatPage *Engine(int Pages = 1)
    {
        TPrintFormatPage *page = GetPrintFormatPage();
        page->ResetDefaults();
        // An empty key sends the stored settings to the ini file, so the ordinary tests leave the
        // registry alone.
        page->RegistryKey.clear();
        page->TypePrint = 0;
        page->Title = QStringLiteral("Konfiguracja");
        // Margins are in inches: on a sheet shown at 96 pixels per inch, the top one of 0.6 puts
        // the frame at 57.6 pixels.
        page->TopMargin = 0.6, page->BottomMargin = 1.0, page->LeftMargin = 1.0;
        page->RightMargin = 0.5, page->AdjustTopMargin = 0;
        page->BlackAndWhite = false, page->LineWidth = 0;
        QPrinter *printer = page->Printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setResolution(600);
        // Letter is 8.5 by 11 inches, the source of the 816 by 1056 pixel sheet expected at 100%.
        printer->setPageSize(QPageSize(QPageSize::Letter));
        printer->setOutputFileName(QString());
        page->PageProc = nullptr;
        page->JobArgs.clear();
        page->PageStarts.clear();
        page->PageCount = Pages;
        // Removed so that a file found later was written by the running test, not by an earlier
        // one.
        QFile::remove(IniFileName());
        return page;
    }

    // The document counted for real and shown in the preview, the zoom box 1000 pixels wide.
    TPrintPreviewForm *OpenDocument(int Items = 25, int BreakEvery = 10)
    {
        // The document has to be filled in and the job attached before Preview, which runs the
        // count.
        TPrintFormatPage *page = Engine(0);
        Document = TDocument();
        Document.Items = Items;
        Document.BreakEvery = BreakEvery;
        page->SetPrintJob(DocumentProc, {});
        page->Preview(false);
        TPrintPreviewForm *form = PrintPreviewForm();
        // The difference between window and box is what the frame and bars take up. Adding it
        // makes the box itself 1000 pixels wide, whatever the style or the screen, so the zoom
        // figures are the same everywhere.
        form->resize(1000 + (form->width() - form->ScrollBox->width()), 800);
        form->ZoomPageWidth();
        // As on screen: the first paint puts the engine in preview mode.
        if (QTest::qWaitForWindowExposed(form))
            form->PagePaintBox->repaint();
        return form;
    }

    // The sheet as the preview paints it now.
    static QImage Sheet(TPrintPreviewForm *Form)
    {
        // Cleared first because grab() paints the sheet and thereby runs DocumentProc. Afterwards
        // Drawn holds the rows of this paint alone.
        Document.Drawn.clear();
        return Form->PagePaintBox->grab().toImage();
    }

    // Page Number of the document printed to PDF, as pdftoppm shows it at 96 pixels per inch.
    QImage PrintedPage(int Number)
    {
        const QString pdf = ImageDir() + QStringLiteral("/PreviewDocument.pdf");
        // The old PDF is deleted so that a failed print cannot be compared against an earlier
        // result.
        QFile::remove(pdf);
        TPrintFormatPage *page = GetPrintFormatPage();
        page->Printer()->setOutputFileName(pdf);
        page->PrintGraphic();
        // The file name is taken back so that a later print does not write over this PDF.
        page->Printer()->setOutputFileName(QString());
        const QString prefix = ImageDir() + QStringLiteral("/PreviewDocument-%1").arg(Number);
        const QString number = QString::number(Number);
        // With -singlefile the tool writes exactly prefix.png, without a page number of its own,
        // and that is the name loaded below. If no image can be loaded, the result is a null image
        // of size 0 by 0, which fails the caller's size check.
        const QString out =
            RunTool(QStringLiteral("pdftoppm"),
                    {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-f"), number,
                     QStringLiteral("-l"), number, QStringLiteral("-singlefile"),
                     QStringLiteral("-png"), pdf, prefix});
        if (out.startsWith(u'<'))
            qWarning("%s", qPrintable(out));
        return QImage(prefix + QStringLiteral(".png"));
    }

    // Shows the window with a page count that is simply declared. No job is attached, so this
    // suits tests that do not look at what is on the page.
    TPrintPreviewForm *Open(int Pages = 1)
    {
        TPrintFormatPage *page = Engine(Pages);
        page->Preview(false);
        TPrintPreviewForm *form = PrintPreviewForm();
        form->resize(1000 + (form->width() - form->ScrollBox->width()), 800);
        form->ZoomPageWidth();
        return form;
    }

private slots:
    // Has to be the first to touch the engine, since it checks that no window exists until
    // GetPrintFormatPage() is called.
    void initTestCase()
    {
        // Made with the engine, before anything is previewed, and kept hidden.
        QVERIFY(!PrintPreviewForm());
        TPrintFormatPage *page = GetPrintFormatPage();
        QVERIFY(PrintPreviewForm());
        QVERIFY(!PrintPreviewForm()->isVisible());
        // The cast turns the form's address into that of its interface base, so that two pointers
        // of the same type are compared.
        QCOMPARE(page->PreviewWindow(), static_cast<IPrintPreview *>(PrintPreviewForm()));
    }

    // Starts from default hooks and replaces only the message one; a test that needs its own print
    // dialog sets that itself.
    void init()
    {
        FMessages.clear();
        PrintEngineDialogs() = TPrintEngineDialogs();
        PrintEngineDialogs().ShowMessage = [this](const QString &Text) { FMessages << Text; };
    }
    void cleanup()
    {
        // The window is hidden, not deleted, as the following tests use the same one.
        if (PrintPreviewForm())
            PrintPreviewForm()->hide();
        // Hooks set by a test may hold references to its local variables, so they must be gone
        // once it has returned.
        PrintEngineDialogs() = TPrintEngineDialogs();
    }

    void actions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        const char *rows[][3] = {
            {"Close", "Zamknij", "Zamknij okno podglądu wydruku"},
            {"Print", "Drukuj ...", "Drukuj dokument"},
            {"Setup", "Ustawienia wydruku ...", "Zmień ustawienia wydruku"},
            {"FullPage", "Cała strona", "Podgląd całej strony"},
            {"WidthPage", "Szerokość strony", "Powiekszenie do szerokości strony"},
            {"Zoom", "Powiększenie", "Powiększenie 50%"},
            {"Color", "Druk kolorowy", "Drukuj w kolorze"},
            {"First", "Pierwsza strona", "Pierwsza strona"},
            {"Prev", "Poprzednia strona", "Poprzednia strona"},
            {"Next", "Następna strona", "Następna strona"},
            {"Last", "Ostatnia strona", "Ostatnia strona"}};
        for (const auto &row : rows)
            QTest::newRow(row[0]) << row[0] << QString::fromUtf8(row[1])
                                  << QString::fromUtf8(row[2]);
    }
    void actions()
    {
        TPrintPreviewForm *form = Open();
        // The names must match those in actions_data(): a name missing here looks up as a null
        // pointer, on which text() would then be called.
        const QMap<QString, QAction *> actions{
            {"Close", form->CloseAction},   {"Print", form->PrintAction},
            {"Setup", form->SetupAction},   {"FullPage", form->ActionFullPage},
            {"WidthPage", form->ActionWidthPage}, {"Zoom", form->ActionZoom},
            {"Color", form->ColorAction},   {"First", form->FirstAction},
            {"Prev", form->PrevAction},     {"Next", form->NextAction},
            {"Last", form->LastAction}};
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QCOMPARE(actions[name]->text(), caption);
        QCOMPARE(actions[name]->toolTip(), hint);
    }

    // A real count of three pages: each page shows its own rows, drawn as the printer
    // draws the same page.
    void renderedPages_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("firstRow");
        QTest::addColumn<int>("lastRow");
        QTest::newRow("page 1") << 1 << 0 << 9;
        QTest::newRow("page 2") << 2 << 10 << 19;
        QTest::newRow("page 3") << 3 << 20 << 24;
    }
    void renderedPages()
    {
        TPrintPreviewForm *form = OpenDocument();
        TPrintFormatPage *page = GetPrintFormatPage();
        QCOMPARE(page->PageCount, 3);
        QFETCH(int, number);
        // Page 1 needs no step, page 3 needs two. Going through the action also checks that the
        // window turns pages as a user would make it do.
        for (int i = 1; i < number; ++i)
            form->NextAction->trigger();
        QCOMPARE(form->edPage->text(), QStringLiteral("Strona %1 z 3").arg(number));
        // At 100% an inch is 96 pixels, the resolution PrintedPage asks for, so the two images can
        // be compared pixel by pixel without scaling.
        form->ApplyZoomText(QStringLiteral("100"));
        const QImage shown = Sheet(form);
        QFETCH(int, firstRow);
        QFETCH(int, lastRow);
        QList<int> rows;
        for (int i = firstRow; i <= lastRow; ++i)
            rows << i;
        // Checked before PrintedPage, because printing runs the same DocumentProc and would
        // disturb the list.
        QCOMPARE(Document.Drawn, rows);
        QVERIFY(shown.save(ImageDir() + QStringLiteral("/PreviewPage-%1.png").arg(number)));

        const QImage printed = PrintedPage(number);
        QCOMPARE(printed.size(), QSize(816, 1056));
        QCOMPARE(shown.size(), printed.size());
        const TPageFeatures a = FeaturesOf(shown), b = FeaturesOf(printed);
        // Four horizontal rules are expected: top of the frame, header, footer and bottom of the
        // frame; the two vertical ones are its sides.
        QCOMPARE(a.Rows.size(), 4);
        QCOMPARE(a.Columns.size(), 2);
        QVERIFY2(Differences(a.Rows, b.Rows, 1).isEmpty(),
                 qPrintable(Differences(a.Rows, b.Rows, 1)));
        QVERIFY2(Differences(a.Columns, b.Columns, 1).isEmpty(),
                 qPrintable(Differences(a.Columns, b.Columns, 1)));
        // One line of text per row: page 3 with rows 20 to 24 must show 5. Checking the number
        // first makes sure that two empty lists do not pass as equal.
        QCOMPARE(a.Texts.size(), lastRow - firstRow + 1);
        // Text may differ by 2 pixels and rules by 1, as the screen and pdftoppm do not draw
        // letters with the same pixels.
        QVERIFY2(Differences(a.Texts, b.Texts, 2).isEmpty(),
                 qPrintable(Differences(a.Texts, b.Texts, 2)));
    }

    void sheetAndCaption()
    {
        TPrintFormatPage *page = Engine(0);
        Document = TDocument();
        page->SetPrintJob(DocumentProc, {});
        TPrintPreviewForm *form = PrintPreviewForm();
        // Compares addresses: the window must hand out the engine's own measuring canvas, not a
        // second one like it.
        QCOMPARE(&form->GetPageCanvas(), &page->PageDevice().MeasureCanvas());
        // A page command given before the window is opened must have no effect on it: it still has
        // to open on page 1.
        form->LastAction->trigger();
        page->Preview(false);
        QCOMPARE(PrintPreviewForm(), form);
        QVERIFY(form->isVisible());
        QCOMPARE(form->frameGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
        QCOMPARE(form->CurrentPage(), 1);
        // Opened at the page width of the box it has.
        QCOMPARE(form->PagePanel->width(), form->ScrollBox->width() - 50);
        QCOMPARE(form->windowTitle(), QStringLiteral("Konfiguracja (podgląd wydruku)"));
        QCOMPARE(form->font(), QApplication::font("QMenu"));
        form->resize(1000 + (form->width() - form->ScrollBox->width()), 800);
        form->ZoomPageWidth();
        // The box is 1000 pixels wide and 50 are kept free, so the sheet gets 950; 950 / 816 is
        // 1.164, shown as 116%.
        QCOMPARE(form->cbPercent->currentText(), QStringLiteral("116%"));
        QCOMPARE(form->PagePanel->pos(), QPoint(8, 8));
        // The shadow is as large as the sheet and lies 5 pixels to the right of and below it, so
        // only its edge shows.
        QCOMPARE(form->pShadow->pos(), QPoint(13, 13));
        QCOMPARE(form->pShadow->size(), form->PagePanel->size());
        QCOMPARE(form->pShadow->palette().color(QPalette::Window), QColor(Qt::black));
        QCOMPARE(form->ScrollBox->horizontalScrollBar()->singleStep(), 25);
        QCOMPARE(form->tbLine->toolTip(), QStringLiteral("Wybierz grubość linii rysunku"));
        QCOMPARE(form->cbPercent->maxVisibleItems(), 12);
        QVERIFY(form->cbPercent->isEditable());
        QVERIFY(form->edPage->isReadOnly());
        QVERIFY(form->grab().save(ImageDir() + QStringLiteral("/PrintPreview.png")));
    }

    void lists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tool bar")
            << "ToolBar2"
            << "Zamknij,Drukuj ...,Ustawienia wydruku ...,Cała strona,Szerokość strony,"
               "cbPercent,Druk kolorowy,tbLine,Pierwsza strona,Poprzednia strona,edPage,"
               "Następna strona,Ostatnia strona";
        QTest::newRow("context menu")
            << "PopupMenu1"
            << "Zamknij,Drukuj ...,Cała strona,Szerokość strony,Powiększenie,Pierwsza strona,"
               "Poprzednia strona,Następna strona,Ostatnia strona,Druk kolorowy,"
               "Ustawienia wydruku ...";
        QTest::newRow("line menu") << "pmLine"
                                   << "Automatycznie,-,Włosowa,Cieńka,Średnia,Gruba,Bardzo gruba";
        // The value stored with each entry, in menu order. The separator carries -1, which sets it
        // apart from the automatic width, 0; the named widths run from 1 to 5.
        QTest::newRow("line tags") << "tags"
                                   << "0,-1,1,2,3,4,5";
        // The list is opened twice to show that filling it on opening does not add the entries a
        // second time.
        QTest::newRow("zoom list, twice dropped down")
            << "cbPercent"
            << "500%,200%,150%,100%,75%,50%,25%,10%,Szerokość strony,Cała strona";
    }
    void lists()
    {
        TPrintPreviewForm *form = Open();
        QFETCH(QString, list);
        QString got;
        if (list == u"ToolBar2") {
            got = Names(form->ToolBar2->actions(),
                        {{form->cbPercent, QStringLiteral("cbPercent")},
                         {form->tbLine, QStringLiteral("tbLine")},
                         {form->edPage, QStringLiteral("edPage")}},
                        form->ToolBar2);
        } else if (list == u"PopupMenu1") {
            got = Names(form->PopupMenu1->actions(), {});
        } else if (list == u"pmLine") {
            got = Names(form->pmLine->actions(), {});
            QVERIFY(form->LineGroup->isExclusive());
        } else if (list == u"tags") {
            QStringList tags;
            for (QAction *a : form->pmLine->actions())
                tags << QString::number(a->data().toInt());
            got = tags.join(u',');
        } else {
            for (int i = 0; i < 2; ++i) {
                form->cbPercent->showPopup();
                form->cbPercent->hidePopup();
            }
            QStringList items;
            for (int i = 0; i < form->cbPercent->count(); ++i)
                items << form->cbPercent->itemText(i);
            got = items.join(u',');
        }
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    void zoomRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("sheetWidth");
        // Widths follow from 816 pixels at 100%: 75% gives 612, and 10% gives 81.6, rounded to 82.
        // Input is held between 10% and 2000%, so 0 and -5 end at the lower limit.
        QTest::newRow("75") << "75" << "75%" << 612;
        QTest::newRow("75%") << "75%" << "75%" << 612;
        QTest::newRow("100") << "100" << "100%" << 816;
        QTest::newRow("800") << "800" << "800%" << 6528;
        QTest::newRow("0") << "0" << "10%" << 82;
        QTest::newRow("-5") << "-5" << "10%" << 82;
        QTest::newRow("100000") << "100000" << "2000%" << 16320;
        // The number has more digits than a 64-bit integer can hold. It must still end at the
        // upper limit and neither wrap round nor be refused.
        QTest::newRow("huge") << "99999999999999999999999" << "2000%" << 16320;
    }
    void zoomRules()
    {
        TPrintPreviewForm *form = Open();
        QFETCH(QString, typed);
        form->cbPercent->setFocus();
        // Typing is imitated by setting the text and pressing Return in the box's line edit, so
        // the path from key to new zoom is tested, not just ApplyZoomText.
        form->cbPercent->setEditText(typed);
        QTest::keyClick(form->cbPercent->lineEdit(), Qt::Key_Return);
        QFETCH(QString, shown);
        QFETCH(int, sheetWidth);
        QCOMPARE(form->cbPercent->currentText(), shown);
        QCOMPARE(form->PagePanel->width(), sheetWidth);
        // The focus of the window stays in the box (the window need not be active here).
        QWidget *focus = form->focusWidget();
        QVERIFY(focus == form->cbPercent || focus == form->cbPercent->lineEdit());
        // Zoom() is not a percentage: 75% reads back as 12.
        if (typed == u"75")
            QCOMPARE(form->Zoom(), 12.0);
    }

    void wrongZoomTextKeepsZoom()
    {
        TPrintPreviewForm *form = Open();
        const double zoom = form->Zoom();
        form->ApplyZoomText(QStringLiteral("7x5"));
        // Positions in the message count from 1, so the x in 7x5 is at 2. The text is refused as a
        // whole: the zoom does not become 7%.
        QVERIFY(FMessages.contains(QStringLiteral("Niewłaściwy znak na pozycji 2")));
        QCOMPARE(form->Zoom(), zoom);
    }

    void tinyBoxZoomIsTenPercent_data()
    {
        QTest::addColumn<bool>("fullPage");
        QTest::newRow("full page") << true;
        QTest::newRow("page width") << false;
    }
    void tinyBoxZoomIsTenPercent()
    {
        TPrintPreviewForm *form = Open();
        // With the 50 pixels kept free, a box of 40 would leave the sheet a width of -10. Both
        // fitting commands must stop at the smallest zoom instead.
        form->ScrollBox->resize(40, 40);
        QFETCH(bool, fullPage);
        (fullPage ? form->ActionFullPage : form->ActionWidthPage)->trigger();
        QCOMPARE(form->cbPercent->currentText(), QStringLiteral("10%"));
        QCOMPARE(form->PagePanel->width(), 82);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("steps");
        QTest::newRow("wheel up scrolls up") << 120 << -1;
        QTest::newRow("wheel down scrolls down") << -120 << 1;
    }
    void wheel()
    {
        TPrintPreviewForm *form = Open();
        // At 200% the sheet is 1632 by 2112 pixels, larger than the box, so there is something to
        // scroll.
        form->ApplyZoomText(QStringLiteral("200"));
        QScrollBar *bar = form->ScrollBox->verticalScrollBar();
        // Starts away from the top, so that a scroll upwards has room and is not cut off at 0.
        bar->setValue(100);
        QFETCH(int, delta);
        const QPointF at(100, 100);
        // A delta of 120 is one notch of an ordinary wheel and must move the bar by exactly one
        // single step. Turning the wheel up lowers the bar's value, hence the -1 in the table.
        QWheelEvent event(at, form->ScrollBox->viewport()->mapToGlobal(at), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form->ScrollBox->viewport(), &event);
        QFETCH(int, steps);
        QCOMPARE(bar->value(), 100 + steps * bar->singleStep());
    }

    void dragScrollsWithHand()
    {
        TPrintPreviewForm *form = Open();
        form->ApplyZoomText(QStringLiteral("200"));
        QScrollBar *h = form->ScrollBox->horizontalScrollBar();
        QScrollBar *v = form->ScrollBox->verticalScrollBar();
        h->setValue(100);
        v->setValue(100);
        QWidget *box = form->PagePaintBox;
        // Positions are given on the screen and mapped to the box for each event, because the box
        // itself moves while it is being dragged. A fixed local position would no longer stand for
        // the same point of the screen after the first scroll.
        const auto send = [box](QEvent::Type Type, QPointF Global, Qt::MouseButton Button,
                                Qt::MouseButtons Buttons) {
            QMouseEvent event(Type, box->mapFromGlobal(Global), Global, Button, Buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(box, &event);
        };
        const QPointF start = box->mapToGlobal(QPointF(300, 300));
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(box->cursor().shape(), Qt::OpenHandCursor);
        // The sheet follows the hand: 30 to the left and 40 up raise the bars from 100 to 130 and
        // 140.
        send(QEvent::MouseMove, start - QPointF(30, 40), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(h->value(), 130);
        QCOMPARE(v->value(), 140);
        send(QEvent::MouseButtonRelease, start - QPointF(30, 40), Qt::LeftButton, Qt::NoButton);
        // The attribute is set while a widget has a cursor of its own, so its absence shows that
        // the hand was taken back, not replaced by another shape.
        QVERIFY(!box->testAttribute(Qt::WA_SetCursor));
        // Without the button held the mouse only moves.
        send(QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
        QCOMPARE(h->value(), 130);
    }

    void navigation_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("keys"); // f first, p prev, n next, l last, U PgUp, D PgDn
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("enabled"); // first prev next last
        QTest::newRow("one page") << 1 << "" << "Strona 1 z 1" << "0000";
        QTest::newRow("page 2 of 3") << 3 << "n" << "Strona 2 z 3" << "1111";
        QTest::newRow("page 3 of 3") << 3 << "l" << "Strona 3 z 3" << "1100";
        QTest::newRow("Page Down on the last") << 3 << "lD" << "Strona 3 z 3" << "1100";
        // Traced: from page 1 two Page Downs lead to 3 and Page Up returns to 2, where all four
        // buttons are enabled.
        QTest::newRow("Page Down, Page Up") << 3 << "DDU" << "Strona 2 z 3" << "1111";
        QTest::newRow("prev on the first") << 3 << "p" << "Strona 1 z 3" << "0011";
        QTest::newRow("last, first") << 3 << "lf" << "Strona 1 z 3" << "0011";
    }
    void navigation()
    {
        QFETCH(int, pages);
        TPrintPreviewForm *form = Open(pages);
        QFETCH(QString, keys);
        // Letters for the four commands trigger the actions, which do nothing while disabled; U
        // and D go in as real keys. That way the limits at both ends are checked for buttons and
        // keyboard alike.
        for (QChar c : keys) {
            if (c == u'f')
                form->FirstAction->trigger();
            else if (c == u'p')
                form->PrevAction->trigger();
            else if (c == u'n')
                form->NextAction->trigger();
            else if (c == u'l')
                form->LastAction->trigger();
            else
                QTest::keyClick(KeyTarget(form), c == u'U' ? Qt::Key_PageUp : Qt::Key_PageDown);
        }
        QFETCH(QString, display);
        QCOMPARE(form->edPage->text(), display);
        QString got;
        for (QAction *a : {form->FirstAction, form->PrevAction, form->NextAction,
                           form->LastAction})
            got += a->isEnabled() ? u'1' : u'0';
        QFETCH(QString, enabled);
        QCOMPARE(got, enabled);
    }

    void refreshKeepsPageWithinCount()
    {
        TPrintPreviewForm *form = Open(5);
        form->LastAction->trigger();
        TPrintFormatPage *page = GetPrintFormatPage();
        // The count shrinks while page 5 is shown. Preview(true) refreshes the open window and
        // must fall back to page 3, the last one left, whereas Preview(false) starts again at page
        // 1.
        page->PageCount = 3;
        page->Preview(true);
        QCOMPARE(form->CurrentPage(), 3);
        QCOMPARE(form->edPage->text(), QStringLiteral("Strona 3 z 3"));
        QVERIFY(form->isVisible());
    }

    void escapeHidesAndEndsPreviewMode()
    {
        TPrintPreviewForm *form = Open();
        // Set by hand because Open does not wait for a paint, and it is the first paint that puts
        // the engine in this mode.
        GetPrintFormatPage()->PreviewMode = true;
        QTest::keyClick(KeyTarget(form), Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        QVERIFY(!GetPrintFormatPage()->PreviewMode);
        // Escape hides the window but does not destroy it; the same object serves the next
        // preview.
        QCOMPARE(PrintPreviewForm(), form);
    }

    void colourAndLineWidthStore_data()
    {
        QTest::addColumn<bool>("registry");
        QTest::newRow("ini file") << false;
        QTest::newRow("registry") << true;
    }
    void colourAndLineWidthStore()
    {
        TPrintPreviewForm *form = Open();
        TPrintFormatPage *page = GetPrintFormatPage();
        QFETCH(bool, registry);
        const QString key = QStringLiteral("\\Software\\Orvix\\PreviewTest");
        if (registry)
            page->RegistryKey = key;
        // Gives the stored number from the registry, but for the ini file just 1 when it exists.
        // In both cases -1 means that nothing was stored.
        const auto stored = [&](const QString &Name) -> int {
            if (!registry)
                return QFile::exists(IniFileName()) ? 1 : -1;
            TRegistry reg;
            reg.RootKey = HKEY_CURRENT_USER;
            if (!reg.OpenKeyReadOnly(key + QStringLiteral("\\PrintFormat")) ||
                !reg.ValueExists(Name))
                return -1;
            return reg.ReadInteger(Name);
        };
        // Removed beforehand so that values left by an earlier run cannot pass for freshly stored
        // ones.
        if (registry) {
            TRegistry reg;
            reg.RootKey = HKEY_CURRENT_USER;
            reg.DeleteKey(key);
        }
        // The colour button is the opposite of BlackAndWhite: checked at the start, and one click
        // turns black and white on and stores it at once.
        QVERIFY(form->ColorAction->isChecked());
        form->ColorAction->trigger();
        QVERIFY(page->BlackAndWhite);
        QCOMPARE(stored(QStringLiteral("Black&White")), 1);
        // Deleted again so that the check after the line width sees a new write and not the one
        // made for the colour.
        QFile::remove(IniFileName());
        page->LineWidth = 3;
        // The width was changed in the engine behind the menu's back. The signal stands in for
        // opening the menu, which is when the check mark is brought up to date.
        emit form->pmLine->aboutToShow();
        QAction *checked = form->LineGroup->checkedAction();
        QVERIFY(checked);
        QCOMPARE(checked->text(), QStringLiteral("Średnia"));
        form->pmLine->actions().last()->trigger();
        QCOMPARE(page->LineWidth, 5);
        // The registry gives back the width itself, 5; for the ini file the helper can only report
        // 1, that it is there.
        QCOMPARE(stored(QStringLiteral("LineWidth")), registry ? 5 : 1);
        // The button shows the width chosen.
        QCOMPARE(form->tbLine->icon().pixmap(16).toImage(),
                 TPrintPreviewForm::LineIcon(5).pixmap(16).toImage());
        // Widths 3 and 5 must have different pictures, otherwise the comparison above would also
        // hold for a button that never changes.
        QVERIFY(form->tbLine->icon().pixmap(16).toImage() !=
                TPrintPreviewForm::LineIcon(3).pixmap(16).toImage());
        page->RegistryKey.clear();
    }

    void printFromWindow()
    {
        TPrintPreviewForm *form = OpenDocument();
        TPrintFormatPage *page = GetPrintFormatPage();
        const QString pdf = ImageDir() + QStringLiteral("/PrintedFromPreview.pdf");
        QFile::remove(pdf);
        page->Printer()->setOutputFileName(pdf);
        bool printing = false, blank = false;
        // Stands in for the print dialog and so runs in the middle of the print. The window is
        // examined here, as this state is over when trigger() returns; the findings are kept in
        // locals and checked afterwards.
        PrintEngineDialogs().ExecPrintDialog = [&](QPrintDialog &) {
            // While the print runs the sheet is left alone.
            printing = form->Printing();
            // Sheet runs first and empties Drawn, so the second condition shows that this very
            // paint did not run the document.
            blank = IsWhite(Sheet(form)) && Document.Drawn.isEmpty();
            return int(QDialog::Accepted);
        };
        form->PrintAction->trigger();
        QVERIFY(printing);
        QVERIFY(blank);
        QVERIFY(!form->Printing());
        QVERIFY(!form->isVisible());
        QVERIFY(!page->PreviewMode);
        // Going by the page count of the finished PDF, all three pages were printed and not just
        // the one on screen.
        const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))),
                 qPrintable(info));
    }

    void failedPrintStillPaints()
    {
        TPrintPreviewForm *form = OpenDocument();
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) -> int {
            throw Exception(QStringLiteral("Drukarka odmówiła"));
        };
        form->PrintAction->trigger();
        // The printing state must end on an exception too. If it stayed on, the sheet would remain
        // blank from then on.
        QVERIFY(!form->Printing());
        QVERIFY(FMessages.contains(QStringLiteral("Drukarka odmówiła")));
        QVERIFY(form->isVisible());
        const QImage sheet = Sheet(form);
        QVERIFY(!IsWhite(sheet));
        // Page 1 holds rows 0 to 9, so a complete repaint draws ten.
        QCOMPARE(Document.Drawn.size(), 10);
    }

    void renderErrorReportedOnce()
    {
        TPrintPreviewForm *form = OpenDocument();
        TPrintFormatPage *page = GetPrintFormatPage();
        // Messages still waiting from the opening are let through and then cleared, so that the
        // counts below cover the failures provoked here.
        QCoreApplication::processEvents();
        FMessages.clear();
        // No room for a row: the page head is drawn, then the page fails.
        page->TopMargin = 5.5;
        page->BottomMargin = 5.4;
        // The sheet must be wholly white although the head was already drawn: a failed page is
        // shown blank, not half finished.
        QVERIFY(IsWhite(Sheet(form)));
        QVERIFY(IsWhite(Sheet(form)));
        form->PagePaintBox->repaint();
        QCoreApplication::processEvents();
        // Three paints have failed by now, two grabs and a repaint, yet there is a single message.
        // Otherwise each repaint would bring up another one.
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].startsWith(QStringLiteral("Strona za mała")),
                 qPrintable(FMessages[0]));
        // A page that draws again clears it: the next failure is reported again.
        page->TopMargin = 0.6;
        page->BottomMargin = 1.0;
        QVERIFY(!IsWhite(Sheet(form)));
        page->TopMargin = 5.5;
        page->BottomMargin = 5.4;
        QVERIFY(IsWhite(Sheet(form)));
        QCoreApplication::processEvents();
        QCOMPARE(FMessages.size(), 2);
    }

    // The set-up from the preview: every Apply recounts and redraws the page shown, the
    // second one too, and the page is brought within the new count.
    void applyRecountsEveryTime()
    {
        // Without forced breaks the number of pages depends on the room between the margins, so a
        // new margin shows in the count.
        TPrintPreviewForm *form = OpenDocument(150, 0);
        TPrintFormatPage *page = GetPrintFormatPage();
        form->ApplyZoomText(QStringLiteral("100"));
        const int pages = page->PageCount;
        QVERIFY(pages >= 2);
        form->LastAction->trigger();
        QVERIFY(page->PreviewMode);
        struct TState {
            int Count = 0, Shown = 0;
            bool PreviewMode = false, Visible = false;
            QString Display;
            double FrameTop = -1;
        };
        // Records everything while the dialog is still open, since the checks come after it has
        // closed. The frame's top is measured in the grabbed sheet, with -1 when no rule is found.
        const auto state = [&] {
            TState st{page->PageCount,   form->CurrentPage(),  page->PreviewMode,
                      form->isVisible(), form->edPage->text(), -1};
            const TPageFeatures f = FeaturesOf(Sheet(form));
            st.FrameTop = f.Rows.value(0, -1);
            return st;
        };
        TState first, second;
        bool applyShown = false, general = true;
        // The step only collects results. A failed QVERIFY in here would leave just this function
        // and let the test run on.
        WhenDialogShown([&](TFormatPageDialog *Dialog) {
            applyShown = !Dialog->btnApply->isHidden() && Dialog->btnApply->isEnabled();
            // The general tab is expected to be hidden when the dialog is opened from the preview.
            general = Dialog->Pages->isTabVisible(Dialog->Pages->indexOf(Dialog->tsOgolne));
            Dialog->edTopMargin->SetValue(3.0);
            Dialog->btnApply->click();
            first = state();
            // Goes to the last page of the longer count, so that the second Apply, which shortens
            // it again, has to bring the page back within range.
            form->LastAction->trigger();
            Dialog->edTopMargin->SetValue(0.6);
            Dialog->btnApply->click();
            second = state();
            Dialog->btnOK->click();
        });
        form->SetupAction->trigger();
        QVERIFY(applyShown);
        QVERIFY(!general);
        QVERIFY2(first.Count > pages, qPrintable(QString::number(first.Count)));
        // After the first Apply the page number stays as it was, though it is no longer the last
        // page.
        QCOMPARE(first.Shown, pages);
        QVERIFY(first.PreviewMode);
        QVERIFY(first.Visible);
        QCOMPARE(first.Display, QStringLiteral("Strona %1 z %2").arg(pages).arg(first.Count));
        // A margin of 3.0 inches at 96 pixels per inch is 288; the second Apply returns to 0.6 and
        // thus to 57.6.
        QVERIFY2(qAbs(first.FrameTop - 288) <= 1, qPrintable(QString::number(first.FrameTop)));
        QCOMPARE(second.Count, pages);
        QCOMPARE(second.Shown, pages);
        QVERIFY(second.PreviewMode);
        QCOMPARE(second.Display, QStringLiteral("Strona %1 z %1").arg(pages));
        QVERIFY2(qAbs(second.FrameTop - 57.6) <= 1, qPrintable(QString::number(second.FrameTop)));
        // OK stored what was applied.
        QVERIFY(QFile::exists(IniFileName()));
        QVERIFY(form->isVisible());
    }

    // A format that leaves no room for a row: the dialog says so and stays open with what
    // was typed; nothing is stored, and the corrected format is counted and shown.
    void pageTooSmallInDialog()
    {
        TPrintPreviewForm *form = OpenDocument();
        TPrintFormatPage *page = GetPrintFormatPage();
        // Moves to page 2, so that the end of the test can tell whether the dialog kept the page
        // that was shown.
        form->NextAction->trigger();
        QStringList messages;
        bool openAfterApply = false, openAfterOK = false, previewMode = false;
        double typed = 0;
        int count = 0;
        QList<int> rows;
        WhenDialogShown([&](TFormatPageDialog *Dialog) {
            Dialog->edTopMargin->SetValue(5.5);
            Dialog->edBottomMargin->SetValue(5.4);
            Dialog->btnApply->click();
            openAfterApply = Dialog->isVisible();
            Dialog->btnOK->click();
            openAfterOK = Dialog->isVisible();
            // Copied at this point because only the messages of the failed Apply and the failed OK
            // are wanted, one for each.
            messages = FMessages;
            typed = Dialog->edTopMargin->Value();
            Dialog->edTopMargin->SetValue(0.6);
            Dialog->edBottomMargin->SetValue(1.0);
            // Applied but never confirmed with OK: the guard in WhenDialogShown rejects the dialog
            // afterwards. The missing ini file therefore also shows that Apply alone stores
            // nothing.
            Dialog->btnApply->click();
            previewMode = page->PreviewMode;
            count = page->PageCount;
            Sheet(form);
            rows = Document.Drawn;
        });
        form->SetupAction->trigger();
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages[0].startsWith(QStringLiteral("Strona za mała")), qPrintable(messages[0]));
        QVERIFY(openAfterApply);
        QVERIFY(openAfterOK);
        QCOMPARE(typed, 5.5);
        QVERIFY(!QFile::exists(IniFileName()));
        QVERIFY(previewMode);
        QCOMPARE(count, 3);
        // Rows 10 to 19 are those of page 2, so the corrected format is drawn on the page that was
        // open before.
        QCOMPARE(rows.value(0, -1), 10);
        QCOMPARE(rows.size(), 10);
        QCOMPARE(form->edPage->text(), QStringLiteral("Strona 2 z 3"));
    }

    void notBlockedByModalCaller()
    {
        TPrintFormatPage *page = Engine();
        TPrintPreviewForm *form = PrintPreviewForm();
        TBlockedWatch watch;
        form->installEventFilter(&watch);
        // The window outlives this test while the watch is a local object, so the filter is also
        // removed when a check returns early.
        const auto remove = qScopeGuard([&] { form->removeEventFilter(&watch); });
        QDialog modal;
        modal.setModal(true);
        modal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&modal));
        // Confirms that the modal dialog really blocks the window before the preview; without this
        // the later check would prove nothing.
        QVERIFY(watch.Blocked);
        page->Preview(false);
        QCoreApplication::processEvents();
        QVERIFY(!watch.Blocked);
        QVERIFY(form->isVisible());
        // The link is made between the native windows only. As a window belonging to the modal
        // one, the preview can be used, while its QObject parent stays empty and the dialog's end
        // does not delete it.
        QCOMPARE(form->windowHandle()->transientParent(), modal.windowHandle());
        QCOMPARE(form->parent(), nullptr);
        modal.hide();
        // Opened again without a modal window: no parent left behind.
        form->hide();
        page->Preview(false);
        QCOMPARE(form->windowHandle()->transientParent(), nullptr);
    }

    // On a work area 1024 pixels wide nothing of the tool bar falls into its overflow menu;
    // the buttons show pictures and keep their texts as tooltips.
    void toolBarFits()
    {
        TPrintPreviewForm *form = Open(3);
        const QRect frame = form->frameGeometry();
        const QRect client = form->geometry();
        // The frame's borders are taken off, so that the window is 1024 pixels wide including
        // them.
        form->resize(1024 - (frame.width() - client.width()), 700);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QApplication::processEvents();
        QVERIFY(form->ToolBar2->width() <= 1024);
        QCOMPARE(form->ToolBar2->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QVERIFY(form->edPage->isVisible());
        for (QAction *action : form->ToolBar2->actions()) {
            QWidget *button = form->ToolBar2->widgetForAction(action);
            QVERIFY2(button && button->isVisible(), qPrintable(action->text()));
            // right() is the last pixel inside the button, so it must be less than the width of
            // the bar. Buttons moved to the overflow menu are hidden and already fail the check
            // before.
            QVERIFY2(button->geometry().right() < form->ToolBar2->width(),
                     qPrintable(action->text()));
            // Separators and embedded controls have no picture of their own. The remaining buttons
            // show only an icon, so without a tooltip their meaning could not be read anywhere.
            if (!action->isSeparator() && !qobject_cast<QWidgetAction *>(action))
                QVERIFY2(!action->icon().isNull() && !action->toolTip().isEmpty(),
                         qPrintable(action->text()));
        }
        for (QAction *action : {form->NextAction, form->LastAction})
            QVERIFY(form->ToolBar2->widgetForAction(action)->isVisible());
        QCOMPARE(form->NextAction->toolTip(), QStringLiteral("Następna strona"));
        QVERIFY(form->ToolBar2->grab().save(ImageDir() + QStringLiteral("/PreviewToolBar.png")));
    }
};

// Creates the QApplication the widgets and IniFileName need, then runs the class. The moc output
// is included below because a Q_OBJECT class declared in a .cpp file has no header for it to be
// compiled with.
QTEST_MAIN(tst_PrintFormatPagePreview)
#include "tst_PrintFormatPagePreview.moc"
