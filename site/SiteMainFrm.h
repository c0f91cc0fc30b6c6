#pragma once
// The site manager's main form: a window that is never shown. It starts the communication
// server and the program's own automation object, which owns the configuration and shows the
// device list, and shuts both down when the program ends. The program ends when the device
// list closes for good; the end of the desktop session, SIGTERM, SIGINT and the loss of the bus
// close this form, which logs the user out and so closes the list in order.

#include "ContainerNet.h"
#include "Maldren_TLB.h"
#include "Portiva_TLB.h"
#include "messages/WindowMessages.h"
#include "vcl/SysUtils.h"

#include <QDBusConnection>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// True when Arguments hold the switch Name with "/" or "-" in front, in any letter case; a bare
// word is no switch.
bool FindCmdLineSwitch(const QString &Name, const QStringList &Arguments);

// The program's error handler: the error box, and nothing for the silent abort.
void SiteManagerException(const QString &SenderClass, const Exception &E);

// The communication server has a main form of the same name: the unit's name keeps them apart
// where both are linked (the tests).
namespace SiteMainFrm {

class TMainForm : public QWidget, public TContainerNetHost {
    Q_OBJECT
public:
    // Arguments are the program's switches (its command line without the program).
    explicit TMainForm(const QStringList &Arguments);
    ~TMainForm() override;

    // Starts the communication server and the automation object and shows the device list;
    // with "INFO" only the about box. Raises when a step fails.
    void StartUp();
    // Releases the automation object (and with it the configuration and the list), gives the
    // communication server a second to drop its channels, releases it, and ends the loop.
    void Shutdown();
    // The start-up and the welcome form, the loop until the device list closes for good, then
    // OnLoopEnded and the shutdown. A start that fails shows nothing: its reason goes to
    // standard error and the result is 1; else the loop's result.
    int Run();
    // From now on SIGTERM and SIGINT close the form as the end of the desktop session does.
    void CloseOnSignals();
    // From now on the loss of Connection (its bus gone) closes the form as SIGTERM does.
    void CloseOnBusLoss(const QDBusConnection &Connection);

    HWND AppHandle() const { return FHandle; }
    QStringList Arguments;
    IDCOMInfoKVPtr InfoServer;
    std::shared_ptr<IGetRefCommIntf> Manager;
    // Runs once the loop has ended, before the shutdown.
    std::function<void()> OnLoopEnded;

    // The configuration's host.
    std::unique_ptr<TSiteListWindow> CreateSiteList() override;
    void RunEditor(TContainerNet &Net) override;

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    void Loaded();
    void FormCreate();
    void FormClose();
    // Net is the configuration of the program's own automation object.
    bool ShowsOwnConfiguration(const TContainerNet *Net) const;
    // The desktop session or a signal ends the program.
    void EndSession();
    // Ends the loop, also when it does not run yet: the quit waits in the queue for it.
    void EndLoop();

    HWND FHandle = 0;
    std::unique_ptr<QSocketNotifier> FSignals;
    std::unique_ptr<QTimer> FBusCheck;
    bool FLoopEnded = false;
    bool FStarting = false;
    bool FEndPending = false;
    // The about box is up: the program shows nothing else and ends with it.
    bool FShowingAbout = false;
};

} // namespace SiteMainFrm
