/*
 * Exercises a tool button that carries its own menu: the texts and items it is created with, the
 * states an opening handler gives those items, and the handlers that clicks run. A test with a
 * matching _data method runs once for each row and takes the row's values through QFETCH by column
 * name. The tests build their own buttons, so no handler or item state carries over between them.
 * The last one writes pictures of the button and its menu and compares them with nothing.
 */
#include "printing/ToolButtonPrint.h"

#include <QAction>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QToolBar>

class tst_ToolButtonPrint : public QObject {
    Q_OBJECT

private:
    // The menu's items as "caption:enabled", "caption:disabled" or "caption:hidden" (a hidden
    // action always reports itself disabled).
    static QStringList ItemStates(QMenu *Menu)
    {
        QStringList states;
        for (QAction *item : Menu->actions())
            states << item->text() + ":" +
                          (!item->isVisible()  ? "hidden"
                           : item->isEnabled() ? "enabled"
                                               : "disabled");
        return states;
    }

    // popup() returns at once, unlike exec(), which would wait for a choice, so the same code can
    // hide the menu again.
    static void OpenAndClose(QMenu *Menu)
    {
        Menu->popup(QPoint(10, 10));
        Menu->hide();
    }

private slots:
    void createdWithCaptionHintAndMenu()
    {
        QToolBar bar;
        auto *button = new TToolButtonPrint(&bar);
        button->setObjectName("ToolButtonPrint1");
        QAction *placed = button->PlaceOnToolBar(&bar);

        QCOMPARE(button->text(), QString("Drukuj"));
        QCOMPARE(button->toolTip(), QString("Drukuj dokument"));
        QCOMPARE(button->popupMode(), QToolButton::MenuButtonPopup);
        QVERIFY(button->menu());
        QCOMPARE(button->menu()->parent(), button);
        QCOMPARE(
            ItemStates(button->menu()),
            QStringList({"Podgląd wydruku ...:enabled", "Drukuj ...:enabled",
                         "Ustawienia wydruku ...:enabled", "Export do pliku ... (*.txt):enabled"}));
        // The customisation of the bar lists and stores the button through this action.
        QCOMPARE(bar.actions(), QList<QAction *>{placed});
        QCOMPARE(placed->text(), QString("Drukuj"));
        QCOMPARE(placed->objectName(), QString("ToolButtonPrint1"));
    }

    void popupSetsItemStates_data()
    {
        QTest::addColumn<bool>("assigned");
        QTest::addColumn<int>("cleared"); // bits: preview E, V, setup E, V, export E, V
        QTest::addColumn<QStringList>("expected");
        const QString p = "Podgląd wydruku ...:", d = "Drukuj ...:", s = "Ustawienia wydruku ...:",
                      e = "Export do pliku ... (*.txt):";
        const QString on = "enabled", off = "disabled", hidden = "hidden";
        // Builds the four expected lines in menu order. The print item has no parameter, because
        // the handler receives no flags for it and it stays enabled.
        const auto states = [&](const QString &preview, const QString &setup,
                                const QString &exportItem) {
            return QStringList({p + preview, d + on, s + setup, e + exportItem});
        };
        QTest::newRow("no handler") << false << 0 << states(on, on, on);
        QTest::newRow("handler changes nothing") << true << 0 << states(on, on, on);
        QTest::newRow("export hidden") << true << 0b100000 << states(on, on, hidden);
        QTest::newRow("export disabled") << true << 0b010000 << states(on, on, off);
        // Bits count from the right: 0b001001 sets bit 0, the preview's enabled flag, and bit 3,
        // the set-up's visible flag, giving "disabled" and "hidden".
        QTest::newRow("preview disabled, set-up hidden")
            << true << 0b001001 << states(off, hidden, on);
        QTest::newRow("everything cleared: print item stays")
            << true << 0b111111 << states(hidden, hidden, hidden);
    }

