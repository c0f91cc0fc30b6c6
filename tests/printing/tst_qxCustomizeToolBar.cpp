/*
 * Checks a menu that lists the buttons of a tool bar and shows or hides them, together with the
 * saving of that visibility under a registry key. TToolBarWindow supplies the same bar to the
 * tests, and Describe turns a menu into text lines for comparison. The painting tests grab the
 * open menu and count pixels by colour. The storage tests read the hive file directly, so saving
 * is checked apart from loading. initTestCase must set the directory before any hive path is
 * built, and init removes the hive file ahead of each test row.
 */
#include "printing/ToolButtonPrint.h"
#include "printing/qxCustomizeToolBar.h"
#include "registry/Registry.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

static const QString ToolBarKey = QStringLiteral("\\Software\\Kolmar\\Orvix\\SiteList\\ToolBar1");

// A window with the tool bar of the tests: named buttons, two separators around ToolButton2,
// a hidden button, a print button placed as a widget and captions with "&".
struct TToolBarWindow {
    QMainWindow Window;
    QToolBar *Bar;
    QAction *Open, *Save, *Close, *Help, *Print;

    // Bar positions from 0 are Otwórz, separator, Zapisz, separator, Zamknij, Drukuj, Pomoc. The
    // expected lists use these positions as tags, so adding or moving a button here changes them.
    // Object names do not follow the positions: ToolButton4 is at position 6.
    TToolBarWindow()
    {
        Bar = Window.addToolBar("ToolBar1");
        Bar->setObjectName("ToolBar1");
        Open = Add("ToolButton1", "&Otwórz", Qt::red);
        // Separators are named like the buttons, because their visibility is stored as well, here
        // as "ToolButton5.Visible".
        Bar->addSeparator()->setObjectName("ToolButton5");
        Save = Add("ToolButton2", "Zapisz", Qt::green);
        Bar->addSeparator()->setObjectName("ToolButton6");
        Close = Add("ToolButton3", "&Zamknij", Qt::blue);
        Close->setVisible(false);
        auto *print = new TToolButtonPrint(&Window);
        print->setObjectName("ToolButtonPrint1");
        Print = print->PlaceOnToolBar(Bar);
        Help = Bar->addAction("Pomo&c");
        Help->setObjectName("ToolButton4");
    }

    // The solid colour lets buttonItemsAreOwnerDrawn find the image by counting pixels of exactly
    // that colour.
    QAction *Add(const char *Name, const QString &Caption, Qt::GlobalColor Colour)
    {
        QPixmap image(16, 16);
        image.fill(Colour);
        QAction *action = Bar->addAction(QIcon(image), Caption);
        action->setObjectName(Name);
        return action;
    }

    QList<bool> Visibility() const
    {
        QList<bool> states;
        for (QAction *button : Bar->actions())
            states << button->isVisible();
        return states;
    }
};

