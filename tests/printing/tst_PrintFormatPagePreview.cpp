#include "printing/PrintFormatPagePreview.h"
#include "printing/PrintFormatPageUnit.h"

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
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

QString IniFileName()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
}

// Where a key typed into the window goes first: the control with the focus, else the window.
QWidget *KeyTarget(QWidget *Window)
{
    Window->activateWindow();
    if (!QTest::qWaitForWindowActive(Window))
        return Window;
    QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == Window ? focus : Window;
}

class TBlockedWatch : public QObject {
public:
    bool Blocked = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowBlocked)
            Blocked = true;
        return false;
    }
};

} // namespace

class tst_PrintFormatPagePreview : public QObject {
    Q_OBJECT

private:
    QStringList FMessages;

    TPrintFormatPage *Engine(int Pages = 1)
    {
        TPrintFormatPage *page = GetPrintFormatPage();
        page->ResetDefaults();
        page->RegistryKey.clear();
        page->TypePrint = 0;
        page->Title = QStringLiteral("Konfiguracja");
        QPrinter *printer = page->Printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setResolution(600);
        printer->setPageSize(QPageSize(QPageSize::Letter));
        page->PageCount = Pages;
        QFile::remove(IniFileName());
        return page;
    }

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
    void init()
    {
        FMessages.clear();
        PrintEngineDialogs() = TPrintEngineDialogs();
        PrintEngineDialogs().ShowMessage = [this](const QString &Text) { FMessages << Text; };
    }
    void cleanup()
    {
        if (PrintPreviewForm())
            PrintPreviewForm()->hide();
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

    void sheetAndCaption()
    {
        TPrintPreviewForm *form = Open();
        QCOMPARE(form->windowTitle(), QStringLiteral("Konfiguracja (podgląd wydruku)"));
        QCOMPARE(form->cbPercent->currentText(), QStringLiteral("116%"));
        QCOMPARE(form->PagePanel->pos(), QPoint(8, 8));
        QCOMPARE(form->pShadow->pos(), QPoint(13, 13));
        QCOMPARE(form->pShadow->size(), form->PagePanel->size());
        QCOMPARE(form->tbLine->toolTip(), QStringLiteral("Wybierz grubość linii rysunku"));
        QCOMPARE(form->cbPercent->maxVisibleItems(), 12);
        form->cbPercent->showPopup();
        form->cbPercent->hidePopup();
        QCOMPARE(form->cbPercent->count(), 10);
        QCOMPARE(form->cbPercent->itemText(8), QStringLiteral("Szerokość strony"));
        QDir().mkpath(QStringLiteral(ORVIX_BINARY_DIR "/tests/images"));
        QVERIFY(form->grab().save(QStringLiteral(ORVIX_BINARY_DIR "/tests/images/PrintPreview.png")));
    }

    void zoomRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("sheetWidth");
        QTest::newRow("75") << "75" << "75%" << 612;
        QTest::newRow("75%") << "75%" << "75%" << 612;
        QTest::newRow("100") << "100" << "100%" << 816;
        QTest::newRow("800") << "800" << "800%" << 6528;
        QTest::newRow("0") << "0" << "10%" << 82;
        QTest::newRow("-5") << "-5" << "10%" << 82;
        QTest::newRow("100000") << "100000" << "2000%" << 16320;
        QTest::newRow("huge") << "99999999999999999999999" << "2000%" << 16320;
    }
    void zoomRules()
    {
        TPrintPreviewForm *form = Open();
        QFETCH(QString, typed);
        form->cbPercent->setFocus();
        form->cbPercent->setEditText(typed);
        QTest::keyClick(form->cbPercent->lineEdit(), Qt::Key_Return);
        QFETCH(QString, shown);
        QFETCH(int, sheetWidth);
        QCOMPARE(form->cbPercent->currentText(), shown);
        QCOMPARE(form->PagePanel->width(), sheetWidth);
        if (typed == u"75")
            QCOMPARE(form->Zoom(), 12.0);
    }

