// The device list on a real X server (Xvfb), under a window manager as well: its toolbar, its
// pop-up menu and its window menu with three device windows, left as screenshots under
// build/tests/images for a look by eye, and its tree worked with the mouse as a user does.

#include "SiteListFrm.h"

#include "desktop/ApplicationWindow.h"
#include "support/IniSections.h"
#include "support/ScriptedDevices.h"
#include "support/SiteListHost.h"
#include "support/XScreen.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

class tst_SiteListScreens : public QObject {
    Q_OBJECT

private:
    TScriptedDeviceLibrary FLibrary;

    // What the X server shows of the widget's area: a toolbar has no window of its own.
    static void Save(QWidget *Widget, const QString &Name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(Widget->window(), 30000));
        QTest::qWait(200);
        const QPoint at = Widget->mapToGlobal(QPoint(0, 0));
        const QPixmap shot =
            Widget->screen()->grabWindow(0, at.x(), at.y(), Widget->width(), Widget->height());
        QVERIFY(!shot.isNull());
        XScreen::SaveShot(shot, Name);
        QVERIFY(XScreen::Drawn(shot));
    }

    static TElTreeItem *FindItem(TSiteListForm &Form, const QString &Text)
    {
        for (int i = 0; i < Form.ElTree1->Count(); ++i)
            if (Form.ElTree1->Item(i)->Text() == Text)
                return Form.ElTree1->Item(i);
        return nullptr;
    }

    // The real pointer on the screen, over a point of the tree's viewport.
    static bool ClickAt(TSiteListForm &Form, QPoint At, int Clicks)
    {
        const QPoint global = Form.ElTree1->viewport()->mapToGlobal(At);
        return XScreen::Xdo({"mousemove", "--sync", QString::number(global.x()),
                             QString::number(global.y()), "click", "--repeat",
                             QString::number(Clicks), "--delay", "60", "1"});
    }

