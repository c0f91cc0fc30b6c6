/*
 * Drives the print format dialog as a user would, by clicks, edits and tab changes, and checks
 * what reaches the page settings object, the settings file and the screen. The tests share one
 * page object from GetPrintFormatPage, one settings file and a few replaceable dialog hooks, so a
 * test that needs the page starts from Engine() to get known values. Some tests build the dialog
 * directly and call LoadFromPage and then ApplyOptions; others go through ShowFormatPageDialog,
 * which blocks until the dialog closes. For a blocking call the steps to perform have to be queued
 * beforehand, through WhenModal or WhenShown.
 */
#include "SpinFloatEdit.h"
#include "printing/PrintFormatPageDialog.h"
#include "printing/PrintFormatPageUnit.h"
#include "support/ToolRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// The tests look here for what SaveFormat writes. The suffix is appended to the whole program path
// and replaces nothing, so /b/tst gives /b/tst.ini.
QString IniFileName()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
}

// Returns a path in the build tree. The folder is created on the way, because QImage::save does
// not create missing folders; mkpath accepts a folder that already exists.
QString ImagePath(const QString &Name)
{
    const QString dir = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    QDir().mkpath(dir);
    return dir + u'/' + Name;
}

// Runs Step on the next modal dialog of type T once it is shown.
template <typename T> void WhenModal(std::function<void(T *)> Step)
{
    // A zero timer fires once an event loop runs, which is normally the loop inside the blocking
    // call made after this one. When the active modal widget is missing or of another type, the
    // cast gives null and the same step is queued again, so a nested dialog can be awaited while
    // its parent is still the active one. Step is copied into the timer, but what it captures by
    // reference must live until the dialog has closed.
    QTimer::singleShot(0, [Step] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog) {
            WhenModal<T>(Step);
            return;
        }
        Step(dialog);
    });
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot named with the suffix
// _data first, to supply the rows for its namesake. Engine() is private but not a slot, so it is
// not run as a test.
class tst_PrintFormatPageDialog : public QObject {
    Q_OBJECT

private:
    // Brings the shared page to a fixed start and returns it. The values set after ResetDefaults
    // are those the tests calculate with: printerChoice, for one, relies on the bottom margin of
    // 1.0. The settings file is removed too, so that its later existence proves a save within the
    // current test.
    TPrintFormatPage *Engine()
    {
        TPrintFormatPage *page = GetPrintFormatPage();
        page->ResetDefaults();
        page->TopMargin = 0.6, page->BottomMargin = 1.0, page->LeftMargin = 1.0;
        page->RightMargin = 0.5, page->AdjustTopMargin = 0;
        page->RegistryKey.clear();
        page->TypePrint = 0;
        page->PreviewMode = false;
        page->PageProc = nullptr;
        QFile::remove(IniFileName());
        return page;
    }

private slots:
    // Qt Test calls this before each test function and each data row. Assigning a fresh object
    // drops hooks such as the ExecPrintDialog lambda that printerChoice installs.
    // TFormatPageDialog::FontDialogRunner() is separate and is not reset here.
    void init() { PrintEngineDialogs() = TPrintEngineDialogs(); }

