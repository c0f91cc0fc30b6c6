// The site manager's windows on a real X server (Xvfb): the welcome form and the device list in
// each of its three views, as screenshots under build/tests/images for a look by eye, and the
// program itself, whose device list the X server names exactly by its caption.

#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "NetConfigIntf.h"
#include "SiteListFrm.h"
#include "SiteMainFrm.h"
#include "Welcome.h"
#include "bravel/BravelServer.h"
#include "quillet/QuilletServer.h"
#include "support/IniSections.h"
#include "support/PrivateBus.h"
#include "support/XScreen.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace XScreen;

namespace {

const QString ListCaption = QStringLiteral("Orvix; Lista urządzeń");

// Two interfaces, a device on both and a site with a description.
void WriteDefaultFile()
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    const QString file = net.DefaultFileName();
    QVERIFY(WriteIniSections(
        file, {{"Interface0",
                {"TypeI", "2", "Name", "Sieć stacji", "Address", "127.0.0.1", "Port", "5020"}},
               {"Interface1", {"TypeI", "0", "Name", "Łącze szeregowe", "Device", "/dev/null"}},
               {"Device0",
                {"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "Name", "Zabezpieczenie pola 1",
                 "Description", "Pole zasilające", "DeviceCode", "80", "ModbusAddress", "5"}},
               {"Site0", {"Name", "Rozdzielnia Północ", "Description", "Pole 3"}},
               {"NetConfiguration",
                {"CountInterface", "2", "CountDevice",       "1", "CountSite",         "1",
                 "DICountConcat",  "2", "DIDeviceIndex0",    "0", "DIInterfaceIndex0", "0",
                 "DIDeviceIndex1", "0", "DIInterfaceIndex1", "1", "DSCountConcat",     "1",
                 "DSDeviceIndex0", "0", "DSSiteIndex0",      "0"}}}));
}

QWidget *ShownList()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<TSiteListForm *>(widget) && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class tst_MaldrenScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void welcomeForm();
    void deviceListViews();
    void programListName();

private:
    TPrivateBus FBus;
};

void tst_MaldrenScreens::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    FBus.WriteService(
        QStringLiteral("pl.kolmar.Orvix.Portiva"),
        {QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"), QStringLiteral("EMBEDDING")});
    RegisterQuilletServer();
    RegisterBravelServer();
    RegisterGetRefCommIntf();
    WriteDefaultFile();
}

void tst_MaldrenScreens::welcomeForm()
{
    WelcomeForm = new TWelcomeForm;
    WelcomeForm->show();
    WelcomeForm->repaint();
    Save(WelcomeForm, QStringLiteral("maldren-welcome-form.png"));
    delete WelcomeForm;
}

void tst_MaldrenScreens::deviceListViews()
{
    SiteMainFrm::TMainForm form({QStringLiteral("/DEBUG")});
    SetNetConfigHost(&form);
    const auto forget = qScopeGuard([] { SetNetConfigHost(nullptr); });
    form.StartUp();
    TContainerNet *net = std::dynamic_pointer_cast<TGetRefCommIntf>(form.Manager)->Net();
    QVERIFY(net);
    for (int view = 0; view < 3; ++view) {
        net->SetViewType(view);
        net->ShowManager(nullptr);
        QWidget *list = ShownList();
        QVERIFY(list);
        list->resize(420, 360);
        Save(list, QStringLiteral("maldren-device-list-view-%1.png").arg(view));
        if (QTest::currentTestFailed())
            break;
    }
    // The list goes with the configuration.
    form.Shutdown();
    QTRY_VERIFY(!ShownList());
}

void tst_MaldrenScreens::programListName()
{
    // The program shows the list under its caption alone: Qt adds no display name to it.
    QProcess maldren;
    QVERIFY(StartOnXServer(FBus, maldren, QStringLiteral(ORVIX_BINARY_DIR "/bin/maldren")));
    WId list = 0;
    QTRY_VERIFY_WITH_TIMEOUT((list = ProcessWindow(maldren.processId(), ListCaption)) != 0, 60000);
    QCOMPARE(WindowName(list), QStringLiteral("WM_NAME = \"%1\"").arg(ListCaption));
    QPixmap shot;
    QTRY_VERIFY_WITH_TIMEOUT(Drawn(shot = QGuiApplication::primaryScreen()->grabWindow(list)),
                             60000);
    SaveShot(shot, QStringLiteral("maldren-program-device-list.png"));
    ::kill(pid_t(maldren.processId()), SIGTERM);
    QVERIFY(maldren.waitForFinished(60000));
    QCOMPARE(maldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maldren.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_MaldrenScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MaldrenScreens.moc"