private slots:
    void mouseOnAWideTree()
    {
        // A double click on a collapsed device leaves it expanded (auto-expand is on); a
        // click on the far end of a long function's text, well right of the tree's first
        // hundred pixels, runs it.
        const QString text = QStringLiteral(u"Ustawienia zabezpieczenia nadprądowego zwłocznego");
        FLibrary.OnCreateDevice = [&](TRecordingDevice &Device) {
            TRecordingDevice::TOption option;
            option.Text = text;
            option.Mode = 1;
            Device.Options = {option};
        };
        const auto plain = qScopeGuard([this] { FLibrary.OnCreateDevice = nullptr; });
        TSiteListHost host;
        auto owner = std::make_shared<TIdleRefCommIntf>();
        TContainerNet net(owner, &host);
        net.SetRegistrySoftKey(QStringLiteral("\\Software\\Kolmar\\Orvix"));
        net.SetViewType(1);
        net.AddDevice(1)->SetName(QStringLiteral("Z0"));
        net.ShowManager(nullptr);
        auto *form = dynamic_cast<TSiteListForm *>(net.SiteList());
        QVERIFY(form);
        QVERIFY(net.AutoExpand());
        SetWindowBounds(form, QRect(40, 40, 900, 500));
        QVERIFY(QTest::qWaitForWindowExposed(form, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(form->frameGeometry(), QRect(40, 40, 900, 500), 30000);

        TElTreeItem *device = FindItem(*form, QStringLiteral("Z0"));
        QVERIFY(device && !device->Expanded());
        const QRect row = form->ElTree1->visualItemRect(device);
        QVERIFY(
            ClickAt(*form, QPoint(form->ElTree1->MainTextOffset(device) + 4, row.center().y()), 2));
        // Both clicks have come once the second press has.
        QTRY_VERIFY_WITH_TIMEOUT(device->Expanded(), 30000);
        QTest::qWait(500);
        QVERIFY(device->Expanded());

        TElTreeItem *function = FindItem(*form, text);
        QVERIFY(function);
        const QRect line = form->ElTree1->visualItemRect(function);
        const int end = form->ElTree1->MainTextOffset(function) +
                        form->ElTree1->fontMetrics().horizontalAdvance(text) - 4;
        QVERIFY2(end > 200, qPrintable(QString::number(end)));
        const auto object =
            std::dynamic_pointer_cast<TRecordingDevice>(net.Device(0)->DeviceObject());
        QVERIFY(object);
        const auto runs = [&] {
            return int(FLibrary.Journal.filter(QStringLiteral("OptionExecute")).size());
        };
        QCOMPARE(runs(), 0);
        QVERIFY(ClickAt(*form, QPoint(end, line.center().y()), 1));
        QTRY_COMPARE_WITH_TIMEOUT(runs(), 1, 30000);
        QCOMPARE(form->ElTree1->viewport()->cursor().shape(), Qt::PointingHandCursor);
        Save(form, QStringLiteral("sitelist-wide-tree.png"));
    }

    void longStateReadWhole()
    {
        // An interface whose host could not be reached says so in a row longer than the list
        // is wide: with the pointer over it, its hint gives the whole text.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("Orvix_net.ini"));
        QVERIFY(
            WriteIniSections(file, {{"Interface0", {"Host", "slowhost", "TypeI", "2"}},
                                    {"Device0", {"Name", "Z0", "DeviceCode", "1"}},
                                    {"NetConfiguration",
                                     {"CountInterface", "1", "CountDevice", "1", "DICountConcat",
                                      "1", "DIDeviceIndex0", "0", "DIInterfaceIndex0", "0"}}}));
        // The host does not answer; the channel made here stands in for it.
        FLibrary.OnCreateInterface = [](int TypeI,
                                        const QString &Host) -> std::shared_ptr<IUnknown> {
            if (Host == QLatin1String("slowhost"))
                return nullptr;
            return std::make_shared<TFakeChannel>(TypeI, Host);
        };
        const auto restore = qScopeGuard([this] { FLibrary.OnCreateInterface = nullptr; });
        TSiteListHost host;
        auto owner = std::make_shared<TIdleRefCommIntf>();
        TContainerNet net(owner, &host);
        net.SetViewType(0);
        net.ReadConfiguration(file, false);
        QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 30000);
        net.ShowManager(nullptr);
        auto *form = dynamic_cast<TSiteListForm *>(net.SiteList());
        QVERIFY(form);
        SetWindowBounds(form, QRect(40, 40, 290, 400));
        QVERIFY(QTest::qWaitForWindowExposed(form, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(form->frameGeometry(), QRect(40, 40, 290, 400), 30000);
        // Hints show in the window the user works in, active as a window manager makes it.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form, 30000));
        const QString state =
            QStringLiteral(u"Komputer slowhost jest nieosiągalny: kanał działa na tym komputerze");
        TElTreeItem *row = FindItem(*form, state);
        QVERIFY(row && row->Parent());
        row->Parent()->SetExpanded(true);
        TElTree *tree = form->ElTree1;
        QVERIFY(tree->MainTextOffset(row) + tree->fontMetrics().horizontalAdvance(state) >
                tree->viewport()->width());
        const QRect line = tree->visualItemRect(row);
        const QPoint global = tree->viewport()->mapToGlobal(
            QPoint(tree->MainTextOffset(row) + 10, line.center().y()));
        QVERIFY(XScreen::Xdo({"mousemove", "--sync", QString::number(global.x() - 5),
                              QString::number(global.y()), "mousemove", "--sync",
                              QString::number(global.x()), QString::number(global.y())}));
        QTRY_VERIFY_WITH_TIMEOUT(tree->HintWindow()->isVisible(), 30000);
        QCOMPARE(tree->HintWindow()->Caption, state);
        const QRect shown = tree->HintWindow()->frameGeometry().united(form->frameGeometry());
        const QPixmap shot =
            form->screen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height());
        XScreen::SaveShot(shot, QStringLiteral("sitelist-long-state-hint.png"));
        QVERIFY(XScreen::Drawn(shot));
        tree->HintWindow()->hide();
    }

    void screens()
    {
        TSiteListHost host;
        auto owner = std::make_shared<TIdleRefCommIntf>();
        TContainerNet net(owner, &host);
        net.SetRegistrySoftKey(QStringLiteral("\\Software\\Kolmar\\Orvix"));
        TContainerSite *site = net.AddSite();
        site->SetName(QStringLiteral("Stacja"));
        for (int i = 0; i < 3; ++i) {
            TContainerDevice *device = net.AddDevice(1);
            device->SetName(QStringLiteral("Z%1").arg(i));
            net.AddSiteLink(device, site);
        }
        net.ShowManager(nullptr);
        auto *form = dynamic_cast<TSiteListForm *>(net.SiteList());
        QVERIFY(form);
        for (int i = 0; i < 3; ++i) {
            auto object =
                std::dynamic_pointer_cast<TRecordingDevice>(net.Device(i)->DeviceObject());
            object->WindowList = QStringLiteral("\"Z%1: okno=%2\"").arg(i).arg(11 + i);
        }
        form->ActiveWindowTag = 12;
        Save(form->ToolBar1, QStringLiteral("sitelist-toolbar.png"));

        form->PopupMenu1->popup(form->mapToGlobal(QPoint(40, 60)));
        QVERIFY(QTest::qWaitForWindowExposed(form->PopupMenu1, 30000));
        Save(form->PopupMenu1, QStringLiteral("sitelist-popup-menu.png"));
        form->PopupMenu1->close();

        form->WindowMenu->popup(form->mapToGlobal(QPoint(40, 60)));
        QVERIFY(QTest::qWaitForWindowExposed(form->WindowMenu, 30000));
        QCOMPARE(form->WindowMenu->actions().size(), 9);
        Save(form->WindowMenu, QStringLiteral("sitelist-window-menu.png"));
        form->WindowMenu->close();
    }
};

int main(int argc, char *argv[])
{
    XScreen::RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_SiteListScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SiteListScreens.moc"