    // Every number field of the margins and the layout shows its whole value at the size
    // the dialog opens with.
    void numberFieldsShowValues_data()
    {
        QTest::addColumn<bool>("widest");
        QTest::newRow("defaults") << false;
        QTest::newRow("widest values") << true;
    }
    void numberFieldsShowValues()
    {
        QFETCH(bool, widest);
        TPrintFormatPage *page = Engine();
        // These values make the longest texts: -99 adds a sign, and 0.455 needs all three decimals
        // of the line width fields.
        if (widest) {
            page->TopMargin = page->BottomMargin = page->LeftMargin = page->RightMargin = 99;
            page->AdjustTopMargin = -99;
            page->FrameLine = page->FrameInsideLine = page->HeaderTopLine = 0.455;
            page->HeaderBottomLine = page->HeaderVertLine = 0.455;
            page->FooterTopLine = page->FooterVertLine = 0.455;
        }
        QStringList cut;
        int checked = 0;
        // Queued before ShowFormatPageDialog, which does not return until the Cancel click at the
        // end of this step. The locals captured by reference therefore outlive their use.
        WhenModal<TFormatPageDialog>([&](TFormatPageDialog *Dialog) {
            for (QWidget *tab : {Dialog->tsMargin, Dialog->tsGraphic}) {
                Dialog->Pages->setCurrentWidget(tab);
                // Lets the tab just selected receive its pending layout and show events, so that
                // the widths measured below are those on screen.
                QApplication::processEvents();
                for (TSpinFloatEdit *edit : tab->findChildren<TSpinFloatEdit *>()) {
                    ++checked;
                    // The style needs the same frame data the edit would paint with: initFrom
                    // copies state, font and palette, while the frame width must be filled in
                    // separately before the contents rectangle is asked for.
                    QStyleOptionFrame option;
                    option.initFrom(edit);
                    option.rect = edit->rect();
                    option.lineWidth =
                        edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
                    // The text area as the line edit paints it: inside the frame and the
                    // text margins, 2 pixels each side.
                    const QRect area =
                        edit->style()
                            ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                            .marginsRemoved(edit->textMargins());
                    const int needed = edit->fontMetrics().horizontalAdvance(edit->text());
                    // Besides the 2 pixels on each side, one more pixel is kept free. An area 40
                    // wide thus accepts a text up to 35 wide, and 36 is reported as cut.
                    if (needed > area.width() - 2 * 2 - 1)
                        cut << QStringLiteral("%1 \"%2\" %3/%4")
                                   .arg(edit->objectName(), edit->text())
                                   .arg(needed)
                                   .arg(area.width());
                }
            }
            Dialog->btnCancel->click();
        });
        QVERIFY(!ShowFormatPageDialog(0));
        // Five margin fields and seven line width fields. The count also proves that the queued
        // step ran, since an empty list of cut texts alone would pass if no field had been
        // visited.
        QCOMPARE(checked, 12);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }

    // The rows treat the options as bits: 4 shows the tsOgolne tab and 8 shows the Apply button.
    // 11 is 8 + 2 + 1, so it gives Apply without that tab, and 12 is 8 + 4, so it gives both.
    void options_data()
    {
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("general");
        QTest::addColumn<bool>("apply");
        QTest::newRow("0") << 0 << false << false;
        QTest::newRow("4") << 4 << true << false;
        QTest::newRow("8") << 8 << false << true;
        QTest::newRow("11") << 11 << false << true;
        QTest::newRow("12") << 12 << true << true;
    }
    void options()
    {
        QFETCH(int, options);
        TFormatPageDialog dialog(Engine());
        dialog.LoadFromPage();
        dialog.ApplyOptions(options);
        QFETCH(bool, general);
        QFETCH(bool, apply);
        QCOMPARE(dialog.Pages->isTabVisible(dialog.Pages->indexOf(dialog.tsOgolne)), general);
        // The dialog is not shown in this test, so isVisible would be false for the button in
        // every row. isHidden reports the button's own setting instead.
        QCOMPARE(!dialog.btnApply->isHidden(), apply);
        QCOMPARE(dialog.Pages->currentWidget(), dialog.tsHeader);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Ustawienia wydruku"));
    }

