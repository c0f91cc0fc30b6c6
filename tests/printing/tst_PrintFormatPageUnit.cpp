/*
 * Exercises a print-format engine: its defaults, stored page formats, text macros, cell codes,
 * text-file export, spooler jobs and the hooked print and save dialogs. Job tests take the shared
 * object from GetPrintFormatPage(), bring it to a known state through Engine(), give it RowsProc
 * and then read the global Log to see how the page procedure was called. Store and formatting
 * tests build their own TPrintFormatPage instead. init() clears Log, the dialog hooks, the ini
 * file and both registry hives before each test row, so a row prepares what it needs itself. The
 * first test depends on running before anything has created the shared object.
 */
#include "CommonNetUnit.h"
#include "QXVerInfo.h"
#include "desktop/ApplicationWindow.h"
#include "printing/PrintFormatPageUnit.h"
#include "printing/PrintSpooler.h"
#include "qxWaitUnit.h"
#include "registry/Registry.h"
#include "support/CupsFixture.h"
#include "vcl/AppException.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

// The leading backslash lets the key follow a root name directly, as in "[HKEY_LOCAL_MACHINE" +
// ProductKey; the same text also serves as a page's RegistryKey.
const QString ProductKey = QStringLiteral("\\Software\\Kolmar\\Orvix");
// The property holds a flat string list of name, value, name, value, so removing an option means
// removing two neighbouring entries.
const auto CupsOptionsProperty = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// ORVIX_SOURCE_DIR has to be defined as a string literal, because it is joined to the rest of the
// path at compile time.
QString FixturePath(const QString &Name)
{
    return QStringLiteral(ORVIX_SOURCE_DIR "/tests/printing/fixtures/") + Name;
}

// A file that cannot be opened reads the same as an empty one. Where the difference matters, a
// test checks separately, as iniStore does for its fixture.
QByteArray ReadAll(const QString &FileName)
{
    QFile file(FileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing check marks the test as failed but returns only from this helper, so the calling test
// goes on to its next statement.
void WriteAll(const QString &FileName, const QByteArray &Bytes)
{
    QFile file(FileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// The ini store sits beside the test executable under its full name plus ".ini". Page objects read
// it on creation, so a file left behind changes the starting values of the next object.
QString IniFileName()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
}

// The page's stored format as the ini store writes it: every stored field, in order.
QByteArray IniText(TPrintFormatPage &Page)
{
    // SaveFormat() writes to the registry when RegistryKey is set and to the ini file when it is
    // empty. The key is therefore set aside for the save and put back afterwards, which lets pages
    // with a registry key be compared as ini text too.
    const QString key = Page.RegistryKey;
    Page.RegistryKey.clear();
    // Removed before the save so that the text holds only what this save wrote, and again after
    // reading so that later page objects start from their defaults.
    QFile::remove(IniFileName());
    Page.SaveFormat();
    Page.RegistryKey = key;
    const QByteArray text = ReadAll(IniFileName());
    QFile::remove(IniFileName());
    return text;
}

// The file ends its lines with CR LF and the split is at LF, so each line keeps its trailing '\r'.
// Expected lines put together by hand must carry it as well.
QList<QByteArray> IniLines(TPrintFormatPage &Page)
{
    return IniText(Page).split('\n');
}

// The text goes through a temporary file that disappears with dir on return; the import has to be
// finished with it by then.
void ImportRegistry(const QString &Text)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("values.reg"));
    WriteAll(file, Text.toUtf8());
    RegImportFile(file);
}

// A format that differs from the defaults in every kind of value.
void Customise(TPrintFormatPage &Page)
{
    Page.BottomMargin = 1.25;
    Page.AdjustTopMargin = 0.2;
    Page.LeftMargin = 0.75;
    // The ini file keeps this kind but the registry does not, which is why the registry tests set
    // it back to 0 before comparing.
    Page.TypePrint = 1;
    Page.BlackAndWhite = true;
    Page.LineWidth = 3;
    Page.NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
    Page.NumberPagePosition = 5;
    Page.TextFont.SetStyle(fsBold | fsItalic);
    Page.HeaderLeftFont.SetName(QStringLiteral("DejaVu Sans"));
    Page.HeaderLeftFont.SetSize(11);
    Page.HeaderLeftFont.SetStyle(fsUnderline | fsStrikeOut);
    Page.HeaderLeftFont.SetColor(clRed);
    Page.HeaderFooterTexts[1] = QStringLiteral("#tytuł#");
    Page.HeaderFooterTexts[2] = QStringLiteral("Sieć 50%");
    Page.HeaderFooterTexts[7] = QStringLiteral("#data#");
    Page.HeaderFooterTexts[12] = QStringLiteral("Kolmar");
    // Goes through the setter because switching the frame off also zeroes FrameSpaceTop, as
    // resetDefaultsKeepsUserFormat shows.
    Page.SetPrintFrame(false);
    Page.PrintLogoHeader = true;
    Page.HeaderVertLine = 0.02;
}

// What the page procedures of these tests saw and do.
struct TJobLog {
    int Calls = 0;
    QStringList Rows;
    bool BeginPages = true;
    bool Throw = false;
    // -1 marks a run in which RowsProc was not called; the text outputs are expected to start it
    // at 0.
    int SeenFirst = -1;
    int SeenNext = -1;
    TParamPrintJob Args;
};
// RowsProc receives nothing but the job's arguments, so a test steers it and reads its results
// through this global. Rows and Throw may be set after SetPrintJob() for the text kinds, which run
// the procedure only at output.
TJobLog Log;

// Writes to the object from GetPrintFormatPage(), not to one passed in, so a test that uses this
// procedure has to run its job on the shared object from Engine().
void RowsProc(const TParamPrintJob &Args)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    ++Log.Calls;
    Log.Args = Args;
    // Read before BeginPages() and the first row, so these are the values the engine set up and
    // not ones changed by the writing.
    Log.SeenFirst = page->FirstItem;
    Log.SeenNext = page->NextItem;
    if (Log.BeginPages)
        page->BeginPages();
    for (const QString &row : std::as_const(Log.Rows))
        page->WriteLine(row);
    // Raised after the rows have been written, so the failure tests check what becomes of output
    // that is already partly made.
    if (Log.Throw)
        throw Exception(QStringLiteral("Przerwano"));
}

// A wait form that exists but is hidden does not count; only a visible top-level one gives true.
bool WaitFormShown()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.cbegin(), widgets.cend(),
                       [](QWidget *w) { return qobject_cast<TqxWaitForm *>(w) && w->isVisible(); });
}

} // namespace

// The exportBytes table has a column of header rows, and QTest columns need types known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(THeaderRow)

