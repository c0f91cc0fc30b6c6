// The device list on a real X server (Xvfb): its toolbar, its pop-up menu and its window menu
// with three device windows, left as screenshots under build/tests/images for a look by eye.

#include "SiteListFrm.h"

#include "support/ScriptedDevices.h"
#include "support/XScreen.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QToolBar>
#include <QtTest>

namespace {

class THost : public TContainerNetHost {
public:
    std::unique_ptr<TSiteListWindow> CreateSiteList() override { return CreateSiteListForm({}); }
    void RunEditor(TContainerNet &) override {}
};

} // namespace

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

private slots:
    void screens()
    {
        THost host;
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