    void enabledStates_data()
    {
        // Clicks on: f frame, h header, v header vertical lines, F footer, V footer
        // vertical lines, t text print.
        QTest::addColumn<QString>("clicks");
        // One digit per state, in the order of the states array in the test. "110011" for the
        // header click means that the third and fourth digits, the header's top line and its left
        // and right lines, are disabled while the rest stay enabled.
        QTest::addColumn<QString>("expected"); // apply frame header hLeft footer fLeft
        QTest::newRow("defaults") << ""
                                  << "111111";
        QTest::newRow("frame off") << "f"
                                   << "101111";
        QTest::newRow("header off") << "h"
                                    << "110011";
        QTest::newRow("header vertical off") << "v"
                                             << "111011";
        QTest::newRow("footer off") << "F"
                                    << "111100";
        QTest::newRow("footer vertical off") << "V"
                                             << "111110";
        QTest::newRow("text print") << "t"
                                    << "011111";
    }
    void enabledStates()
    {
        TPrintFormatPage *page = Engine();
        // A click toggles a box, so both have to start checked for "v" and "V" to mean switching
        // off. It also lets the left and right line boxes start enabled.
        page->PrintHeaderVertLine = page->PrintFooterVertLine = true;
        TFormatPageDialog dialog(page);
        dialog.LoadFromPage();
        dialog.ApplyOptions(12);
        QFETCH(QString, clicks);
        for (QChar c : clicks) {
            // A letter not named in the chain, here "t", selects the text radio button. The cast
            // gives the innermost choice a common base type, which check box and radio button
            // pointers would not find by themselves.
            QAbstractButton *box = c == u'f'   ? dialog.cbPrintFrame
                                   : c == u'h' ? dialog.cbPrintHeader
                                   : c == u'v' ? dialog.cbHeaderVertLine
                                   : c == u'F' ? dialog.cbPrintFooter
                                   : c == u'V' ? (QAbstractButton *)dialog.cbFooterVertLine
                                               : dialog.rbText;
            box->click();
        }
        const bool states[] = {
            dialog.btnApply->isEnabled(),
            dialog.edFrameLine->isEnabled(),
            dialog.cbHeaderTopLine->isEnabled(),
            dialog.cbHeaderLeftLine->isEnabled() && dialog.cbHeaderRightLine->isEnabled(),
            dialog.cbFooterTopLine->isEnabled(),
            dialog.cbFooterLeftLine->isEnabled() && dialog.cbFooterRightLine->isEnabled()};
        QString got;
        for (bool s : states)
            got += s ? u'1' : u'0';
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
        // Disabled, the marks stay as they were.
        QCOMPARE(dialog.cbHeaderLeftLine->isChecked(), page->PrintHeaderLeftTextVertLine);
    }

