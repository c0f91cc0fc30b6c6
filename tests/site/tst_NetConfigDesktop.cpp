// The configuration editor used as on a desktop: the real site manager on an X server (Xvfb)
// under a window manager (openbox), with the accessibility bus up and Qt's accessibility on,
// driven by a user stand-in (tests/site/netconfig_desktop.py) that opens the editor from the
// device list, focuses a row with a click, chooses "Identyfikacja" and "Autokonfiguracja" from
// the menu and reads the result boxes back through AT-SPI. The relays are the simulated relay on
// loopback TCP, reached through the real communication server.

#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "support/IniSections.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/SimulatedRelay.h"
#include "support/XScreen.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace XScreen;

namespace {

const QString Launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

QString DefaultFile()
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    return net.DefaultFileName();
}

// One TCP/IP interface to Port with the concentrator "K" at 1 and the device "Stary" at 7.
void WriteDefaultFile(std::uint16_t Port)
{
    QVERIFY(WriteIniSections(
        DefaultFile(),
        {{"Interface0",
          {"TypeI", "2", "Name", "Sieć stacji", "Address", "127.0.0.1", "Port",
           QString::number(Port)}},
         {"Device0",
          {"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964F0}", "Name", "K", "DeviceCode", "240",
           "ModbusAddress", "1"}},
         {"Device1",
          {"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964F7}", "Name", "Stary", "DeviceCode", "1",
           "ModbusAddress", "7"}},
         {"NetConfiguration",
          {"CountInterface", "1", "CountDevice", "2", "CountSite", "0", "DICountConcat", "2",
           "DIDeviceIndex0", "0", "DIInterfaceIndex0", "0", "DIDeviceIndex1", "1",
           "DIInterfaceIndex1", "0", "DSCountConcat", "0"}}}));
}

// The requests (function code and data, hex) the relay got for Address.
QStringList Requests(const TSimulatedRelay &Relay, int Address)
{
    QStringList out;
    for (const QByteArray &f : Relay.Frames())
        if (f.size() > 7 && std::uint8_t(f[6]) == Address)
            out << QString::fromLatin1(f.mid(7).toHex());
    return out;
}

QList<QStringList> Rows(const QJsonValue &Value)
{
    QList<QStringList> rows;
    for (const QJsonValue &row : Value.toArray()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

} // namespace

class tst_NetConfigDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void identifyAndConfigureFromTheMenu();

private:
    // The desktop of the test: its own window manager and accessibility bus, so that it
    // depends on no other test's screen.
    bool StartDesktop();

    TPrivateBus FBus;
    QProcess FWindowManager;
    QProcess FAccessibility;
};