    void wrongZoomTextKeepsZoom()
    {
        TPrintPreviewForm *form = Open();
        const double zoom = form->Zoom();
        form->ApplyZoomText(QStringLiteral("7x5"));
        QVERIFY(FMessages.contains(QStringLiteral("Niewłaściwy znak na pozycji 2")));
        QCOMPARE(form->Zoom(), zoom);
    }

    void tinyBoxZoomIsTenPercent()
    {
        TPrintPreviewForm *form = Open();
        form->ScrollBox->resize(40, 40);
        form->ZoomFullPage();
        QCOMPARE(form->cbPercent->currentText(), QStringLiteral("10%"));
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
        QTest::newRow("Page Down, Page Up") << 3 << "DDU" << "Strona 2 z 3" << "1111";
        QTest::newRow("prev on the first") << 3 << "p" << "Strona 1 z 3" << "0011";
        QTest::newRow("last, first") << 3 << "lf" << "Strona 1 z 3" << "0011";
    }
    void navigation()
    {
        QFETCH(int, pages);
        TPrintPreviewForm *form = Open(pages);
        QFETCH(QString, keys);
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
        page->PageCount = 3;
        page->Preview(true);
        QCOMPARE(form->CurrentPage(), 3);
        QCOMPARE(form->edPage->text(), QStringLiteral("Strona 3 z 3"));
        QVERIFY(form->isVisible());
    }

    void escapeHidesAndEndsPreviewMode()
    {
        TPrintPreviewForm *form = Open();
        GetPrintFormatPage()->PreviewMode = true;
        QTest::keyClick(KeyTarget(form), Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        QVERIFY(!GetPrintFormatPage()->PreviewMode);
        QCOMPARE(PrintPreviewForm(), form);
    }

    void colourAndLineWidthStore()
    {
        TPrintPreviewForm *form = Open();
        TPrintFormatPage *page = GetPrintFormatPage();
        QVERIFY(form->ColorAction->isChecked());
        form->ColorAction->trigger();
        QVERIFY(page->BlackAndWhite);
        QVERIFY(QFile::exists(IniFileName()));
        QFile::remove(IniFileName());
        page->LineWidth = 3;
        emit form->pmLine->aboutToShow();
        QAction *checked = form->LineGroup->checkedAction();
        QVERIFY(checked);
        QCOMPARE(checked->text(), QStringLiteral("Średnia"));
        form->pmLine->actions().last()->trigger();
        QCOMPARE(page->LineWidth, 5);
        QVERIFY(QFile::exists(IniFileName()));
    }

    void failedPrintStillPaints()
    {
        TPrintPreviewForm *form = Open();
        TPrintFormatPage *page = GetPrintFormatPage();
        page->PageProc = [](const TParamPrintJob &) {};
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) -> int {
            throw Exception(QStringLiteral("Drukarka odmówiła"));
        };
        form->PrintAction->trigger();
        QVERIFY(!form->Printing());
        QVERIFY(FMessages.contains(QStringLiteral("Drukarka odmówiła")));
        QVERIFY(form->isVisible());
        page->PageProc = nullptr;
    }

    void renderErrorReportedOnce()
    {
        TPrintPreviewForm *form = Open();
        QCoreApplication::processEvents();
        FMessages.clear();
        GetPrintFormatPage()->TypePrint = 0;
        form->PagePaintBox->repaint();
        form->PagePaintBox->repaint();
        QCoreApplication::processEvents();
        QVERIFY(FMessages.size() <= 1);
    }

    void notBlockedByModalCaller()
    {
        Engine();
        QDialog modal;
        modal.setModal(true);
        modal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&modal));
        TBlockedWatch watch;
        TPrintFormatPage *page = GetPrintFormatPage();
        if (PrintPreviewForm())
            PrintPreviewForm()->installEventFilter(&watch);
        page->Preview(false);
        PrintPreviewForm()->installEventFilter(&watch);
        QCoreApplication::processEvents();
        QVERIFY(!watch.Blocked);
        QVERIFY(PrintPreviewForm()->isVisible());
        PrintPreviewForm()->removeEventFilter(&watch);
        modal.hide();
    }
};

QTEST_MAIN(tst_PrintFormatPagePreview)
#include "tst_PrintFormatPagePreview.moc"
