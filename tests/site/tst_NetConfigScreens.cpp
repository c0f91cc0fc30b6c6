// The network configuration editor on a real X server (Xvfb): each of its three views with
// entries open, and the grid's in-place combo with its list dropped down, as screenshots under
// build/tests/images for a look by eye. The channels are the communication server's own,
// activated on the test's bus; the device types come from the device-library stand-in.

#include "CommonNetUnit.h"
#include "NetConfigFrm.h"
#include "bravel/BravelServer.h"
#include "desktop/ApplicationWindow.h"
#include "qxWaitUnit.h"
#include "support/EditorRows.h"
#include "support/PrivateBus.h"
#include "support/XScreen.h"
#include "widgets/StdCtrls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace XScreen;

namespace {

const QString SoftKey = OrvixRegistryKey + QStringLiteral("\\Maldren");
// Every shot of the same size, so that shots of one run compare with those of another.
const QSize EditorSize(560, 620);

// A TCP/IP and a serial interface, three devices (the first on both interfaces, the second on
// TCP/IP, the third on none) and two sites, the second without devices.
void BuildModel(TContainerNet &Net)
{
    TContainerInterface *tcp = Net.AddInterface(2);
    tcp->SetName(QStringLiteral("Sieć stacji"));
    TContainerInterface *serial = Net.AddInterface(0);
    serial->SetName(QStringLiteral("Łącze szeregowe"));
    TContainerDevice *field = Net.AddDevice(1);
    field->SetName(QStringLiteral("Zabezpieczenie pola 1"));
    field->SetModbusAddress(5);
    field->SetDescription(QStringLiteral("Pole zasilające"));
    TContainerDevice *hub = Net.AddDevice(240);
    hub->SetName(QStringLiteral("Koncentrator"));
    hub->SetModbusAddress(1);
    Net.AddDevice(160)->SetName(QStringLiteral("Zespół rezerwowy"));
    TContainerSite *north = Net.AddSite();
    north->SetName(QStringLiteral("Rozdzielnia Północ"));
    north->SetDescription(QStringLiteral("Pole 3"));
    Net.AddSite()->SetName(QStringLiteral("Stacja Południe"));
    Net.AddInterfaceLink(field, tcp);
    Net.AddInterfaceLink(field, serial);
    Net.AddInterfaceLink(hub, tcp);
    Net.AddSiteLink(field, north);
    Net.AddSiteLink(hub, north);
}

} // namespace

class tst_NetConfigScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void views_data();
    void views();
    void openCombo();
    void fileMenu();
    void clickOnTheArrow();
    void nameEditFromTheFirstLetter();
    void noPrinterBoxOverTheWaitForm_data();
    void noPrinterBoxOverTheWaitForm();
    void namesTakeTheWindowsWidth();

private:
    TPrivateBus FBus;
    std::unique_ptr<TContainerNet> FNet;
    std::unique_ptr<TNetConfigForm> FForm;
};

void tst_NetConfigScreens::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
    RegisterBravelServer();
    SetApplicationTitle(QStringLiteral("Orvix"));
}

void tst_NetConfigScreens::init()
{
    FNet = std::make_unique<TContainerNet>();
    FNet->SetRegistrySoftKey(SoftKey);
    BuildModel(*FNet);
    FNet->SetViewType(1);
    FForm = std::make_unique<TNetConfigForm>();
    FForm->Model = FNet.get();
    FForm->SetCaption(QStringLiteral("%1; Ustawienia komunikacji").arg(ApplicationTitle()));
    FForm->UpdateViewActions();
    FForm->RebuildTree(nullptr, nullptr);
    FForm->resize(EditorSize);
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get(), 30000));
    QCOMPARE(FForm->size(), EditorSize);
    // The user's window, active as the user works in it (a window manager makes it so): the
    // focus moves into the lists the editors drop down.
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get(), 30000));
}

void tst_NetConfigScreens::cleanup()
{
    FForm.reset();
    FNet.reset();
}