void tst_NetConfigDesktop::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString missing = MissingOutsideTools(
        {QStringLiteral("openbox"), QStringLiteral("xdotool"), QStringLiteral("xprop"), Launcher},
        {QStringLiteral("gi.repository.Atspi")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    FBus.WriteService(
        QStringLiteral("pl.kolmar.Orvix.Portiva"),
        {QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"), QStringLiteral("EMBEDDING")});
    QVERIFY(StartDesktop());
}

bool tst_NetConfigDesktop::StartDesktop()
{
    FWindowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FWindowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!FWindowManager.waitForStarted(30000))
        return false;
    // Running once it names itself on the root window.
    bool managed = false;
    for (int i = 0; i < 600 && !managed; ++i) {
        managed = XTool(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                      .contains(QLatin1String("window id"));
        if (!managed)
            QTest::qWait(100);
    }
    if (!managed) {
        qWarning("openbox did not take the screen");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FBus.Address);
    FAccessibility.setProcessEnvironment(env);
    FAccessibility.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FAccessibility.start(Launcher, {QStringLiteral("--launch-immediately")});
    if (!FAccessibility.waitForStarted(30000))
        return false;
    QDBusConnection bus = FBus.Connect(QStringLiteral("desktop-probe"));
    for (int i = 0; i < 600; ++i) {
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")))
            return true;
        QTest::qWait(100);
    }
    qWarning("the accessibility bus did not come up");
    return false;
}

void tst_NetConfigDesktop::cleanupTestCase()
{
    for (QProcess *process : {&FAccessibility, &FWindowManager}) {
        process->terminate();
        if (!process->waitForFinished(30000))
            process->kill();
    }
}

void tst_NetConfigDesktop::identifyAndConfigureFromTheMenu()
{
    // A concentrator at 1 whose bitmap lists itself and 5; "Stary" at 7, which it does not
    // serve; the device at 5 names itself with a line break and a "|".
    TSimulatedRelay relay(TRelayFraming::MBAP, {1, 5, 7});
    std::array<std::uint8_t, 32> bitmap{};
    bitmap[0] = (1 << 1) | (1 << 5);
    relay.SetObject(1, 1, QByteArray::fromHex("00f0"));
    relay.SetObject(1, 51, QByteArray(reinterpret_cast<const char *>(bitmap.data()), 32));
    relay.SetObject(1, 1280, "K-1");
    relay.SetObject(1, 1281, "Koncentrator");
    relay.SetObject(5, 1, QByteArray::fromHex("0080"));
    relay.SetObject(5, 1280, "F|5");
    relay.SetObject(5, 1281, "Pole\r\n5|X");
    relay.SetObject(7, 1, QByteArray::fromHex("0081"));
    relay.SetObject(7, 1280, "F-7");
    relay.SetObject(7, 1281, "Pole 7");
    for (std::uint8_t unit : {1, 5, 7}) {
        relay.SetObject(unit, 1282, QByteArray());
        relay.SetObject(unit, 1283, QByteArray());
    }
    WriteDefaultFile(relay.Port());
    QVERIFY(RegWriteInteger(OrvixRegistryKey + QStringLiteral("\\SiteList"),
                            QStringLiteral("SiteListViewType"), 1));

    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QProcess maldren;
    maldren.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QVERIFY(StartOnXServer(FBus, maldren, QStringLiteral(ORVIX_BINARY_DIR "/bin/maldren")));
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");

    QProcess user;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FBus.Address);
    user.setProcessEnvironment(env);
    user.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ORVIX_SOURCE_DIR "/tests/site/netconfig_desktop.py"),
                QString::number(maldren.processId()), QStringLiteral("Stary"),
                QStringLiteral("K")});
    QVERIFY(user.waitForStarted(30000));
    const bool finished = user.waitForFinished(240000);
    const QByteArray out = user.readAllStandardOutput();
    const QByteArray err = user.readAllStandardError();
    ::kill(pid_t(maldren.processId()), SIGTERM);
    QVERIFY(maldren.waitForFinished(60000));
    QVERIFY2(finished && user.exitCode() == 0, err.constData());

    const QJsonObject result = QJsonDocument::fromJson(out).object();
    QCOMPARE(Rows(result.value("identification")),
             (QList<QStringList>{{"Pole 7", QStringLiteral(u"Sieć stacji"),
                                  QStringLiteral(u"rozpoznany: Przekaźnik z kodem tekstowym B"),
                                  "F-7"}}));
    // The concentrator is not made again for its own address, and the text with the line
    // break keeps its row and its columns.
    QCOMPARE(Rows(result.value("autoconfig")),
             (QList<QStringList>{{"Pole  5/X", QStringLiteral(u"Sieć stacji"),
                                  QStringLiteral(u"rozpoznany: Przekaźnik z kodem tekstowym A"),
                                  "F/5"}}));
    const QStringList toConcentrator = Requests(relay, 1);
    const qsizetype bitmapRead = toConcentrator.indexOf(QStringLiteral("160033"));
    QVERIFY(bitmapRead >= 0);
    QCOMPARE(toConcentrator.mid(bitmapRead), QStringList{"160033"});

    // Saved on closing: the concentrator once, the device at 5 as the tree showed it.
    TMemIniFile saved(DefaultFile());
    QStringList devices;
    for (int i = 0; i < saved.ReadInteger("NetConfiguration", "CountDevice", -1); ++i) {
        const QString section = QStringLiteral("Device%1").arg(i);
        devices << QStringLiteral("%1@%2:%3")
                       .arg(saved.ReadString(section, "Name", QString()))
                       .arg(saved.ReadInteger(section, "ModbusAddress", -1))
                       .arg(saved.ReadInteger(section, "DeviceCode", -1));
    }
    QCOMPARE(devices, (QStringList{"Koncentrator@1:240", "Pole  5|X@5:128"}));
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_NetConfigDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NetConfigDesktop.moc"