    void popupSetsItemStates()
    {
        QFETCH(bool, assigned);
        QFETCH(int, cleared);
        QFETCH(QStringList, expected);
        TToolButtonPrint button;
        QMenu *menu = button.menu();

        // A first opening that clears every flag shows that each opening starts afresh.
        button.SetOnPopup([](bool &a, bool &b, bool &c, bool &d, bool &e, bool &f) {
            a = b = c = d = e = f = false;
        });
        OpenAndClose(menu);

        // The second handler replaces the clearing one. The row without a handler passes nullptr
        // for the same purpose, or the first lambda would clear the flags again.
        int calls = 0;
        if (assigned)
            button.SetOnPopup([&](bool &pe, bool &pv, bool &se, bool &sv, bool &ee, bool &ev) {
                ++calls;
                // The flags must arrive true although the previous opening cleared them. On
                // failure QVERIFY leaves just this lambda, so the comparison of the items below
                // still runs.
                QVERIFY(pe && pv && se && sv && ee && ev);
                // The array order gives the bit numbers of "cleared": with 0b010000 the loop
                // reaches bit 4 and sets ee to false, which disables the export item.
                bool *flags[] = {&pe, &pv, &se, &sv, &ee, &ev};
                for (int bit = 0; bit < 6; ++bit)
                    if (cleared & (1 << bit))
                        *flags[bit] = false;
            });
        else
            button.SetOnPopup(nullptr);
        menu->popup(QPoint(10, 10));
        QCOMPARE(ItemStates(menu), expected);
        QCOMPARE(calls, assigned ? 1 : 0);
        menu->hide();
    }

    void clicksRunTheirEvents_data()
    {
        QTest::addColumn<int>("item"); // -1: the button itself
        QTest::addColumn<QString>("expected");
        QTest::newRow("preview item") << 0 << "preview";
        QTest::newRow("print item") << 1 << "print";
        QTest::newRow("set-up item") << 2 << "setup";
        QTest::newRow("export item") << 3 << "export";
        QTest::newRow("button's own click") << -1 << "print";
    }

    void clicksRunTheirEvents()
    {
        QFETCH(int, item);
        QFETCH(QString, expected);
        // The button is shown in a real window because the mouse click needs a laid out button:
        // its point is taken from the button's height.
        QMainWindow window;
        QToolBar *bar = window.addToolBar("bar");
        auto *button = new TToolButtonPrint(&window);
        button->PlaceOnToolBar(bar);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList calls;
        QObject *sender = nullptr;
        // Makes one handler per name. The name is captured by value because the parameter is gone
        // when the handler runs, while calls and sender are shared by reference.
        const auto record = [&](const char *name) {
            return [&, name](QObject *Sender) {
                calls << name;
                sender = Sender;
            };
        };
        button->SetOnClickPreview(record("preview"));
        button->SetOnClickPrint(record("print"));
        button->SetOnClickSetup(record("setup"));
        button->SetOnClickExport(record("export"));
        QVERIFY(button->OnClickPrint());

        QObject *clicked;
        if (item < 0) {
            // Away from the arrow, which only opens the menu.
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
            clicked = button;
        } else {
            // The number is the position in the menu, as listed in createdWithCaptionHintAndMenu:
            // 2 is the set-up item. The handler must get this action as its sender, not the
            // button.
            QAction *action = button->menu()->actions().at(item);
            action->trigger();
            clicked = action;
        }
        QCOMPARE(calls, QStringList{expected});
        QCOMPARE(sender, clicked);
    }

    // With nothing assigned, triggering an item or clicking the button must not call an empty
    // handler, and OnClickPrint() must test false.
    void clicksWithoutHandlersDoNothing()
    {
        TToolButtonPrint button;
        for (QAction *item : button.menu()->actions())
            item->trigger();
        button.click();
        QVERIFY(!button.OnClickPrint());
    }

    void menuImageForReview()
    {
        QMainWindow window;
        QToolBar *bar = window.addToolBar("bar");
        auto *button = new TToolButtonPrint(&window);
        button->PlaceOnToolBar(bar);
        button->SetOnPopup([](bool &, bool &, bool &, bool &, bool &, bool &exportVisible) {
            exportVisible = false;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu *menu = button->menu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        // The menu is a window of its own, so it needs its own wait before it is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QString folder = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(window.grab().save(folder + "/ToolButtonPrint_button.png"));
        QVERIFY(menu->grab().save(folder + "/ToolButtonPrint_menu.png"));
        menu->hide();
    }
};

QTEST_MAIN(tst_ToolButtonPrint)
#include "tst_ToolButtonPrint.moc"