class tst_qxCustomizeToolBar : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FRegistryDir;

    static QString HiveFile()
    {
        return QDir(qEnvironmentVariable("ORVIX_REGISTRY_DIR")).filePath("HKEY_CURRENT_USER.reg");
    }

    static QByteArray HiveText()
    {
        QFile file(HiveFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The values of one key in the hive file, as its lines stand.
    static QStringList HiveSection(const QString &Key)
    {
        QStringList values;
        bool inside = false;
        for (QString line : QString::fromUtf8(HiveText()).split('\n')) {
            line = line.trimmed();
            // A header line decides anew whether the lines after it count. The closing bracket is
            // part of the comparison, so the header of a subkey does not match its parent key.
            if (line.startsWith('['))
                inside = line.compare("[" + Key + "]", Qt::CaseInsensitive) == 0;
            else if (inside && !line.isEmpty())
                values << line;
        }
        return values;
    }

    // One line per item: "-tag" for a separator, "text #tag [x]" for a button, "text (off)"
    // for a disabled item, "text >" for a submenu.
    static QStringList Describe(QMenu *Menu)
    {
        QStringList items;
        for (QAction *item : Menu->actions()) {
            QString line = item->isSeparator() ? "-" : item->text();
            if (item->menu())
                line += " >";
            // The item's data is its button's position on the bar: an unchecked "Zamknij" with
            // data 4 becomes "Zamknij #4 [ ]", and a separator with data 1 becomes "-1".
            if (item->data().isValid())
                line += (item->isSeparator() ? "" : " #") + item->data().toString();
            if (item->isCheckable())
                line += item->isChecked() ? " [x]" : " [ ]";
            if (!item->isEnabled())
                line += " (off)";
            items << line;
        }
        return items;
    }

    // Finds the first item with exactly this text, or gives nullptr. Button items are looked up
    // without the "&" of the button's caption.
    static QAction *Item(QMenu *Menu, const QString &Text)
    {
        for (QAction *item : Menu->actions())
            if (item->text() == Text)
                return item;
        return nullptr;
    }

    // A null image means the menu did not appear in time, so callers check isNull() before using
    // pixels. The fixed format without alpha makes pixel colours comparable.
    static QImage OpenMenuImage(QMenu *Menu)
    {
        if (!QTest::qWaitForWindowExposed(Menu))
            return QImage();
        return Menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Pixels within Area (clipped to the image) for which Test holds.
    template <typename Test> static int CountPixels(const QImage &Image, QRect Area, Test test)
    {
        // An area entirely outside the image becomes an empty QRect, whose bottom lies above its
        // top, so the loops do not run and the count is 0.
        Area &= Image.rect();
        int count = 0;
        for (int y = Area.top(); y <= Area.bottom(); ++y)
            for (int x = Area.left(); x <= Area.right(); ++x)
                count += test(QColor(Image.pixel(x, y))) ? 1 : 0;
        return count;
    }

    static void SaveImage(const QImage &Image, const QString &Name)
    {
        const QString folder = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
        QDir().mkpath(folder);
        Image.save(folder + "/" + Name);
    }

private slots:
    // Qt Test runs this once, ahead of the first init(). HiveFile() reads the variable at each
    // call, so it has to be in place by then.
    void initTestCase()
    {
        QVERIFY(FRegistryDir.isValid());
        qputenv("ORVIX_REGISTRY_DIR", FRegistryDir.path().toLocal8Bit());
    }

    // Runs before each data row too, so settings saved by one row cannot be loaded by the next.
    void init() { QFile::remove(HiveFile()); }

    void popupListsTheOtherButtons_data()
    {
        QTest::addColumn<bool>("withCustomize");
        QTest::addColumn<bool>("leaveOutSave");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("list");
        // Leaving out ToolButton2 brings its two separators together; both stay.
        const QStringList buttons = {"Otwórz #0 [x]", "-1",          "-3", "Zamknij #4 [ ]",
                                     "Drukuj #5 [x]", "Pomoc #6 [x]"};
        QTest::newRow("plain menu") << false << true << QStringList()
                                    << QStringList({"Widoczne przyciski (off)", "-"}) + buttons;
        // Index 2 lies between "-1" and "-3", where position 2 of the bar belongs. Tags stay bar
        // positions even when a button is left out, so Zamknij keeps #4 in both lists.
        QStringList all = buttons;
        all.insert(2, "Zapisz #2 [x]");
        QTest::newRow("plain menu, no button left out")
            << false << false << QStringList()
            << QStringList({"Widoczne przyciski (off)", "-"}) + all;
        QTest::newRow("with customisation")
            << true << true << QStringList({"Widoczne przyciski >", "-", "Dostosuj pasek..."})
            << buttons;
    }

    void popupListsTheOtherButtons()
    {
        QFETCH(bool, withCustomize);
        QFETCH(bool, leaveOutSave);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, list);
        TToolBarWindow w;
        auto *customizer = new TqxCustomizeToolBar(&w.Window, w.Bar, QSize(16, 16), withCustomize);
        QMenu *popup = customizer->PopupMenu();
        QCOMPARE(popup->parent(), &w.Window);

        // Built twice: the list is rebuilt, never appended to.
        customizer->Popup(leaveOutSave ? w.Save : nullptr, 100, 120);
        popup->hide();
        customizer->Popup(leaveOutSave ? w.Save : nullptr, 100, 120);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->pos(), QPoint(100, 120));
        QMenu *listMenu = popup;
        if (withCustomize) {
            QCOMPARE(Describe(popup), menu);
            listMenu = popup->actions().first()->menu();
            QVERIFY(!listMenu->separatorsCollapsible());
        }
        // With collapsing on, Qt would merge the neighbouring separators that remain when
        // ToolButton2 is left out.
        QVERIFY(!popup->separatorsCollapsible());
        QCOMPARE(Describe(listMenu), list);
        popup->hide();

        // "Dostosuj pasek..." changes nothing.
        if (withCustomize) {
            const QList<bool> before = w.Visibility();
            Item(popup, "Dostosuj pasek...")->trigger();
            QCOMPARE(w.Visibility(), before);
        }
    }

    void clickTogglesItsButton()
    {
        TToolBarWindow w;
        w.Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.Window));
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, QSize(), false);
        QMenu *popup = customizer.PopupMenu();

        customizer.Popup(w.Save, 50, 50);
        Item(popup, "Zamknij")->trigger();
        Item(popup, "Drukuj")->trigger();
        popup->hide();
        QVERIFY(w.Close->isVisible());
        QVERIFY(!w.Print->isVisible());
        // The bar lays itself out, and so hides the widget, when events are processed.
        QTRY_VERIFY(w.Bar->widgetForAction(w.Print)->isHidden());
        QVERIFY(w.Save->isVisible());

        customizer.Popup(w.Save, 50, 50);
        // The reopened list must show the new states: Zamknij is now checked and Drukuj is not.
        // mid(2) drops the title and the separator below it.
        QCOMPARE(Describe(popup).mid(2), QStringList({"Otwórz #0 [x]", "-1", "-3", "Zamknij #4 [x]",
                                                      "Drukuj #5 [ ]", "Pomoc #6 [x]"}));
        Item(popup, "Drukuj")->trigger();
        QTRY_VERIFY(!w.Bar->widgetForAction(w.Print)->isHidden());
        popup->hide();
    }

    // A null tool bar is accepted: the popup still opens, holding just the title and its
    // separator.
    void withoutToolBarListsNothing()
    {
        TqxCustomizeToolBar customizer(nullptr, nullptr, QSize(), false);
        customizer.Popup(nullptr, 10, 10);
        QCOMPARE(Describe(customizer.PopupMenu()), QStringList({"Widoczne przyciski (off)", "-"}));
        customizer.PopupMenu()->hide();
    }

    void titleColonIsPainted_data()
    {
        QTest::addColumn<bool>("withCustomize");
        QTest::addColumn<int>("indent");
        QTest::addColumn<bool>("colon");
        QTest::newRow("plain menu: title with ':'") << false << 24 << true;
        QTest::newRow("with customisation: no ':'") << true << 16 << false;
    }

    void titleColonIsPainted()
    {
        QFETCH(bool, withCustomize);
        QFETCH(int, indent);
        QFETCH(bool, colon);
        TToolBarWindow w;
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, QSize(16, 16), withCustomize);
        QMenu *popup = customizer.PopupMenu();
        customizer.Popup(w.Save, 40, 40);
        const QImage image = OpenMenuImage(popup);
        QVERIFY(!image.isNull());
        QAction *title = popup->actions().first();
        // The text has no colon even in the row that expects one in the picture, so the colon must
        // come from the painting.
        QCOMPARE(title->text(), QString("Widoczne przyciski"));

        const QRect item = popup->actionGeometry(title);
        // The background is sampled two pixels from the item's left edge, inside the indent where
        // nothing may be painted; a pixel of another colour then counts as painted.
        const QColor background(image.pixel(item.left() + 2, item.center().y()));
        const QFontMetrics metrics(popup->font());
        const auto painted = [&](QColor c) { return c != background; };
        // Nothing before the indent, the caption from there on.
        QCOMPARE(
            CountPixels(image, QRect(item.left(), item.top(), indent - 1, item.height()), painted),
            0);
        const int captionEnd = item.left() + indent + metrics.horizontalAdvance(title->text());
        QVERIFY(CountPixels(image, QRect(item.left() + indent, item.top(), 6, item.height()),
                            painted) > 0);
        // Starts where the caption's measured width ends, in the plain menu 24 pixels plus that
        // width. Comparing two truth values below makes the test fail also when a colon appears
        // where none is expected.
        const QRect colonArea(captionEnd, item.top(), metrics.horizontalAdvance(':') + 1,
                              item.height());
        QCOMPARE(CountPixels(image, colonArea, painted) > 0, colon);
        popup->hide();
    }

    void buttonItemsAreOwnerDrawn_data()
    {
        QTest::addColumn<QSize>("images");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<QString>("check"); // "", "dark" or "white"
        // An invalid colour means that no image is expected in the item.
        QTest::addColumn<QColor>("imageColour");
        QTest::newRow("visible button")
            << QSize(16, 16) << "Otwórz" << false << "dark" << QColor(Qt::red);
        QTest::newRow("hidden button")
            << QSize(16, 16) << "Zamknij" << false << "" << QColor(Qt::blue);
        QTest::newRow("highlighted visible button")
            << QSize(16, 16) << "Otwórz" << true << "white" << QColor(Qt::red);
        QTest::newRow("button without an image")
            << QSize(16, 16) << "Pomoc" << false << "dark" << QColor();
        QTest::newRow("no images") << QSize() << "Otwórz" << false << "dark" << QColor();
        QTest::newRow("wider images")
            << QSize(24, 24) << "Otwórz" << false << "dark" << QColor(Qt::red);
    }

    void buttonItemsAreOwnerDrawn()
    {
        QFETCH(QSize, images);
        QFETCH(QString, caption);
        QFETCH(bool, highlighted);
        QFETCH(QString, check);
        QFETCH(QColor, imageColour);
        TToolBarWindow w;
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, images, false);
        QMenu *popup = customizer.PopupMenu();
        customizer.Popup(w.Save, 40, 40);
        QAction *item = Item(popup, caption);
        QVERIFY(item);
        if (highlighted)
            popup->setActiveAction(item);
        QImage image = OpenMenuImage(popup);
        QVERIFY(!image.isNull());
        if (QTest::currentDataTag() == QLatin1String("visible button"))
            SaveImage(image, "qxCustomizeToolBar_menu.png");

        // The columns follow the image width, with 16 when no size is given. For 16 the check
        // column is 3 * (16 / 2) = 24 pixels, the image runs from 24 to 40 and the caption starts
        // at 48; for 24 these are 36, 36 to 60 and 72.
        const int width = images.isEmpty() ? 16 : images.width();
        const QRect r = popup->actionGeometry(item);
        // Pure red and pure blue have a lightness near 127, so the button images do not count as
        // dark.
        const auto dark = [](QColor c) { return c.lightness() < 80; };
        const auto white = [](QColor c) {
            return c.red() > 240 && c.green() > 240 && c.blue() > 240;
        };
        const QRect checkArea(r.left(), r.top() + 1, 3 * (width / 2), r.height() - 1);
        // Both counts are checked in each row, so a hidden button must show neither mark, and a
        // highlighted one must not show the dark mark. The limit of 8 lets a few stray pixels
        // pass.
        QCOMPARE(CountPixels(image, checkArea, dark) > 8, check == "dark");
        QCOMPARE(CountPixels(image, checkArea, white) > 8, check == "white");

        const QRect imageArea(r.left() + 3 * (width / 2), r.top(), width, r.height());
        const auto inImageColour = [&](QColor c) {
            return imageColour.isValid() && c == imageColour;
        };
        // More than half of the square must have the colour. At width 24 that is over 288 pixels,
        // more than the 256 of the 16 x 16 pixmap, so the image has to be enlarged to pass.
        const int imagePixels = CountPixels(image, imageArea, inImageColour);
        if (imageColour.isValid())
            QVERIFY2(imagePixels > width * width / 2, qPrintable(QString::number(imagePixels)));
        // The image is drawn at the image list's size, so a wider image still fits its column.
        QCOMPARE(CountPixels(image, QRect(r.left() + 3 * width, r.top(), 8, r.height()),
                             [&](QColor c) { return c == imageColour; }),
                 0);

        // The caption begins in its own column, after the image.
        const QColor textColour = highlighted ? popup->palette().highlightedText().color()
                                              : popup->palette().windowText().color();
        // Letter edges are blended with the background, so a pixel counts as text when its
        // lightness is near that of the text colour; the image colour is excluded.
        const auto text = [&](QColor c) {
            return qAbs(c.lightness() - textColour.lightness()) < 60 && c != imageColour;
        };
        QVERIFY(CountPixels(image, QRect(r.left() + 3 * width, r.top(), 10, r.height()), text) > 0);
        popup->hide();
    }

    void saveThenLoadRestoresVisibility()
    {
        TToolBarWindow w;
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, QSize(), false);
        customizer.SetRegistryKey(ToolBarKey);
        w.Open->setVisible(false);
        const QList<bool> saved = w.Visibility();
        customizer.SaveSettings();

        const QStringList section =
            HiveSection("HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\SiteList\\ToolBar1");
        for (const char *line :
             {"\"ToolButton1.Visible\"=dword:00000000", "\"ToolButton5.Visible\"=dword:00000001",
              "\"ToolButton2.Visible\"=dword:00000001", "\"ToolButton3.Visible\"=dword:00000000",
              "\"ToolButtonPrint1.Visible\"=dword:00000001",
              "\"ToolButton4.Visible\"=dword:00000001"})
            QVERIFY2(section.contains(line), line);
        // The six lines above and that of the second separator, ToolButton6, make seven: one for
        // each action of the bar.
        QCOMPARE(section.size(), 7);

        // With every state inverted, loading has to set each action back to match; a load that did
        // nothing would fail.
        for (QAction *button : w.Bar->actions())
            button->setVisible(!button->isVisible());
        customizer.LoadSettings();
        QCOMPARE(w.Visibility(), saved);
    }

    void loadAppliesOnlyWhatIsStored()
    {
        {
            // The block destroys the registry object before the customizer reads the key, and
            // "true" lets OpenKey create the key, as init() has removed the file.
            TRegistry registry;
            registry.RootKey = HKEY_CURRENT_USER;
            QVERIFY(registry.OpenKey(ToolBarKey, true));
            registry.WriteBool("ToolButton3.Visible", true);
            registry.WriteBool("ToolButton2.Visible", false);
            // Names a button that the bar does not have; the next name is what a button with an
            // empty object name would give.
            registry.WriteBool("ToolButtonGone.Visible", false);
            registry.WriteBool(".Visible", false);
            // Ahead of the others on the bar: a bad value must not stop the rest loading.
            registry.WriteString("ToolButton1.Visible", "0");
            registry.WriteBool("ToolButton4.Visible", false);
        }
        TToolBarWindow w;
        QAction *unnamed = w.Bar->addAction("Bez nazwy");
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, QSize(), false);
        customizer.SetRegistryKey(ToolBarKey);
        customizer.LoadSettings();
        QVERIFY(w.Close->isVisible());
        QVERIFY(!w.Save->isVisible());
        QVERIFY(!w.Help->isVisible());
        // A value of another type, no value, no name: each keeps its visibility.
        QVERIFY(w.Open->isVisible());
        QVERIFY(w.Print->isVisible());
        QVERIFY(unnamed->isVisible());

        // An unnamed button is not written either.
        customizer.SaveSettings();
        const QStringList section = HiveSection("HKEY_CURRENT_USER" + ToolBarKey);
        // The unnamed button is visible, so a written value would be 1; the stored 0 shows that it
        // was skipped. The entry of the missing button survives too, and the string stored for
        // ToolButton1 is replaced by a dword.
        QVERIFY(section.contains("\".Visible\"=dword:00000000"));
        QVERIFY(section.contains("\"ToolButtonGone.Visible\"=dword:00000000"));
        QVERIFY(section.contains("\"ToolButton1.Visible\"=dword:00000001"));
    }

    void loadWithoutStoredKeyChangesNothing()
    {
        TToolBarWindow w;
        const QList<bool> before = w.Visibility();
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, QSize(), false);
        customizer.SetRegistryKey(ToolBarKey);
        customizer.LoadSettings();
        QCOMPARE(w.Visibility(), before);
        // Loading must not store anything: either no file appears or it has no values under the
        // key.
        QVERIFY(!QFile::exists(HiveFile()) ||
                HiveSection("HKEY_CURRENT_USER" + ToolBarKey).isEmpty());
    }

    void nothingWithoutKeyOrToolBar_data()
    {
        QTest::addColumn<bool>("withToolBar");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty key") << true << QString();
        QTest::newRow("no tool bar") << false << ToolBarKey;
    }

    void nothingWithoutKeyOrToolBar()
    {
        QFETCH(bool, withToolBar);
        QFETCH(QString, key);
        {
            // The stored value would show the hidden Zamknij, so a load despite the empty key or
            // the missing bar would be noticed.
            TRegistry registry;
            registry.RootKey = HKEY_CURRENT_USER;
            QVERIFY(registry.OpenKey(ToolBarKey, true));
            registry.WriteBool("ToolButton3.Visible", true);
        }
        const QByteArray hive = HiveText();
        TToolBarWindow w;
        TqxCustomizeToolBar customizer(&w.Window, withToolBar ? w.Bar : nullptr, QSize(), false);
        customizer.SetRegistryKey(key);
        customizer.LoadSettings();
        QVERIFY(!w.Close->isVisible());
        customizer.SaveSettings();
        QCOMPARE(HiveText(), hive);
    }

    void damagedHiveIsLeftAlone()
    {
        // The valid line precedes the bad one, so applying what was read up to the error would
        // already show Zamknij.
        const QByteArray damaged =
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\SiteList\\ToolBar1]\r\n"
            "\"ToolButton3.Visible\"=dword:00000001\r\n"
            "this line is not a value\r\n";
        {
            QFile file(HiveFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        TToolBarWindow w;
        const QList<bool> before = w.Visibility();
        TqxCustomizeToolBar customizer(&w.Window, w.Bar, QSize(), false);
        customizer.SetRegistryKey(ToolBarKey);
        customizer.LoadSettings();
        QCOMPARE(w.Visibility(), before);
        // Gives the save something new to store, so an unchanged file shows that nothing was
        // written over it.
        w.Open->setVisible(false);
        customizer.SaveSettings();
        QCOMPARE(HiveText(), damaged);
    }
};

QTEST_MAIN(tst_qxCustomizeToolBar)
#include "tst_qxCustomizeToolBar.moc"
