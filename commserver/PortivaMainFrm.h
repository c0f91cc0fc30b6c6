#pragma once
// The communication server's main form: never shown, it lives as an icon in the system tray.
// It takes the port objects' log lines and busy notices, shows traffic and the modem state in
// the icon, opens the log and diagnostics windows, writes the traffic log file on request and
// logs errors that nobody caught to "error.log".

#include "ModbusIntf.h"
#include "messages/WindowMessages.h"
#include "vcl/SysUtils.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class QAction;
class QMenu;
class TTestForm;
class TModbusDiagnostic;

// The tray icon as the form uses it; the program's is the system tray, tests give a fake.
class TTrayIcon : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Whether the desktop has a tray to show the icon in.
    virtual bool IsAvailable() const = 0;
    // Whether balloon messages can be shown.
    virtual bool SupportsBalloons() const = 0;
    virtual void SetImageIndex(int Index) = 0;
    virtual int ImageIndex() const = 0;
    virtual void SetHint(const QString &Hint) = 0;
    virtual void SetPopupMenu(QMenu *Menu) = 0;
    virtual void ShowBalloon(const QString &Title, const QString &Text, int Seconds) = 0;
    virtual void Show() = 0;

signals:
    void Click();
    void DblClick();
};

// The icon in the desktop's system tray, with the four images of the server's states.
class TSystemTrayIcon : public TTrayIcon {
    Q_OBJECT

public:
    explicit TSystemTrayIcon(QObject *parent = nullptr);
    bool IsAvailable() const override;
    bool SupportsBalloons() const override;
    void SetImageIndex(int Index) override;
    int ImageIndex() const override { return FIndex; }
    void SetHint(const QString &Hint) override;
    void SetPopupMenu(QMenu *Menu) override;
    void ShowBalloon(const QString &Title, const QString &Text, int Seconds) override;
    void Show() override;

private:
    class QSystemTrayIcon *FIcon;
    int FIndex = 0;
};

// What the form needs of the server around it: the channel list's notification targets, its
// diagnostics, and the steps of an orderly end.
class TMainFormServer {
public:
    virtual ~TMainFormServer() = default;
    virtual void SetLogWindow(HWND Window, UINT Message) = 0;
    virtual void SetBusyWindow(HWND Window, UINT StartMessage, UINT EndMessage) = 0;
    virtual void SetDiagnosticWindow(HWND Window) = 0;
    virtual TModbusDiagnostic *Diagnostic() = 0;
    // Called when the bus server released its last object (only when the bus started us).
    virtual void SetOnLastRelease(std::function<void()> Handler) = 0;
    // The end: no new calls, no more housekeeping, then up to WaitMs for requests on the line.
    virtual void StopNewCalls() = 0;
    virtual void StopUpdates() = 0;
    virtual bool WaitRequests(int WaitMs) = 0;
};

// The server of the program: the global channel list and the bus server.
class TChannelListServer : public TMainFormServer {
public:
    explicit TChannelListServer(TListCOM *List) : FList(List) {}
    void SetLogWindow(HWND Window, UINT Message) override;
    void SetBusyWindow(HWND Window, UINT StartMessage, UINT EndMessage) override;
    void SetDiagnosticWindow(HWND Window) override;
    TModbusDiagnostic *Diagnostic() override;
    void SetOnLastRelease(std::function<void()> Handler) override;
    void StopNewCalls() override;
    void StopUpdates() override;
    bool WaitRequests(int WaitMs) override;

    // Runs first when the bus server has decided to end after its last release.
    std::function<void()> BeforeLastRelease;

private:
    TListCOM *FList;
    // The end after the last release waits for the lines to be free.
    std::atomic<bool> FEndWaits{false};
};

// Appends the line to "error.log" in the application-data folder; any thread. False when
// nothing was written (no folder set, a file that cannot be written).
bool AppendErrorLog(const QString &SenderClass, const Exception &E);

class TMainForm : public QObject {
    Q_OBJECT

public:
    // The form takes the tray icon over. Server may be null until StartUp.
    explicit TMainForm(TTrayIcon *Tray, QObject *parent = nullptr);
    ~TMainForm() override;

    // The first instance's start-up.
    void StartUp(TMainFormServer *Server);
    // The log window, hidden; shown at once where the desktop has no tray to reach us by.
    void CreateLogWindow();
    // What a later start of the program does: the log window comes forward, wherever it is.
    void Wake();
    // The orderly end, once: no new calls, no more echo test and housekeeping, the requests
    // on the line given their time, then the counters saved. False when a request was still
    // running: then nothing that it uses may be freed.
    bool Shutdown();
    void Dispatch(TMessage &Message);
    HWND Handle() const { return FHandle; }
    TTrayIcon *Tray() const { return CoolTrayIcon; }
    QMenu *Popup() const { return qxPopup; }

    QAction *actAbout, *actAutoShowHide, *actShowDiagnostic, *actShow, *actLog, *actTransparent,
        *actExit;

    QString LogFileName() const { return FLogFileName; }
    bool ModemConnected() const { return FModemConnected; }

    // The save dialog of the traffic log: returns the chosen name, empty when cancelled.
    std::function<QString(const QString &Title, const QString &FileName, const QString &Folder)>
        SaveDialog;

    void actAboutExecute();
    void actAutoShowHideExecute();
    void actShowDiagnosticExecute();
    void actShowExecute();
    void actLogExecute(bool WasChecked);
    void actTransparentExecute();
    void actExitExecute();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    // The log window, made when missing.
    TTestForm *LogWindow();
    void CreateDiagnosticWindow();
    void RestoreApplication();
    // Out of the way: hidden, or minimised where there is no tray to bring it back by.
    void PutLogWindowAway();
    void WMLogNotice(TMessage &Message);
    void WriteLogFile(const QStringList &Lines);
    void SetImage();
    void OnLastRelease();

    TTrayIcon *CoolTrayIcon;
    QMenu *qxPopup;
    TMainFormServer *FServer = nullptr;
    QString FLogFileName;
    bool LogWindowWasHidden = false;
    bool FModemConnected = false;
    bool FShutDown = false;
    bool FRequestsEnded = true;
    HWND FHandle = 0;
};

extern TMainForm *MainForm;

// The traffic log's default file: the program's file name with ".log" and ".txt", in the
// user's documents folder.
QString DefaultLogFileName();