    // Saves the page to a file, loads it into the dialog, wipes the page, stores the dialog back
    // and saves again. Equal bytes in both files show that the saved values survived the trip
    // through the widgets. A setting added to the dialog needs a value here that differs from the
    // wiped one, or its loss would go unnoticed.
    void fieldsRoundTrip()
    {
        TPrintFormatPage *page = Engine();
        // Texts are numbered from 1 to 12. Element 0 is left unset, and the last check of this
        // test verifies that storing the dialog does not fill it.
        for (int i = 1; i <= 12; ++i)
            page->HeaderFooterTexts[i] = QStringLiteral("T%1").arg(i);
        page->NumberPageText = QStringLiteral("str.#strona#");
        page->NumberPagePosition = 5;
        page->TopMargin = 1.2, page->BottomMargin = 0.7, page->LeftMargin = 0.3;
        page->RightMargin = 2.5, page->AdjustTopMargin = -0.15;
        page->TypePrint = 1;
        page->SetPrintFrame(false);
        page->FrameLine = 0.125, page->FrameInsideLine = 0.02;
        page->PrintHeader = false, page->PrintLogoHeader = true;
        page->PrintHeaderTopLine = true, page->HeaderTopLine = 0.03;
        page->PrintHeaderBottomLine = false, page->HeaderBottomLine = 0.04;
        page->PrintHeaderVertLine = false, page->HeaderVertLine = 0.05;
        page->PrintHeaderLeftTextVertLine = true, page->PrintHeaderRightTextVertLine = true;
        page->PrintFooter = false, page->PrintLogoFooter = true;
        page->PrintFooterTopLine = false, page->FooterTopLine = 0.06;
        page->PrintFooterVertLine = false, page->FooterVertLine = 0.07;
        page->PrintFooterLeftTextVertLine = true, page->PrintFooterRightTextVertLine = true;
        page->BlackAndWhite = true, page->LineWidth = 4;
        TFormatPageDialog dialog(page);
        dialog.LoadFromPage();
        // The box shows the opposite of the field: BlackAndWhite is true and the box is unchecked.
        // Loading and storing must both invert, or the value would flip on each pass.
        QCOMPARE(dialog.cbBlackAndWhite->isChecked(), false);
        QCOMPARE(dialog.cedSHL->currentText(), QStringLiteral("T7"));
        QCOMPARE(dialog.cedFL->currentText(), QStringLiteral("T4"));
        // The lambda is called on the spot, so the bytes are read after the save and the file is
        // closed again before it is removed and rewritten below.
        const QByteArray before = [&] {
            page->SaveFormat();
            QFile f(IniFileName());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Wipes the page after the dialog has loaded it, so that the values in the second file
        // have to come from StoreToPage. The assignments after ResetDefaults replace further
        // values set above that could otherwise linger.
        page->ResetDefaults();
        page->HeaderFooterTexts = {};
        page->TopMargin = page->BottomMargin = page->LeftMargin = page->RightMargin = 0;
        page->AdjustTopMargin = 0, page->TypePrint = 0, page->BlackAndWhite = false;
        page->LineWidth = 0, page->NumberPageText.clear();
        dialog.StoreToPage();
        // The second save starts without a file, so entries left from the first one cannot make
        // the comparison pass.
        QFile::remove(IniFileName());
        page->SaveFormat();
        QFile f(IniFileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QVERIFY(page->HeaderFooterTexts[0].isEmpty());
    }

    void okStoresCancelDoesNot_data()
    {
        QTest::addColumn<QString>("close");
        QTest::newRow("OK") << "OK";
        QTest::newRow("Anuluj") << "Anuluj";
        QTest::newRow("Escape") << "Escape";
    }
    void okStoresCancelDoesNot()
    {
        QFETCH(QString, close);
        const bool ok = close == u"OK";
        TPrintFormatPage *page = Engine();
        QRect placed;
        WhenShown<TFormatPageDialog>([&](TFormatPageDialog *Dialog) {
            placed = Dialog->frameGeometry();
            // No preview open: Apply starts disabled, and the print type still governs it.
            QVERIFY(!Dialog->btnApply->isEnabled());
            // Text print is chosen first so that going back to graphic print is a real change of
            // selection. That change enables Apply even though it started disabled.
            Dialog->rbText->click();
            QVERIFY(!Dialog->btnApply->isEnabled());
            Dialog->rbGraphic->click();
            QVERIFY(Dialog->btnApply->isEnabled());
            // Two values tell the two ways of storing apart. Apply puts 2.5 into the page, then
            // 3.5 is only typed. OK leaves 3.5 in the page, while Cancel and Escape leave the
            // applied 2.5 and do not undo it.
            Dialog->edTopMargin->SetValue(2.5);
            Dialog->btnApply->click();
            Dialog->edTopMargin->SetValue(3.5);
            if (close == u"Escape")
                QTest::keyClick(Dialog, Qt::Key_Escape);
            else
                (ok ? Dialog->btnOK : Dialog->btnCancel)->click();
        });
        QCOMPARE(ShowFormatPageDialog(11), ok);
        QCOMPARE(page->TopMargin, ok ? 3.5 : 2.5);
        // Engine() removed the file, so its presence comes from this run. Apply was clicked in
        // every row, yet the file is expected only after OK: applying changes the page in memory
        // without saving it.
        QCOMPARE(QFile::exists(IniFileName()), ok);
        // Centred on the work area.
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Integer centres are rounded, so the sum of the horizontal and vertical offsets may reach
        // 2, for example one pixel on each axis.
        QVERIFY2(
            (placed.center() - centre).manhattanLength() <= 2,
            qPrintable(QStringLiteral("%1,%2").arg(placed.center().x()).arg(placed.center().y())));
    }

    // The printer set-up: the engine's printer takes the choice, the label and the page
    // area follow it.
    void printerChoice()
    {
        TPrintFormatPage *page = Engine();
        QPrinter *printer = page->Printer();
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setResolution(600);
        printer->setPageSize(QPageSize(QPageSize::Letter));
        // The printer belongs to the shared page and outlives this test. A failing check returns
        // early, so the paper size is put back by a guard and not by a last statement.
        const auto restore =
            qScopeGuard([printer] { printer->setPageSize(QPageSize(QPageSize::Letter)); });
        // The paper's height in inches below the page body's bottom, 1 inch above it.
        const auto paper = [page] {
            const TPageDevice &device = page->PageDevice();
            const double dpi = device.GetDeviceCaps(LOGPIXELSY);
            return (page->PageArea.Bottom + device.GetDeviceCaps(PHYSICALOFFSETY)) / dpi + 1.0;
        };
        page->ComputePageArea();
        QVERIFY2(qAbs(paper() - 11.0) < 0.01, qPrintable(QString::number(paper())));
        TFormatPageDialog dialog(page);
        dialog.LoadFromPage();
        dialog.ApplyOptions(0);
        QCOMPARE(dialog.btnPrinter->toolTip(), QStringLiteral("Ustawienia drukarki"));
        // Stands in for the user at the print dialog: it changes the dialog's printer and reports
        // acceptance without opening a window, so the click below returns at once.
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &Dialog) {
            // What a user's choice of A4 leaves in the dialog's printer.
            Dialog.printer()->setPageSize(QPageSize(QPageSize::A4));
            return int(QDialog::Accepted);
        };
        dialog.btnPrinter->click();
        QCOMPARE(dialog.lblPrinter->text(), printer->printerName());
        QVERIFY(!dialog.lblPrinter->text().isEmpty());
        // A4 is 297 mm high, which is about 11.69 inches. The lambda reads the page again on this
        // call, so the 0.01 tolerance clearly tells the new area from the Letter height of 11.
        QVERIFY2(qAbs(paper() - 297 / 25.4) < 0.01, qPrintable(QString::number(paper())));
        // Cancelled, nothing follows.
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &Dialog) {
            Dialog.printer()->setPageSize(QPageSize(QPageSize::Letter));
            return int(QDialog::Rejected);
        };
        // The label already holds the printer name from the accepted choice. Clearing it makes any
        // refresh after a cancel visible.
        dialog.lblPrinter->clear();
        const int bottom = page->PageArea.Bottom;
        dialog.btnPrinter->click();
        QVERIFY(dialog.lblPrinter->text().isEmpty());
        QCOMPARE(page->PageArea.Bottom, bottom);
    }