class tst_PrintFormatPageUnit : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run and goes with the test object. Files made by one row are
    // still there for the next, so tests remove the names they are about to check.
    QTemporaryDir FTemp;

    // The engine object in a known state for a job test.
    TPrintFormatPage *Engine()
    {
        // Returns the shared engine object, so whatever a test changes on it lasts into the next
        // one unless it is undone here.
        TPrintFormatPage *page = GetPrintFormatPage();
        page->ResetDefaults();
        // ResetDefaults() leaves the output kind, title and registry key alone because they count
        // as the user's settings. They are cleared by hand, otherwise the previous test's values
        // would carry over.
        page->TypePrint = 0;
        page->Title.clear();
        page->SubTitle.clear();
        page->RegistryKey.clear();
        // Clearing the procedure and its arguments drops the previous job, which may point to
        // objects that died with the earlier test.
        page->PageProc = nullptr;
        page->JobArgs.clear();
        page->ReportFileName = FTemp.filePath(QStringLiteral("Raport.txt"));
        QFile::remove(page->ReportFileName);
        QPrinter *printer = page->Printer();
        // Giving QPrinter a file name ending in .pdf switches it to PDF output, as
        // spoolerRefusesPrinterWritingToFile does. Native output, an empty file name and the
        // default printer are restored here; a changed printer name alone does not trigger this
        // branch.
        if (printer->outputFormat() != QPrinter::NativeFormat) {
            printer->setOutputFormat(QPrinter::NativeFormat);
            printer->setOutputFileName(QString());
            printer->setPrinterName(QPrinterInfo::defaultPrinterName());
        }
        return page;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FTemp.isValid());
        // Data functions run before init(), and a page object built in one, as in defaults_data(),
        // reads the ini file on creation. A file left from an interrupted run has to be gone by
        // then.
        QFile::remove(IniFileName());
    }

    // Qt Test calls this before each data row, not once per test function, so rows cannot pass
    // values on to each other through the stores or the log.
    void init()
    {
        Log = TJobLog();
        PrintEngineDialogs() = TPrintEngineDialogs();
        QFile::remove(IniFileName());
        // The registry used here is kept in one file per root; deleting both files empties it,
        // which registryWithoutKeyChangesNothing relies on.
        QFile::remove(RegistryHiveFile(HKEY_CURRENT_USER));
        QFile::remove(RegistryHiveFile(HKEY_LOCAL_MACHINE));
    }

    // The hooks often capture a test's local variables by reference. They have to go when the test
    // returns, also after a failed check, or a later dialog would call into dead variables.
    void cleanup() { PrintEngineDialogs() = TPrintEngineDialogs(); }

    // Runs first: the engine object must not exist yet.
    void noDefaultDestinationGivesMessageAndNoObject()
    {
        // A private print server without a default destination takes the place of the usual one
        // for the first creation attempt.
        TPrivateCupsd empty;
        QVERIFY2(empty.Start(false), qPrintable(empty.Error));
        UsePrintServer(empty.Server());
        QStringList messages;
        bool waitFormShown = false;
        // The hook runs while GetPrintFormatPage() is still working, which is the only moment to
        // see that the wait form is up together with the message.
        PrintEngineDialogs().ShowMessage = [&](const QString &Text) {
            waitFormShown = WaitFormShown();
            messages << Text;
        };
        // The user has already been told by the message, so the failure is raised as EAbort and no
        // half-made object is kept.
        QVERIFY_THROWS_EXCEPTION(EAbort, GetPrintFormatPage());
        // The private server is left before the second attempt, which needs a default destination
        // to succeed.
        UsePrintServer(QString());
        QCOMPARE(messages, QStringList{"Nie wybrano domyślnej drukarki; funkcja niedostępna"});
        QVERIFY(waitFormShown);
        QVERIFY(!WaitFormShown());

        // The next call asks again, and the object is made once.
        TPrintFormatPage *page = GetPrintFormatPage();
        QVERIFY(page);
        QCOMPARE(GetPrintFormatPage(), page);
        // Still one message: the second attempt succeeded without asking for anything, and the
        // third call returned the object already made.
        QCOMPARE(messages.size(), 1);
        QVERIFY(!WaitFormShown());
        QCOMPARE(page->Printer()->printerName(), QStringLiteral("orvix_raw"));
        QVERIFY(page->Printer()->fullPage());
        // Compared with a fresh high-resolution printer and not with a fixed number, since the
        // value depends on the printer in use.
        QCOMPARE(page->Printer()->resolution(), QPrinter(QPrinter::HighResolution).resolution());
    }

    // Values of many types share one table by travelling as QVariant. The page is built here, in
    // the data function, so the rows hold copies of its values and the object need not outlive
    // this call.
    void defaults_data()
    {
        QTest::addColumn<QVariant>("actual");
        QTest::addColumn<QVariant>("expected");
        const TPrintFormatPage page;
        QString documents;
        MyDocumentsPath(documents);
        const auto row = [](const char *name, const QVariant &actual, const QVariant &expected) {
            QTest::newRow(name) << actual << expected;
        };
        row("TopMargin", page.TopMargin, 0.6);
        row("BottomMargin", page.BottomMargin, 1.0);
        row("AdjustTopMargin", page.AdjustTopMargin, 0.0);
        row("LeftMargin", page.LeftMargin, 1.0);
        row("RightMargin", page.RightMargin, 0.5);
        row("NumberPageText", page.NumberPageText, "#strona#");
        // Cast to int so that both variants hold the same type; the same is done for the other
        // small and enumerated values.
        row("NumberPagePosition", int(page.NumberPagePosition), 3);
        row("PrintFrame", page.PrintFrame(), true);
        row("PrintHeaderBottomLine", page.PrintHeaderBottomLine, true);
        row("PrintFooterTopLine", page.PrintFooterTopLine, true);
        row("PrintHeaderTopLine", page.PrintHeaderTopLine, false);
        // One row covers both switches: the result is false only when neither logo is on.
        row("no logos drawn", page.PrintLogoHeader || page.PrintLogoFooter, false);
        row("logos empty", page.HeaderLogo.isNull() && page.FooterLogo.isNull(), true);
        row("FrameInsideLine", page.FrameInsideLine, 0.005);
        row("NumberPageFont",
            QStringList{page.NumberPageFont.Name(), QString::number(page.NumberPageFont.Size()),
                        QString::number(page.NumberPageFont.Charset())},
            QStringList{"Arial", "16", "238"});
        row("TextFont size", page.TextFont.Size(), 9);
        row("GraphicTextFont size", page.GraphicTextFont.Size(), 8);
        row("header font size", page.SubHeaderRightFont.Size(), 9);
        row("footer font size", page.SubFooterLeftFont.Size(), 8);
        // 0xFF000008 is larger than the greatest 32-bit int, so the cast turns it into -16777208,
        // the signed form in which the colour is compared.
        row("font colour", page.FooterLeftFont.Color(), int(0xFF000008));
        row("ReportFileName", page.ReportFileName, documents + "/Raport.txt");
        row("CellPadding", page.CellPadding, 0.1);
        row("TabStep", page.TabStep, 0.25);
        row("TabWidth", page.TabWidth, 2);
        row("SeparatorChar", page.SeparatorChar, QChar('|'));
        row("TextSeparator", page.TextSeparator, "|");
        row("SeparatorSpaces", page.SeparatorSpaces, 1);
        // 2 allows a page range without a selection; printOptions_data lists the values and what
        // they switch on.
        row("PrintOptions", page.PrintOptions(), 2);
        row("all pages", int(page.Printer()->printRange()), int(QPrinter::AllPages));
        // The joined text is empty only if all six parts are, so a single row checks them all,
        // though a failure does not tell which part was filled.
        row("job texts empty",
            page.DateText + page.Producer + page.SerialNumber + page.ObjectName + page.Title +
                page.SubTitle,
            QString());
        row("RegistryKey", page.RegistryKey, QString());
    }

    void defaults()
    {
        QFETCH(QVariant, actual);
        QFETCH(QVariant, expected);
        QCOMPARE(actual, expected);
    }

    // Draws the line between two groups of settings: what the user chose survives a reset, while
    // what a single report sets up returns to its default. A new field has to be placed in one of
    // the groups, and this test is where that choice shows.
    void resetDefaultsKeepsUserFormat()
    {
        TPrintFormatPage page;
        Customise(page);
        // These fields are not touched by Customise(). Each gets a value other than its default,
        // since a reset could not be told from no reset otherwise.
        page.TopMargin = 0.3;
        page.FrameSpaceLeft = 0.2;
        page.CellPadding = 0;
        page.SeparatorChar = u';';
        page.ColumnVisible = {true, false};
        page.HeaderRows = {{QStringLiteral("a|b"), 0}};
        page.AutoSubTitle = true;
        page.Title = QStringLiteral("Tytuł");
        page.RegistryKey = ProductKey;
        // 4 allows a selection only, so the reset has to bring back 2 and also turn IsSelection()
        // off.
        page.SetPrintOptions(4);
        const QImage logo(4, 2, QImage::Format_RGB32);
        page.HeaderLogo = logo;
        page.ResetDefaults();

        // The user's margins, fonts, texts and choices stay.
        QCOMPARE(page.TopMargin, 0.3);
        QCOMPARE(page.LeftMargin, 0.75);
        QCOMPARE(page.TextFont.Style(), fsBold | fsItalic);
        QCOMPARE(page.HeaderLeftFont.Name(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(page.HeaderFooterTexts[2], QStringLiteral("Sieć 50%"));
        QCOMPARE(int(page.TypePrint), 1);
        QVERIFY(page.BlackAndWhite);
        QCOMPARE(int(page.LineWidth), 3);
        QCOMPARE(page.Title, QStringLiteral("Tytuł"));
        QCOMPARE(page.RegistryKey, ProductKey);
        QCOMPARE(page.HeaderLogo, logo);
        // Frame, rules, page number and row layout come back.
        QVERIFY(page.PrintFrame());
        QVERIFY(!page.PrintLogoHeader);
        QCOMPARE(page.HeaderVertLine, 0.01);
        QCOMPARE(page.NumberPageText, QStringLiteral("#strona#"));
        QCOMPARE(int(page.NumberPagePosition), 3);
        QCOMPARE(page.FrameSpaceLeft, 0.0);
        QCOMPARE(page.CellPadding, 0.1);
        QCOMPARE(page.SeparatorChar, QChar('|'));
        QVERIFY(page.ColumnVisible.isEmpty());
        QVERIFY(page.HeaderRows.isEmpty());
        QVERIFY(!page.AutoSubTitle);
        QCOMPARE(page.PrintOptions(), 2);
        QVERIFY(!page.IsSelection());

        // The order matters: switching the frame on leaves the 0.3 in place, while switching it
        // off afterwards sets it to 0.0.
        page.FrameSpaceTop = 0.3;
        page.SetPrintFrame(true);
        QCOMPARE(page.FrameSpaceTop, 0.3);
        page.SetPrintFrame(false);
        QCOMPARE(page.FrameSpaceTop, 0.0);
    }

    void expandMacros_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title and date") << "#tytuł# (#data#)"
                                        << "Sieć"
                                        << "Sieć (2024-05-06)";
        // Expansion tells capitals from small letters: a macro in capitals is printed as it
        // stands, although DecodeStoredText() lets it through.
        QTest::newRow("capitals stay") << "#TYTUŁ#"
                                       << "Sieć"
                                       << "#TYTUŁ#";
        // Each macro gets a different value, so two of them swapped would show in the result.
        QTest::newRow("every macro")
            << "#data#|#producent#|#nr.fabryczny#|#obiekt#|#tytuł#|#podtytuł#|#strona#|#maxstr#"
            << "T"
            << "2024-05-06|Kolmar|123|Stacja|T|Pod|3|7";
        // Text brought in by one macro is still searched for page macros: #tytuł# becomes "s.
        // #strona#", and with page 3 that becomes "s. 3".
        QTest::newRow("page macro inside the title") << "#tytuł#"
                                                     << "s. #strona#"
                                                     << "s. 3";
        QTest::newRow("empty") << ""
                               << "Sieć"
                               << "";
    }

    void expandMacros()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        TPrintFormatPage page;
        page.DateText = QStringLiteral("2024-05-06");
        page.Producer = QStringLiteral("Kolmar");
        page.SerialNumber = QStringLiteral("123");
        page.ObjectName = QStringLiteral("Stacja");
        page.Title = title;
        page.SubTitle = QStringLiteral("Pod");
        page.PageNumber = 3;
        page.PageCount = 7;
        page.HeaderFooterTexts[5] = text;
        QCOMPARE(page.ExpandMacros(5), expected);
        // 13 is one above the highest slot these tests fill, and asking for it gives an empty
        // text, not an error.
        QCOMPARE(page.ExpandMacros(13), QString());
    }

    void macroNamesAndPageNumberText()
    {
        QCOMPARE(TPrintFormatPage::MacroName(0), QStringLiteral("#data#"));
        QCOMPARE(TPrintFormatPage::MacroName(7), QStringLiteral("#maxstr#"));
        // Indexes 0 to 7 name macros; one past the end gives an empty name, so a caller can notice
        // the end of the list. PageMacroName() counts separately, and there #maxstr# is number 1.
        QCOMPARE(TPrintFormatPage::MacroName(8), QString());
        QCOMPARE(TPrintFormatPage::PageMacroName(1), QStringLiteral("#maxstr#"));
        TPrintFormatPage page;
        page.NumberPageText = QStringLiteral("Strona #strona# z #maxstr#");
        // The page and the count come in as ready texts, not from PageNumber and PageCount, so a
        // caller can pass whatever should stand in their place.
        QCOMPARE(page.PageNumberText("3", "7"), QStringLiteral("Strona 3 z 7"));
    }

    void decodeStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one macro") << "#strona#"
                                   << "#strona#";
        QTest::newRow("text with macros") << "Strona #strona# z #maxstr#"
                                          << "Strona #strona# z #maxstr#";
        // Opens with a hash but is not a single macro name, so the stored text is refused and the
        // current one is returned.
        QTest::newRow("two macros") << "#strona#/#maxstr#"
                                    << "bieżący";
        // Accepted in capitals and kept as written, without being turned into small letters.
        QTest::newRow("macro in capitals") << "#TYTUŁ#"
                                           << "#TYTUŁ#";
        QTest::newRow("lone hash") << "#"
                                   << "bieżący";
        // An empty stored text is a valid value and does not fall back to the current one, unlike
        // the lone hash above.
        QTest::newRow("empty") << ""
                               << "";
    }

    void decodeStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // The second argument stands for the text the page holds now; getting it back means the
        // stored text was refused.
        QCOMPARE(TPrintFormatPage::DecodeStoredText(stored, QStringLiteral("bieżący")), expected);
    }

    void footerPrintText_data()
    {
        QTest::addColumn<QString>("machineValues");
        QTest::addColumn<QString>("registryKey");
        QTest::addColumn<QString>("producer");
        QTest::addColumn<QString>("expected");
        QString version;
        GetAppVersionText(version);
        // The stamp names the program by its title, which the site manager sets apart from
        // Qt's display name.
        SetApplicationTitle(QStringLiteral("Orvix tytuł"));
        const QString program = ApplicationTitle();
        // If the two names were equal, the fallback rows below would pass even with the wrong name
        // in the stamp.
        QVERIFY(program != QGuiApplication::applicationDisplayName());
        // The build is joined to the version with a dot: "2.1" and "15" give "2.1.15". Without a
        // producer the text still ends in a comma and a blank.
        QTest::newRow("version and build")
            << "\"ProductName\"=\"Orvix\"\n\"Version\"=\"2.1\"\n\"Build\"=\"15\"" << ProductKey
            << ""
            << "Druk: Orvix v. 2.1.15, ";
        // Values may contain %1, %2 or %s and must come out as they are. Filling them in one after
        // another with arg() would replace a marker that belongs to the data.
        QTest::newRow("percent in a value")
            << "\"ProductName\"=\"50%s %1\"\n\"Version\"=\"2.1\"" << ProductKey << "K%2"
            << "Druk: 50%s %1 v. 2.1, K%2";
        // The values are imported under ProductKey while the page looks under another key, so both
        // name and version fall back to the program's own.
        QTest::newRow("no such key") << "\"Version\"=\"2.1\""
                                     << "\\Software\\Other"
                                     << "Kolmar"
                                     << "Druk: " + program + " v. " + version + ", Kolmar";
        QTest::newRow("no key given") << "\"Version\"=\"2.1\""
                                      << ""
                                      << ""
                                      << "Druk: " + program + " v. " + version + ", ";
        // Each value falls back by itself: a Version of the wrong type gives the program's
        // version, yet the readable Build is still added as ".7", and the missing ProductName
        // gives the program title.
        QTest::newRow("value of another type")
            << "\"Version\"=dword:00000002\n\"Build\"=\"7\"" << ProductKey << ""
            << "Druk: " + program + " v. " + version + ".7, ";
    }

    void footerPrintText()
    {
        QFETCH(QString, machineValues);
        QFETCH(QString, registryKey);
        QFETCH(QString, producer);
        QFETCH(QString, expected);
        // The product values come from HKEY_LOCAL_MACHINE, whereas the page format is stored under
        // HKEY_CURRENT_USER, so the two imports in these tests use different roots.
        ImportRegistry("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE" + ProductKey +
                       "]\n" + machineValues + "\n");
        TPrintFormatPage page;
        page.RegistryKey = registryKey;
        page.Producer = producer;
        QCOMPARE(page.FooterPrintText(), expected);
    }

    void iniStore()
    {
        TPrintFormatPage page;
        Customise(page);
        const QByteArray saved = IniText(page);
        const QByteArray expected = ReadAll(FixturePath("PrintFormat.ini"));
        // A missing fixture would read as an empty array; this check reports that plainly before
        // the comparison.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(saved, expected);

        // A new object reads it all back at creation.
        WriteAll(IniFileName(), saved);
        // No LoadFormat() call is needed, as the constructor reads the ini file. IniText() removed
        // that file earlier, hence the write just before.
        TPrintFormatPage read;
        QCOMPARE(IniText(read), expected);
    }

    // An empty changedLine means the stored line has to be refused and the defaults stay as they
    // are.
    void iniStoredValues_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("changedLine");
        // 2 is a working output kind, but it is not taken from the store: a page does not start
        // out as a text export.
        QTest::newRow("text export kind") << "TypePrint=2"
                                          << "";
        QTest::newRow("unknown kind") << "TypePrint=7"
                                      << "";
        QTest::newRow("spooler kind") << "TypePrint=1"
                                      << "TypePrint=1";
        QTest::newRow("two macros") << "NumberPageText=#strona#/#maxstr#"
                                    << "";
        // 300 does not fit the 0 to 255 range of one byte; the value is refused and not cut down
        // to 44.
        QTest::newRow("character set of 300") << "TextFontCharset=300"
                                              << "";
        QTest::newRow("not a number") << "LeftMargin=szeroki"
                                      << "";
        QTest::newRow("bold text font") << "TextFontStyle=[Bold]"
                                        << "TextFontStyle=[Bold]";
    }

    // A stored value that cannot stand leaves the current one; one that can replaces it.
    void iniStoredValues()
    {
        QFETCH(QString, line);
        QFETCH(QString, changedLine);
        TPrintFormatPage defaults;
        // Taken before the ini file is written, so these lines hold the plain defaults. One line
        // is then replaced if the stored value should be accepted.
        QList<QByteArray> expected = IniLines(defaults);
        if (!changedLine.isEmpty()) {
            // The '=' belongs to the search text so that a key cannot match a longer key that
            // begins with the same letters.
            const QByteArray key = changedLine.section('=', 0, 0).toUtf8() + '=';
            for (QByteArray &l : expected) {
                if (l.startsWith(key))
                    l = changedLine.toUtf8() + '\r';
            }
        }
        // The section holds a single entry, so this also checks that absent keys keep their
        // current values.
        WriteAll(IniFileName(), ("[PrintFormat]\r\n" + line + "\r\n").toUtf8());
        TPrintFormatPage read;
        QCOMPARE(IniLines(read), expected);
    }

    void iniKeepsOtherValuesWhenOneCannotBeStored()
    {
        TPrintFormatPage page;
        // A line break cannot stand in a one-line ini entry, so saving slot 1 has to fail.
        page.HeaderFooterTexts[1] = QStringLiteral("dwa\nwiersze");
        page.HeaderFooterTexts[6] = QStringLiteral("zostaje");
        QVERIFY_THROWS_EXCEPTION(Exception, page.SaveFormat());
        const QByteArray text = ReadAll(IniFileName());
        // The leading line feed ties the search to the start of a line, so a longer key that ends
        // in HeaderLeftText is not taken for this one.
        QVERIFY(!text.contains("\nHeaderLeftText="));
        // The other values are in the file although SaveFormat() raised, so one bad text does not
        // cost the user the rest of the format.
        QVERIFY(text.contains("FooterRightText=zostaje\r\n"));
        QVERIFY(text.contains("PrintFooterRightTextVertLine=0\r\n"));
    }

    void registryStore()
    {
        TPrintFormatPage page;
        Customise(page);
        page.RegistryKey = ProductKey;
        page.SaveFormat();
        const QString exported = FTemp.filePath(QStringLiteral("PrintFormat.reg"));
        RegExportKey(HKEY_CURRENT_USER, ProductKey + "\\PrintFormat", exported);
        QCOMPARE(ReadAll(exported), ReadAll(FixturePath("PrintFormat.reg")));

        // Everything but the output kind, which only the ini file keeps, comes back.
        TPrintFormatPage read;
        // The key is set after creation, so the constructor has not looked in the registry and
        // LoadFormat() has to be called explicitly.
        read.RegistryKey = ProductKey;
        read.LoadFormat();
        page.TypePrint = 0;
        QCOMPARE(IniText(read), IniText(page));
    }

    // Shows two different reactions to a damaged store. A number or Boolean that is missing or
    // unfit ends the loading, and it and the values after it keep what the object held; a missing
    // text only reads as empty and loading goes on.
    void registryPartialStore_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("stopKey");    // from this value on the old values stay
        QTest::addColumn<QString>("emptiedKey"); // this text reads as empty
        // In the .reg format a value set to "-" is deleted by the import, which removes one entry
        // from a store that is otherwise complete.
        QTest::newRow("LeftMargin missing") << "\"LeftMargin\"=-"
                                            << "LeftMargin"
                                            << "";
        QTest::newRow("HeaderLeftText missing") << "\"HeaderLeftText\"=-"
                                                << ""
                                                << "HeaderLeftText";
        // 0000012c is 300 in decimal, too large for one byte, so loading stops at this value
        // although its registry type is right.
        QTest::newRow("character set of 300") << "\"SubHeaderLeftFontCharset\"=dword:0000012c"
                                              << "SubHeaderLeftFontCharset"
                                              << "";
        QTest::newRow("Boolean stored as text") << "\"PrintFrame\"=\"1\""
                                                << "PrintFrame"
                                                << "";
        // A double takes eight bytes; four cannot be read as one, and loading stops here.
        QTest::newRow("double of four bytes") << "\"FrameLine\"=hex:00,00,80,3f"
                                              << "FrameLine"
                                              << "";
    }

    void registryPartialStore()
    {
        QFETCH(QString, change);
        QFETCH(QString, stopKey);
        QFETCH(QString, emptiedKey);
        TPrintFormatPage stored;
        Customise(stored);
        // The registry does not keep the output kind, so it has to equal the fresh object's 0 or
        // the comparison would fail on that line alone.
        stored.TypePrint = 0;
        stored.RegistryKey = ProductKey;
        stored.SaveFormat();
        ImportRegistry("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + ProductKey +
                       "\\PrintFormat]\n" + change + "\n");

        TPrintFormatPage read;
        QList<QByteArray> expected = IniLines(stored);
        const QList<QByteArray> old = IniLines(read);
        // Old and expected lines are matched by position below, which only works while both lists
        // have the same length and order.
        QCOMPARE(old.size(), expected.size());
        if (!stopKey.isEmpty()) {
            const QByteArray key = stopKey.toUtf8() + '=';
            const auto at = std::find_if(expected.begin(), expected.end(),
                                         [&](const QByteArray &l) { return l.startsWith(key); });
            QVERIFY(at != expected.end());
            std::copy(old.begin() + (at - expected.begin()), old.end(), at);
        }
        if (!emptiedKey.isEmpty()) {
            for (QByteArray &l : expected) {
                if (l.startsWith(emptiedKey.toUtf8() + '='))
                    l = emptiedKey.toUtf8() + "=\r";
            }
        }
        read.RegistryKey = ProductKey;
        read.LoadFormat();
        QCOMPARE(IniLines(read), expected);
    }

    void registryWithoutKeyChangesNothing()
    {
        TPrintFormatPage page;
        const QByteArray before = IniText(page);
        page.RegistryKey = ProductKey;
        page.LoadFormat();
        QCOMPARE(IniText(page), before);
        // Loading from a key that is not there must not create it; the check opens the registry
        // for reading only, so it cannot create the key itself.
        QVERIFY(!TRegistry(KEY_READ).KeyExists(ProductKey + "\\PrintFormat"));
    }

    // The count is the number of separators plus one, except that a separator at the end opens no
    // further cell, and a row has at least one cell. So "a||b" has 3 cells, "|a" has 2, and "a|",
    // "|" and "" have 1 each.
    void cellCount_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("count");
        QTest::newRow("empty row") << "" << 1;
        QTest::newRow("one cell") << "a" << 1;
        QTest::newRow("separator at the end") << "a|" << 1;
        QTest::newRow("empty cell between") << "a||b" << 3;
        QTest::newRow("separator alone") << "|" << 1;
        QTest::newRow("empty first cell") << "|a" << 2;
        QTest::newRow("three cells") << "a|b|c" << 3;
    }

    void cellCount()
    {
        QFETCH(QString, line);
        QFETCH(int, count);
        TPrintFormatPage page;
        QCOMPARE(page.CellCount(line), count);
    }

    // Codes count only at the start of a cell. Styles add up, while for size and kind the last
    // code wins; without a code the size is 2 and the kind 0.
    void parseLineCodes_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        const int bold = fsBold, italic = fsItalic, under = fsUnderline, strike = fsStrikeOut;
        QTest::newRow("plain") << "abc" << 0 << 0 << 0 << 0 << 2 << "abc";
        QTest::newRow("styles add up") << "\x01\x06x" << 0 << 0 << (bold | italic) << 0 << 2 << "x";
        QTest::newRow("underline, strike-out, no text")
            << "\x14\x12" << 0 << 0 << (under | strike) << 0 << 2 << "";
        // Each tab is counted, and tabs set the kind to 3.
        QTest::newRow("two tabs") << "\t\tA" << 0 << 2 << 0 << 3 << 2 << "A";
        // The literal is split because a hex escape takes in as many hex digits as follow: written
        // in one piece, the 3 and the A would become part of the code. The digit after code 7 is
        // the level and does not appear in the text.
        QTest::newRow("keep with three") << "\x07"
                                            "3A"
                                         << 3 << 0 << 0 << 0 << 2 << "A";
        QTest::newRow("code 7 before a letter") << "\x07"
                                                   "A"
                                                << 0 << 0 << 0 << 0 << 2 << "A";
        // Code 7 without a digit gives level 0 and uses up nothing after it, so the next code
        // still has its effect.
        QTest::newRow("code 7 before a code") << "\x07\x01x" << 0 << 0 << bold << 0 << 2 << "x";
        QTest::newRow("code 7 at the end") << "\x07" << 0 << 0 << 0 << 0 << 2 << "";
        QTest::newRow("later size wins") << "\x15\x19x" << 0 << 0 << 0 << 0 << 5 << "x";
        QTest::newRow("later kind wins") << "\x02\x11x" << 0 << 0 << 0 << 1 << 2 << "x";
        QTest::newRow("centred across the row") << "\x03x" << 0 << 0 << 0 << 6 << 2 << "x";
        QTest::newRow("row end") << "\x10x" << 0 << 0 << 0 << 5 << 2 << "x";
        QTest::newRow("left in column") << "\x1a\x16x" << 0 << 0 << 0 << 4 << 1 << "x";
        // A code without a meaning here is skipped and does not end the run of codes: the size
        // code after it still counts.
        QTest::newRow("other code dropped") << "\x05\x18x" << 0 << 0 << 0 << 0 << 4 << "x";
        // A blank is ordinary text and ends the run of codes, so the code after it stays in the
        // text.
        QTest::newRow("codes after text stay") << " \x01x" << 0 << 0 << 0 << 0 << 2 << " \x01x";
    }

    void parseLineCodes()
    {
        QFETCH(QString, cell);
        TPrintFormatPage page;
        // The output variables start with values no row expects, so a result that ParseLineCodes()
        // leaves unset shows up as a failure.
        int level = -1, tabs = -1;
        TFontStyles style = fsBold | fsItalic | fsUnderline | fsStrikeOut;
        std::uint8_t kind = 99, size = 99;
        QString text = QStringLiteral("old");
        page.ParseLineCodes(cell, level, tabs, style, kind, size, text);
        QTEST(level, "level");
        QTEST(tabs, "tabs");
        QTEST(int(style), "style");
        QTEST(int(kind), "kind");
        QTEST(int(size), "size");
        QTEST(text, "text");
    }

    void cellAlignFlags_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<unsigned>("flags");
        // Indexed by kind. Kind 6, centred across the row, shares 297 with kind 2, and kind 5, the
        // row end, shares 298 with kind 1; kinds 0, 3, 4 and 7 all give 296.
        const unsigned flags[] = {296, 298, 297, 296, 296, 298, 297, 296};
        for (int kind = 0; kind < 8; ++kind)
            QTest::addRow("kind %d", kind) << kind << flags[kind];
    }

    void cellAlignFlags()
    {
        QFETCH(int, kind);
        QTEST(TPrintFormatPage::CellAlignFlags(std::uint8_t(kind)), "flags");
    }

    void stripControls_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // Separators go together with the codes, so the cells join without a gap.
        QTest::newRow("cells run together") << "\x01"
                                               "a|b"
                                            << "ab";
        QTest::newRow("tab removed") << "a\tb"
                                     << "ab";
        // The digit after code 7 belongs to the code and has to go with it, otherwise a stray 3
        // would be printed.
        QTest::newRow("keep code with its digit") << "\x07"
                                                     "3x"
                                                  << "x";
        QTest::newRow("line feed stays") << "a\nb\r"
                                         << "a\nb\r";
        // Here an unknown code stays in the line, unlike in ParseLineCodes(), which drops it.
        QTest::newRow("other control code stays") << "\x05"
                                                     "a"
                                                  << "\x05"
                                                     "a";
        QTest::newRow("code 4 removed") << "\x04\x19\x1a"
                                           "a"
                                        << "a";
        QTest::newRow("tilde stays") << "a~b"
                                     << "a~b";
    }

    void stripControls()
    {
        QFETCH(QString, line);
        TPrintFormatPage page;
        QTEST(page.StripControls(line), "expected");
    }

    void formatTextRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<bool>>("visible");
        QTest::addColumn<QString>("expected");
        // A shown row starts with "| " and has " | " between cells; a hidden cell takes its
        // separator with it.
        QTest::newRow("middle column hidden")
            << "a|b|c" << QList<bool>{true, false, true} << "| a | c";
        // Hiding the last column leaves the separator in front of it as a closing one, so the row
        // ends in "|".
        QTest::newRow("last column hidden")
            << "a|b|c" << QList<bool>{true, true, false} << "| a | b |";
        // Once the list has entries, cells beyond its end count as hidden; only an empty list
        // shows all columns.
        QTest::newRow("cells beyond the list")
            << "a|b|c|d" << QList<bool>{true, true} << "| a | b |";
        // A line without a separator is not treated as table cells, so the hidden first column has
        // no effect on it.
        QTest::newRow("no separator") << "abc" << QList<bool>{false} << "abc";
        QTest::newRow("all columns") << "\x01"
                                        "a|b"
                                     << QList<bool>() << "| a | b";
        QTest::newRow("tilde dropped") << "a~b|c" << QList<bool>() << "| ab | c";
        // A tab becomes as many blanks as TabWidth says, which is 2 by default.
        QTest::newRow("tab as blanks") << "a\tb" << QList<bool>() << "a  b";
        QTest::newRow("trailing blanks") << "a|b  " << QList<bool>() << "| a | b";
    }

    void formatTextRow()
    {
        QFETCH(QString, line);
        QFETCH(QList<bool>, visible);
        TPrintFormatPage page;
        page.ColumnVisible = visible;
        QTEST(page.FormatTextRow(line), "expected");
        // Formatting must leave the page's own separator as it was, or the next row would be split
        // differently.
        QCOMPARE(page.SeparatorChar, QChar('|'));
    }

    void exportBytes_data()
    {
        QTest::addColumn<QString>("subTitle");
        QTest::addColumn<THeaderRows>("headerRows");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QByteArray>("bytes");
        // The file opens with the UTF-8 byte order mark. The empty subtitle still takes up a line,
        // which gives the second CR LF.
        QTest::newRow("title only") << "" << THeaderRows() << QStringList()
                                    << QByteArray("\xEF\xBB\xBF"
                                                  "T\r\n\r\n");
        // The expected rules fit the length of the formatted header line less the number given
        // with that row: 20 letters and 2 give 18 dashes here, while "| Nr | Nazwa" with 12
        // characters and 0 gives 12 below.
        const QByteArray rule(18, '-');
        QTest::newRow("header block")
            << "" << THeaderRows{{QStringLiteral("abcdefghijklmnopqrst"), 2}} << QStringList()
            << QByteArray("\xEF\xBB\xBF"
                          "T\r\n\r\n" +
                          rule + "\r\nabcdefghijklmnopqrst\r\n" + rule + "\r\n");
        // Covers the conversions in one file: the $~W$ mark in the subtitle becomes Ω, and the
        // bold code and the tilde vanish from the second row.
        QTest::newRow("rows") << "Opór $~W$" << THeaderRows{{QStringLiteral("Nr|Nazwa"), 0}}
                              << QStringList{"1|Zażółć", "\x01"
                                                         "2|~x"}
                              << QByteArray("\xEF\xBB\xBF"
                                            "T\r\nOpór Ω\r\n------------\r\n| Nr | Nazwa\r\n"
                                            "------------\r\n| 1 | Zażółć\r\n| 2 | x\r\n");
    }

    void exportBytes()
    {
        QFETCH(QString, subTitle);
        QFETCH(THeaderRows, headerRows);
        QFETCH(QStringList, rows);
        QFETCH(QByteArray, bytes);
        TPrintFormatPage *page = Engine();
        page->Title = QStringLiteral("T");
        page->SubTitle = subTitle;
        page->HeaderRows = headerRows;
        // The kind is set before the job because SetPrintJob() looks at it: for a text kind it
        // takes the page count as 1 without running the procedure.
        page->TypePrint = 2;
        page->SetPrintJob(RowsProc, {});
        Log.Rows = rows;
        page->WriteTextFile();
        QCOMPARE(ReadAll(page->ReportFileName), bytes);
    }

    void exportDialog_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void exportDialog()
    {
        QFETCH(bool, confirm);
        TPrintFormatPage *page = Engine();
        const QString defaultFile = page->ReportFileName;
        const QString chosen = FTemp.filePath(QStringLiteral("lista.txt"));
        QFile::remove(chosen);
        // Starts from the spooler kind to show that the export writes a text file all the same and
        // then puts the kind back.
        page->TypePrint = 1;
        page->Title = QStringLiteral("Lista");
        page->SetPrintJob(RowsProc, {});
        Log.Rows = {QStringLiteral("a|b")};
        QStringList seen;
        // Stands in for the modal dialog, which would otherwise wait for a user. It records how
        // the dialog was set up and then plays the user's part.
        PrintEngineDialogs().ExecSaveDialog = [&](QFileDialog &Dialog) {
            seen << QString::number(Dialog.acceptMode() == QFileDialog::AcceptSave)
                 << QString::number(Dialog.testOption(QFileDialog::DontConfirmOverwrite))
                 << Dialog.defaultSuffix() << Dialog.nameFilters() << Dialog.selectedFiles();
            if (!confirm)
                return int(QDialog::Rejected);
            // Picks another file than the offered one; only after a confirmed dialog may that name
            // become the new ReportFileName.
            Dialog.selectFile(chosen);
            return int(QDialog::Accepted);
        };
        page->ExportToFile();
        // Save mode with the overwrite prompt, the text suffix and filter, the last file.
        QCOMPARE(seen, (QStringList{"1", "0", "txt", "Pliki tekstowe (*.txt)", defaultFile}));
        QCOMPARE(page->ReportFileName, confirm ? chosen : defaultFile);
        QCOMPARE(ReadAll(chosen), confirm ? QByteArray("\xEF\xBB\xBF"
                                                       "Lista\r\n\r\n| a | b\r\n")
                                          : QByteArray());
        // Holds in both rows: after confirming, the text went to the chosen file, and after
        // cancelling nothing was written.
        QVERIFY(!QFile::exists(defaultFile));
        QCOMPARE(int(page->TypePrint), 1);
    }

    void exportFailureKeepsOldFile()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        WriteAll(page->ReportFileName, "stary raport\r\n");
        page->SetPrintJob(RowsProc, {});
        Log.Rows = {QStringLiteral("nowy")};
        Log.Throw = true;
        // Accepts the name already offered, so the export is aimed at the existing file.
        PrintEngineDialogs().ExecSaveDialog = [](QFileDialog &) { return int(QDialog::Accepted); };
        QVERIFY_THROWS_EXCEPTION(Exception, page->ExportToFile());
        QCOMPARE(Log.Calls, 1);
        QCOMPARE(ReadAll(page->ReportFileName), QByteArray("stary raport\r\n"));
        QCOMPARE(int(page->TypePrint), 1);
        // Besides the old report no other file beginning with "Raport" may remain, so a partly
        // written copy under such a name would be noticed here.
        QCOMPARE(QDir(FTemp.path()).entryList({"Raport*"}, QDir::Files), QStringList{"Raport.txt"});
    }

    void exportToMissingFolderRaises()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 2;
        // The folder "brak" is not created, so the file cannot be opened and the engine has to
        // raise an error instead of losing the report silently.
        page->ReportFileName = FTemp.filePath(QStringLiteral("brak/raport.txt"));
        page->SetPrintJob(RowsProc, {});
        QVERIFY_THROWS_EXCEPTION(EInOutError, page->WriteTextFile());
    }

    void spoolerJobThroughPrint()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        page->Title = QStringLiteral("T");
        page->SetPrintJob(RowsProc, {});
        QCOMPARE(page->PageCount, 1);
        Log.Rows = {QStringLiteral("\x01"
                                   "a|b")};
        // The Boolean options are stored as 0 or 1 beside the page numbers, so one list describes
        // the whole dialog.
        QList<int> seen;
        PrintEngineDialogs().ExecPrintDialog = [&](QPrintDialog &Dialog) {
            seen << Dialog.minPage() << Dialog.maxPage() << Dialog.fromPage() << Dialog.toPage()
                 << Dialog.testOption(QAbstractPrintDialog::PrintPageRange)
                 << Dialog.testOption(QAbstractPrintDialog::PrintSelection)
                 << Dialog.printer()->collateCopies();
            return int(QDialog::Accepted);
        };
        // Noted before printing so that the search below considers only newer jobs and not an
        // earlier one with the same title.
        const int before = LastServerJobId();
        QVERIFY(page->Print());
        // Pages 1 to the count, page numbers allowed, no selection, collated.
        QCOMPARE(seen, (QList<int>{1, 1, 1, 1, 1, 0, 1}));
        QCOMPARE(Log.Calls, 1);
        const auto job = WaitForCapturedJob(QStringLiteral("T"), before);
        QVERIFY(job);
        // Unlike the text file, the spooler data has no byte order mark and no line for the empty
        // subtitle, and its row is stripped of codes and separators.
        QCOMPARE(job->Data, QByteArray("T\r\nab\r\n"));

        // Cancelling the dialog prints nothing.
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Rejected);
        };
        QVERIFY(!page->Print());
        QCOMPARE(Log.Calls, 1);
    }

    void spoolerFailingProcSendsNothing()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        // The process id keeps the title apart from those of other runs whose jobs the server may
        // still list.
        page->Title = QStringLiteral("Przerwany %1").arg(QCoreApplication::applicationPid());
        page->SetPrintJob(RowsProc, {});
        Log.Rows = {QStringLiteral("a")};
        Log.Throw = true;
        QVERIFY_THROWS_EXCEPTION(Exception, page->PrintToSpooler());
        QCOMPARE(Log.Calls, 1);
        // The procedure had already written a row when it failed, yet no job with this title may
        // reach the server.
        QVERIFY(ServerJobsTitled(page->Title).isEmpty());
    }

    void spoolerQueueThatDoesNotPrint_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("refusing jobs") << "refusing";
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("failing backend") << "failing";
    }
    void spoolerQueueThatDoesNotPrint()
    {
        // A text job to a queue that takes none: refused before the rows are written, or,
        // once the backend failed, told in a box; the job never comes out.
        QFETCH(QString, fault);
        TTestQueue test(QStringLiteral("orvix_text_%1").arg(fault), fault == "failing");
        QVERIFY2(test.Made, qPrintable(test.Error));
        const QString &queue = test.Name;
        QStringList boxes;
        SetApplicationErrorBox([&boxes](const QString &Text) { boxes << Text; });
        TPrintFormatPage *page = Engine();
        // A failed check returns from the middle of the test. The guard still removes the box
        // handler, which refers to the local list, and takes the shared printer off this queue,
        // which Engine() would not do while the output is native. Declared after test, it runs
        // before the queue object is destroyed.
        const auto restore = qScopeGuard([page] {
            SetApplicationErrorBox({});
            page->Printer()->setPrinterName(QPrinterInfo::defaultPrinterName());
        });
        if (fault == "refusing")
            QVERIFY2(test.Run(QStringLiteral("cupsreject"), {queue}), qPrintable(test.Error));
        // A stopped CUPS queue can still accept jobs and hold them, so the engine has to look at
        // the queue's state and not only wait for a refusal.
        if (fault == "stopped")
            QVERIFY2(test.Run(QStringLiteral("cupsdisable"), {queue}), qPrintable(test.Error));
        page->TypePrint = 1;
        page->Title = QStringLiteral("Tekst na %1").arg(queue);
        page->Printer()->setPrinterName(queue);
        // QPrinter ignores a name it does not know; without this check the job could go to the
        // previous printer.
        QCOMPARE(page->Printer()->printerName(), queue);
        page->SetPrintJob(RowsProc, {});
        Log.Rows = {QStringLiteral("a")};
        const QString start =
            QStringLiteral("Drukarka %1 nie przyjęła zadania wydruku: ").arg(queue);
        if (fault == "failing") {
            // The queue accepts the job and the backend fails only later. The call therefore
            // returns normally, the rows have been written, and the error comes through the
            // application's error box.
            page->PrintToSpooler();
            QCOMPARE(Log.Calls, 1);
            // Keeps events running while it waits, for at most 60 seconds, since the failure is
            // reported some time after the call.
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].startsWith(start), qPrintable(boxes[0]));
            QVERIFY2(boxes[0].contains(QStringLiteral("Drukarka nie odpowiada")),
                     qPrintable(boxes[0]));
        } else {
            try {
                page->PrintToSpooler();
                QFAIL("no error");
            } catch (const ESpoolerError &e) {
                QVERIFY2(e.Message.startsWith(start), qPrintable(e.Message));
            }
            // Refusal comes before the page procedure is called, so no rows are produced for a job
            // that cannot be taken.
            QCOMPARE(Log.Calls, 0);
            QVERIFY(ServerJobsTitled(page->Title).isEmpty());
            QVERIFY(boxes.isEmpty());
        }
        for (const TCapturedJob &job : CapturedJobs())
            QVERIFY(job.Title != page->Title);
    }

    void spoolerRefusesPrinterWritingToFile()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        page->SetPrintJob(RowsProc, {});
        QPrinter *printer = page->Printer();
        // The .pdf ending moves QPrinter to file output, which a raw text job cannot use. Engine()
        // restores native output for the next test.
        printer->setOutputFileName(FTemp.filePath(QStringLiteral("wydruk.pdf")));
        QVERIFY_THROWS_EXCEPTION(ESpoolerError, page->PrintToSpooler());
        QCOMPARE(Log.Calls, 0);
    }

    void textOutputsStartAtFirstItem_data()
    {
        QTest::addColumn<int>("typePrint");
        QTest::newRow("spooler") << 1;
        QTest::newRow("text file") << 2;
    }

    void textOutputsStartAtFirstItem()
    {
        QFETCH(int, typePrint);
        TPrintFormatPage *page = Engine();
        page->TypePrint = std::uint8_t(typePrint);
        page->Title = QStringLiteral("Od początku %1").arg(typePrint);
        page->SetPrintJob(RowsProc, {});
        // As a preview page leaves them.
        page->FirstItem = 4;
        page->NextItem = 9;
        page->PageNumber = 3;
        if (typePrint == 1)
            page->PrintToSpooler();
        else
            page->WriteTextFile();
        QCOMPARE(Log.Calls, 1);
        // RowsProc noted these on entry, so the engine had already put 4 and 9 back to 0 before
        // calling it.
        QCOMPARE(Log.SeenFirst, 0);
        QCOMPARE(Log.SeenNext, 0);
        QCOMPARE(page->PageNumber, 0);
    }

    void textKindsCountOnePage_data()
    {
        QTest::addColumn<int>("typePrint");
        QTest::newRow("spooler") << 1;
        QTest::newRow("text file") << 2;
    }

    void textKindsCountOnePage()
    {
        QFETCH(int, typePrint);
        TPrintFormatPage *page = Engine();
        page->TypePrint = std::uint8_t(typePrint);
        // A leftover count from an earlier job: SetPrintJob() has to replace the 7 with 1, and
        // without running the procedure.
        page->PageCount = 7;
        page->SetPrintJob(RowsProc, {});
        QCOMPARE(page->PageCount, 1);
        QCOMPARE(Log.Calls, 0);
    }

    void jobArgsAreCopied()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 2;
        QObject object;
        // One argument for each kind of value a job can carry. The null pointer also arrives as an
        // object argument, holding no object.
        TParamPrintJob args{TParamValue(7),      TParamValue(true),    TParamValue(QChar(u'ż')),
                            TParamValue(2.5),    TParamValue("tekst"), TParamValue(&object),
                            TParamValue(nullptr)};
        page->SetPrintJob(RowsProc, args);
        // Emptied before the output runs, so the procedure can see seven arguments only if the
        // engine keeps its own copy.
        args.clear();
        page->WriteTextFile();
        QCOMPARE(Log.Calls, 1);
        QCOMPARE(Log.Args.size(), 7);
        QList<int> types;
        for (const TParamValue &arg : std::as_const(Log.Args))
            types << arg.VType;
        QCOMPARE(types, (QList<int>{vtInteger, vtBoolean, vtChar, vtExtended, vtString, vtObject,
                                    vtObject}));
        QCOMPARE(Log.Args[0].VInteger, 7);
        QVERIFY(Log.Args[1].VBoolean);
        QCOMPARE(Log.Args[2].VChar, QChar(u'ż'));
        QCOMPARE(Log.Args[3].VExtended, 2.5);
        QCOMPARE(Log.Args[4].VString, QStringLiteral("tekst"));
        QCOMPARE(Log.Args[5].VObject.data(), &object);
        QVERIFY(!Log.Args[6].VObject);
    }

    void destroyedObjectDropsJob_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("destroy");
        for (const char *output : {"text file", "spooler", "print", "export", "count"}) {
            QTest::addRow("%s, object destroyed", output) << QString(output) << true;
            // Counting for a text kind does not call the procedure, as textKindsCountOnePage
            // shows, so a live object would not give the single call expected below.
            if (QByteArray(output) != "count")
                QTest::addRow("%s, object alive", output) << QString(output) << false;
        }
    }

    // The preview can outlive the window whose tree a job prints.
    void destroyedObjectDropsJob()
    {
        QFETCH(QString, output);
        QFETCH(bool, destroy);
        TPrintFormatPage *page = Engine();
        page->TypePrint = output == "text file" ? 2 : 1;
        page->Title = QStringLiteral("Porzucony %1 %2").arg(output).arg(destroy);
        auto *object = new QObject;
        // The null argument is there on purpose: an argument that was null from the start must not
        // be mistaken for an object destroyed later, and the rows with a live object confirm that
        // the job still runs.
        page->SetPrintJob(RowsProc, {TParamValue(object), TParamValue(nullptr)});
        // Deleted between setting the job and the output, the time in which a window can close
        // while its preview stays open.
        if (destroy)
            delete object;
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        PrintEngineDialogs().ExecSaveDialog = [](QFileDialog &) { return int(QDialog::Accepted); };
        if (output == "text file")
            page->WriteTextFile();
        else if (output == "spooler")
            page->PrintToSpooler();
        else if (output == "print")
            QCOMPARE(page->Print(), !destroy);
        else if (output == "export")
            page->ExportToFile();
        else
            page->CountPages();
        QCOMPARE(Log.Calls, destroy ? 0 : 1);
        // The output call itself finds the dead object and forgets the job, so a later attempt has
        // nothing left to run.
        QCOMPARE(page->HasPrintJob(), !destroy);
        // Engine() removed the report file, so it exists here only if this output wrote it.
        if (output == "text file" || output == "export")
            QCOMPARE(QFile::exists(page->ReportFileName), !destroy);
        if (destroy)
            QVERIFY(ServerJobsTitled(page->Title).isEmpty());
        if (!destroy)
            delete object;
    }

    // The values combine as bits: 2 allows a page range and 4 a selection, so 6 allows both.
    void printOptions_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("pageRange");
        QTest::addColumn<bool>("selection");
        QTest::newRow("none") << 0 << false << false;
        QTest::newRow("page numbers") << 2 << true << false;
        QTest::newRow("selection") << 4 << false << true;
        QTest::newRow("both") << 6 << true << true;
    }

    void printOptions()
    {
        QFETCH(int, value);
        QFETCH(bool, pageRange);
        QFETCH(bool, selection);
        TPrintFormatPage *page = Engine();
        page->TypePrint = 2;
        page->SetPrintJob(RowsProc, {});
        page->SetPrintOptions(value);
        QCOMPARE(page->PrintOptions(), value);
        QCOMPARE(page->IsSelection(), selection);
        // Allowing a selection also makes it the printer's starting range. Allowing page numbers
        // only offers that choice in the dialog, and the range stays at all pages.
        QCOMPARE(page->Printer()->printRange(),
                 selection ? QPrinter::Selection : QPrinter::AllPages);
        QList<bool> seen;
        PrintEngineDialogs().ExecPrintDialog = [&](QPrintDialog &Dialog) {
            seen << Dialog.testOption(QAbstractPrintDialog::PrintPageRange)
                 << Dialog.testOption(QAbstractPrintDialog::PrintSelection);
            // Rejecting ends Print() right after the dialog has been set up, which is all this
            // test looks at.
            return int(QDialog::Rejected);
        };
        QVERIFY(!page->Print());
        QCOMPARE(seen, (QList<bool>{pageRange, selection}));
    }

    // The engine applies a page range; the print server must not apply it again.
    void printTakesRangeFromServerOption()
    {
        TPrintFormatPage *page = Engine();
        // With this kind Print() does not run the page procedure, as the zero calls below confirm,
        // so only the handling of the range is at work.
        page->TypePrint = 2;
        page->SetPrintJob(RowsProc, {});
        QVERIFY(page->PagesInRange(1, 9));
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &Dialog) {
            // Plays a dialog that leaves the chosen range in the server options. From
            // "page-ranges", "2-3" the engine has to set the printer's range to 2 to 3 and take
            // that pair out, keeping "number-up"; left in, the range would be applied a second
            // time to pages already picked.
            Dialog.printer()->printEngine()->setProperty(
                CupsOptionsProperty, QStringList{"number-up", "1", "page-ranges", "2-3"});
            return int(QDialog::Accepted);
        };
        QVERIFY(page->Print());
        QCOMPARE(Log.Calls, 0);
        QPrinter *printer = page->Printer();
        QCOMPARE(printer->printEngine()->property(CupsOptionsProperty).toStringList(),
                 (QStringList{"number-up", "1"}));
        QCOMPARE(printer->printRange(), QPrinter::PageRange);
        QCOMPARE(printer->fromPage(), 2);
        QCOMPARE(printer->toPage(), 3);
        // A span is in range only if all of it is: with 2 to 3 chosen, 1 to 2 and 3 to 4 each
        // overlap by one page and are still refused.
        QVERIFY(page->PagesInRange(2, 3));
        QVERIFY(!page->PagesInRange(1, 2));
        QVERIFY(!page->PagesInRange(3, 4));
        // Going back to all pages also keeps the range on the shared printer from reaching a later
        // test.
        page->ResetDefaults();
        QVERIFY(page->PagesInRange(1, 9));
    }
};

// Creates the QApplication that dialogs and widgets need. The .moc file has to be included after
// the class because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(tst_PrintFormatPageUnit)
#include "tst_PrintFormatPageUnit.moc"