void tst_NetConfigScreens::views_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QList<QStringList>>("opened");
    QTest::addColumn<QString>("shot");
    const QString tcp = QStringLiteral("Sieć stacji"), serial = QStringLiteral("Łącze szeregowe");
    const QString field = QStringLiteral("Zabezpieczenie pola 1");
    const QString north = QStringLiteral("Rozdzielnia Północ");
    // The TCP/IP interface's settings in one shot, the serial one's in another.
    QTest::newRow("interfaces") << 0 << "Konfiguracja wg interfejsów"
                                << QList<QStringList>{{tcp},
                                                      {tcp, "Przyłączone urządzenia:", field}}
                                << "netconfig-view-interfaces.png";
    QTest::newRow("devices") << 1 << "Konfiguracja wg urządzeń"
                             << QList<QStringList>{{field}, {field, "Interfejs:", serial}}
                             << "netconfig-view-devices.png";
    QTest::newRow("sites") << 2 << "Konfiguracja wg lokalizacji"
                           << QList<QStringList>{{north}, {north, field}}
                           << "netconfig-view-sites.png";
}

void tst_NetConfigScreens::views()
{
    QFETCH(int, view);
    QFETCH(QString, header);
    QFETCH(QList<QStringList>, opened);
    QFETCH(QString, shot);
    QAction *actions[] = {FForm->ActionAtInterface, FForm->ActionAtDevice, FForm->ActionAtSite};
    actions[view]->trigger();
    TElTree *tree = FForm->ElTree;
    QCOMPARE(tree->Header()->Sections(0)->Text(), header);
    for (const QStringList &path : opened) {
        TElTreeItem *row = RowAt(tree, path);
        QVERIFY2(row, qPrintable(path.join(u'/')));
        row->SetExpanded(true);
    }
    tree->SetItemFocused(RowAt(tree, opened.first()));
    // The rows opened are the ones in sight.
    const QRect last = tree->visualItemRect(RowAt(tree, opened.last())->Child(0));
    QVERIFY(tree->viewport()->rect().contains(last));
    // The X server shows what the window last painted: the view as it is now, before the shot.
    QCoreApplication::processEvents();
    FForm->repaint();
    Save(FForm.get(), shot);
}

void tst_NetConfigScreens::openCombo()
{
    // The device type offered from the device libraries, as the user opens it: Enter on the
    // row, then the list dropped down.
    TElTree *tree = FForm->ElTree;
    TElTreeItem *device = RowAt(tree, {QStringLiteral("Zabezpieczenie pola 1")});
    QVERIFY(device);
    device->SetExpanded(true);
    TElTreeItem *type =
        RowAt(tree, {QStringLiteral("Zabezpieczenie pola 1"), QStringLiteral("Typ zespołu")});
    QVERIFY(type);
    tree->SetItemFocused(type);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    auto *combo = qobject_cast<TComboBox *>(tree->InplaceEditor());
    QVERIFY(combo);
    QVERIFY(combo->count() > 1);
    QCOMPARE(combo->currentText(), type->ColumnText.value(0));
    // The class library's combo hides its showPopup; the base's opens the list as a click on
    // the arrow does.
    static_cast<QComboBox *>(combo)->showPopup();
    QWidget *list = combo->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(list, 30000));
    QCOMPARE(combo->view()->currentIndex().row(), combo->currentIndex());
    QCoreApplication::processEvents();
    list->repaint();
    // The list is a window of its own over the editor: the shot is of the screen around both,
    // and the list's part of it must have drawn on its own.
    QScreen *screen = FForm->screen();
    const QRect around = FForm->frameGeometry().united(list->frameGeometry());
    const QRect dropped = list->frameGeometry();
    QVERIFY(
        Drawn(screen->grabWindow(0, dropped.x(), dropped.y(), dropped.width(), dropped.height())));
    const QPixmap shot =
        screen->grabWindow(0, around.x(), around.y(), around.width(), around.height());
    SaveShot(shot, QStringLiteral("netconfig-combo-open.png"));
    QVERIFY(Drawn(shot));
    combo->hidePopup();
    QVERIFY(tree->IsEditing());
}