    // The real font dialog: family, size and styles as chosen, the colour a system colour
    // until another is picked, the character set kept; the page's font changes at once.
    void fontDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("pickColour");
        QTest::newRow("chosen") << true << false;
        QTest::newRow("chosen with a colour") << true << true;
        QTest::newRow("cancelled") << false << true;
    }
    void fontDialog()
    {
        TPrintFormatPage *page = Engine();
        page->HeaderLeftFont.SetName(QStringLiteral("DejaVu Sans"));
        page->HeaderLeftFont.SetSize(9);
        page->HeaderLeftFont.SetStyle(TFontStyles());
        page->HeaderLeftFont.SetColor(PrintFontWindowText);
        page->HeaderLeftFont.SetCharset(EASTEUROPE_CHARSET);
        const TFont before = page->HeaderLeftFont;
        // The runner is shared by all instances of the dialog. With none set, the font button
        // opens the real dialog, which the queued step then operates.
        TFormatPageDialog::FontDialogRunner() = nullptr;
        TFormatPageDialog dialog(page);
        QFETCH(bool, accept);
        QFETCH(bool, pickColour);
        WhenModal<QDialog>([&](QDialog *Fonts) {
            auto *chooser = Fonts->findChild<QFontDialog *>();
            auto *buttons = Fonts->findChild<QDialogButtonBox *>();
            QPushButton *colour = nullptr;
            for (QPushButton *b : Fonts->findChildren<QPushButton *>())
                if (b->text() == u"Kolor ...")
                    colour = b;
            // A failing check below returns from this lambda only, and the modal dialog would then
            // stay open with the button click waiting on it. The guard rejects the dialog if it is
            // still visible; after OK or Cancel it does nothing.
            const auto close = qScopeGuard([Fonts] {
                if (Fonts->isVisible())
                    Fonts->reject();
            });
            QVERIFY(chooser && buttons && colour);
            QCOMPARE(chooser->currentFont().family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(chooser->currentFont().pointSize(), 9);
            if (pickColour) {
                // Queued before the click, because the colour dialog blocks inside it. Until that
                // dialog is active the step finds the font dialog, fails the cast and waits
                // another turn.
                WhenModal<QColorDialog>([](QColorDialog *Colours) {
                    Colours->setCurrentColor(QColor(0x12, 0x34, 0x56));
                    Colours->accept();
                });
                colour->click();
            }
            QFont chosen(QStringLiteral("DejaVu Serif"));
            chosen.setPointSize(14);
            chosen.setBold(true);
            chooser->setCurrentFont(chosen);
            (accept ? buttons->button(QDialogButtonBox::Ok)
                    : buttons->button(QDialogButtonBox::Cancel))
                ->click();
        });
        dialog.HeaderFontButtons[0]->click();
        const TFont &font = page->HeaderLeftFont;
        if (!accept) {
            QCOMPARE(font.Name(), before.Name());
            QCOMPARE(font.Size(), before.Size());
            QCOMPARE(font.Color(), before.Color());
            return;
        }
        QCOMPARE(font.Name(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(font.Size(), 14);
        QVERIFY(font.Style() == TFontStyles(fsBold));
        // TColor keeps red in the lowest byte, so the picked colour with red 0x12, green 0x34 and
        // blue 0x56 becomes 0x00563412. Without a pick, the system colour has to come back as the
        // same constant and not as a fixed colour value.
        QCOMPARE(font.Color(), pickColour ? TColor(0x00563412) : PrintFontWindowText);
        QCOMPARE(font.Charset(), EASTEUROPE_CHARSET);
        // The dialog cancelled afterwards takes nothing back.
        dialog.reject();
        QCOMPARE(page->HeaderLeftFont.Name(), QStringLiteral("DejaVu Serif"));
    }

    void spinRangesAndLists()
    {
        TFormatPageDialog dialog(Engine());
        for (TSpinFloatEdit *e : {dialog.edTopMargin, dialog.edBottomMargin, dialog.edLeftMargin,
                                  dialog.edRightMargin}) {
            QCOMPARE(e->MaxValue(), 99.0);
            QCOMPARE(e->IncrementBySpin(), 0.1);
            QVERIFY(!e->AllowEmpty());
        }
        QCOMPARE(dialog.edAdjustTopMargin->MinValue(), -99.0);
        QCOMPARE(dialog.edAdjustTopMargin->IncrementBySpin(), 0.05);
        QCOMPARE(dialog.edAdjustTopMargin->toolTip(),
                 QStringLiteral("Konstrukcyjny offset pionowy drukarki"));
        for (TSpinFloatEdit *e : {dialog.edFrameLine, dialog.edInsideLine, dialog.edHeaderTopLine,
                                  dialog.edHeaderBottomLine, dialog.edHeaderVertLine,
                                  dialog.edFooterTopLine, dialog.edFooterVertLine}) {
            QCOMPARE(e->MinValue(), 0.005);
            QCOMPARE(e->MaxValue(), 0.5);
            QCOMPARE(e->IncrementBySpin(), 0.005);
            // Three decimals are needed for the step of 0.005; with two, neighbouring values could
            // not be told apart in the field.
            QCOMPARE(e->Precision(), 3);
        }
        dialog.cedHC->setEditText(QStringLiteral("własny"));
        // The popup is opened and closed between typing and checking, so a custom text that is not
        // among the eight entries must survive the list being shown.
        dialog.cedHC->showPopup();
        dialog.cedHC->hidePopup();
        QCOMPARE(dialog.cedHC->count(), 8);
        QCOMPARE(dialog.cedHC->itemText(0), TPrintFormatPage::MacroName(0));
        QCOMPARE(dialog.cedHC->currentText(), QStringLiteral("własny"));
        QCOMPARE(dialog.cbLineWidth->itemText(2), QStringLiteral("Cieńka"));
        QCOMPARE(dialog.cbNumberPageText->itemText(5),
                 QStringLiteral("Strona #strona# z #maxstr#"));
        QCOMPARE(dialog.HeaderFontButtons[1]->text(), QStringLiteral("NŚ"));
        QCOMPARE(dialog.FooterFontButtons[2]->text(), QStringLiteral("SP"));
        QVERIFY(dialog.FooterFontButtons[3]->text().isEmpty());
        QCOMPARE(dialog.FooterFontButtons[5]->property("tag").toInt(), 23);
    }

    void fontButtonChangesPageFontAtOnce()
    {
        TPrintFormatPage *page = Engine();
        TFormatPageDialog dialog(page);
        TFont *seen = nullptr;
        // Replaces the font dialog with a function that notes which font object it was given,
        // changes it and reports acceptance.
        TFormatPageDialog::FontDialogRunner() = [&](TFont &Font, QWidget *) {
            seen = &Font;
            Font.SetSize(17);
            return true;
        };
        dialog.FooterFontButtons[4]->click();
        // The lambda refers to a local of this test, so it must be removed before the test
        // returns.
        TFormatPageDialog::FontDialogRunner() = nullptr;
        // Compares addresses, not contents: the button has to hand over the page's own font, which
        // is why the new size is in the page without StoreToPage being called. Index 4 of the
        // footer buttons belongs to the centre font of the sub-footer.
        QCOMPARE(seen, &page->SubFooterCenterFont);
        QCOMPARE(page->SubFooterCenterFont.Size(), 17);
    }

    void screenshots()
    {
        TFormatPageDialog dialog(Engine());
        dialog.LoadFromPage();
        dialog.ApplyOptions(12);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QList<QImage> shown;
        for (int i = 0; i < dialog.Pages->count(); ++i) {
            dialog.Pages->setCurrentIndex(i);
            const QImage shot = dialog.grab().toImage();
            QVERIFY(shot.save(ImagePath(QStringLiteral("FormatPageDialog_%1.png").arg(i))));
            // The picture shows the page chosen, drawn, and another face than every page
            // before it.
            const QWidget *page = dialog.Pages->currentWidget();
            QVERIFY(page->isVisible());
            // Cuts out the tab's page alone. The tab bar highlights a different tab in each
            // picture, so comparing whole pictures would find a difference even between identical
            // pages.
            const QImage face = shot.copy(QRect(page->mapTo(&dialog, QPoint()), page->size()));
            QSet<QRgb> colours;
            for (int y = 0; y < face.height(); y += 2)
                for (int x = 0; x < face.width(); x += 2)
                    colours.insert(face.pixel(x, y));
            // Every second pixel in both directions is sampled, which is enough to tell a drawn
            // page from a blank one. A plain background gives a single colour and fails.
            QVERIFY2(colours.size() > 2, qPrintable(dialog.Pages->tabText(i)));
            QVERIFY2(!shown.contains(face), qPrintable(dialog.Pages->tabText(i)));
            shown.append(face);
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(tst_PrintFormatPageDialog)
#include "tst_PrintFormatPageDialog.moc"