void tst_NetConfigScreens::fileMenu()
{
    // The commands' pictures as the menus show them, beside the toolbar's.
    QMenu *menu = FForm->MenuFile;
    menu->popup(
        FForm->mapToGlobal(FForm->menuBar()->actionGeometry(menu->menuAction()).bottomLeft()));
    QVERIFY(QTest::qWaitForWindowExposed(menu, 30000));
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            QVERIFY2(!action->icon().isNull(), qPrintable(action->text()));
    QCoreApplication::processEvents();
    menu->repaint();
    QScreen *screen = FForm->screen();
    const QRect around = FForm->frameGeometry().united(menu->frameGeometry());
    const QPixmap shot =
        screen->grabWindow(0, around.x(), around.y(), around.width(), around.height());
    SaveShot(shot, QStringLiteral("netconfig-menu-file.png"));
    QVERIFY(Drawn(shot));
    menu->close();
}

void tst_NetConfigScreens::clickOnTheArrow()
{
    // A click on the expand arrow of the focused row, with the real pointer: it expands or
    // collapses the branch and never opens the in-place box, which a click on the row's
    // text would once the double-click time has passed.
    TElTree *tree = FForm->ElTree;
    TElTreeItem *row = RowAt(tree, {QStringLiteral("Zabezpieczenie pola 1")});
    QVERIFY(row);
    row->SetExpanded(false);
    tree->SetItemFocused(row);
    QCOMPARE(tree->currentItem(), row);
    const QModelIndex cell = tree->indexFromItem(row, 0);
    const QRect content = tree->visualRect(cell);
    const QPoint arrow(content.left() - tree->indentation() / 2, content.center().y());
    QVERIFY(arrow.x() > 0);
    const auto click = [&] {
        const QPoint global = tree->viewport()->mapToGlobal(arrow);
        return Xdo({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()),
                    "click", "1"});
    };
    for (const bool expanded : {true, false}) {
        QVERIFY(click());
        QTRY_COMPARE_WITH_TIMEOUT(row->Expanded(), expanded, 30000);
        QTest::qWait(QApplication::doubleClickInterval() + 500);
        QVERIFY(!tree->IsEditing());
        QVERIFY(!FForm->ActionBack->isEnabled());
        if (expanded) {
            QCoreApplication::processEvents();
            FForm->repaint();
            Save(FForm.get(), QStringLiteral("netconfig-arrow-clicked.png"));
        }
    }
}

void tst_NetConfigScreens::nameEditFromTheFirstLetter()
{
    // The in-place box of a name longer than its cell shows the name from its first letter,
    // all of it chosen.
    const QString name = QStringLiteral(
        "Rozdzielnia Śródmieście, pole zasilające transformatora rezerwowego numer 2");
    TElTree *tree = FForm->ElTree;
    TElTreeItem *row = RowAt(tree, {QStringLiteral("Zabezpieczenie pola 1")});
    QVERIFY(row);
    FNet->Device(0)->SetName(name);
    FForm->RebuildTree(nullptr, nullptr);
    row = RowAt(tree, {name});
    QVERIFY(row);
    tree->SetItemFocused(row);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    auto *combo = qobject_cast<QComboBox *>(tree->InplaceEditor());
    QVERIFY(combo);
    QLineEdit *edit = combo->lineEdit();
    QVERIFY(edit);
    QCOMPARE(edit->text(), name);
    QVERIFY2(edit->fontMetrics().horizontalAdvance(name) > edit->width(),
             "the name fits its cell: nothing to scroll");
    QCOMPARE(edit->selectedText(), name);
    QCOMPARE(edit->cursorPosition(), 0);
    QCoreApplication::processEvents();
    FForm->repaint();
    Save(FForm.get(), QStringLiteral("netconfig-name-edit.png"));
    QTest::keyClick(edit, Qt::Key_Escape);
    QTRY_VERIFY(!tree->IsEditing());
}

void tst_NetConfigScreens::noPrinterBoxOverTheWaitForm_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("preview") << "ActionPrintPreview";
    QTest::newRow("print") << "ActionPrint";
    QTest::newRow("setup") << "ActionPrintSetup";
}

void tst_NetConfigScreens::noPrinterBoxOverTheWaitForm()
{
    // The print commands show the wait form while they start; without a printer they say so
    // in a box, which the always-on-top wait form must leave whole in sight, as the X server
    // shows them, until it is answered.
    if (!QPrinterInfo::defaultPrinter().isNull())
        QSKIP("A default printer is set up here.");
    QFETCH(QString, command);
    QAction *action = FForm->findChild<QAction *>(command);
    QVERIFY(action);
    // The box runs its own loop inside the command: it is looked at and answered from there.
    QString text;
    bool waiting = false, outOfTheWay = false;
    QTimer look;
    look.setInterval(100);
    connect(&look, &QTimer::timeout, this, [&] {
        QMessageBox *box = nullptr;
        TqxWaitForm *wait = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *shown = qobject_cast<QMessageBox *>(window); shown && shown->isVisible())
                box = shown;
            if (auto *form = qobject_cast<TqxWaitForm *>(window))
                wait = form;
        }
        if (!box || !Viewable(box->winId()))
            return;
        if (UnderWindowManager() &&
            !Property(box->winId(), QStringLiteral("_NET_FRAME_EXTENTS")).contains(u'='))
            return;
        look.stop();
        // Settled as the user sees it.
        QTest::qWait(300);
        text = box->text();
        // The command is still waiting for the answer: its wait form exists, out of the way.
        waiting = wait != nullptr;
        if (wait) {
            const WId waitWindow = wait->winId(), boxWindow = box->winId();
            const QList<WId> stacking = Stacking();
            outOfTheWay = !Viewable(waitWindow) ||
                          (UnderWindowManager() && stacking.contains(waitWindow) &&
                           stacking.indexOf(waitWindow) < stacking.indexOf(boxWindow));
        }
        const QRect around =
            wait ? box->frameGeometry().united(wait->frameGeometry()) : box->frameGeometry();
        SaveShot(
            box->screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height()),
            QStringLiteral("netconfig-no-printer-%1.png").arg(QTest::currentDataTag()));
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    look.start();
    action->trigger();
    look.stop();
    QCOMPARE(text, QStringLiteral("Nie wybrano domyślnej drukarki; funkcja niedostępna"));
    QVERIFY(waiting);
    QVERIFY(outOfTheWay);
    for (QWidget *window : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<TqxWaitForm *>(window));
}

void tst_NetConfigScreens::namesTakeTheWindowsWidth()
{
    // A name longer than its column at the window's size shows whole with the window
    // maximised: the width it gains goes to the names, the values keep theirs; back at its
    // size, the names give it back.
    const QString name = QStringLiteral(u"Zabezpieczenie odległościowe linii 110 kV Północ, "
                                        u"pole 7, rezerwa transformatora blokowego");
    FNet->Device(0)->SetName(name);
    FForm->RebuildTree(nullptr, nullptr);
    TElTree *tree = FForm->ElTree;
    TElTreeItem *device = RowAt(tree, {name});
    QVERIFY(device);
    const auto names = [tree] { return tree->Header()->SectionByIndex(0)->Width(); };
    const auto values = [tree] { return tree->Header()->SectionByIndex(1)->Width(); };
    const auto whole = [&] {
        return tree->MainTextOffset(device) + tree->fontMetrics().horizontalAdvance(name) <=
               names();
    };
    QCOMPARE(values(), 203);
    const int before = names();
    QCOMPARE(before, tree->viewport()->width() - values());
    QVERIFY(!whole());

    const QRect area = FForm->screen()->availableGeometry();
    // Only a window manager maximises a window; without one the window takes the work area.
    if (UnderWindowManager())
        FForm->showMaximized();
    else
        FForm->setGeometry(area);
    QTRY_VERIFY_WITH_TIMEOUT(FForm->frameGeometry().width() >= area.width() - 20, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(names(), tree->viewport()->width() - values(), 30000);
    QCOMPARE(values(), 203);
    QVERIFY2(whole(), qPrintable(QStringLiteral("%1 px for the name column").arg(names())));
    QCoreApplication::processEvents();
    FForm->repaint();
    Save(FForm.get(), QStringLiteral("netconfig-maximised.png"));

    if (UnderWindowManager())
        FForm->showNormal();
    else
        FForm->resize(EditorSize);
    QTRY_COMPARE_WITH_TIMEOUT(FForm->size(), EditorSize, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(names(), before, 30000);
    QCOMPARE(values(), 203);
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_NetConfigScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NetConfigScreens.moc"
