#pragma once
// The diagnostics window: the master counters the server keeps per interface and address, the
// slave's own counters read on request, and the other diagnostic requests (function 8), each
// carried by a request thread of its own.

#include "Common/qxBaseFrm.h"
#include "ModbusIntf.h"

#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class TCustomModbus;
class TModbusDiagnostic;
class TModbusDiagnosticCounters;

// Where a request thread finds the port object of an interface name; the program names the
// channel list's lookup. Without one, no request goes out. The thread holds the port object
// until its request is done, so a channel released meanwhile cannot free it under the request.
using TFindChannelPortFunction =
    std::function<std::shared_ptr<TCustomModbus>(const QString &PortName)>;
void SetFindChannelPortFunction(TFindChannelPortFunction Function);

// One function-8 request (or, for sub-function 0, the echo test until it is told to end). Its
// results go to Window as posted messages: the window may be waiting for this thread, so the
// thread never waits for the window.
class TSendDataThread final : public QThread {
    Q_OBJECT

public:
    TSendDataThread(const QString &PortName, std::uint8_t Address, std::uint8_t SubFunction,
                    std::uint8_t DataHi, std::uint8_t DataLo, WPARAM Target, HWND Window);
    ~TSendDataThread() override;

    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }

    const QString PortName;
    const std::uint8_t Function = 8;
    const std::uint8_t Address;
    const std::uint8_t SubFunction;
    const WPARAM Target;

protected:
    void run() override { Execute(); }
    void Execute();

private:
    std::uint8_t FDataHi;
    std::uint8_t FDataLo;
    const HWND FWindow;
    std::atomic<bool> FTerminated{false};
};

class QTimer;

class TDiagnosticForm : public TqxBaseForm {
    Q_OBJECT

public:
    // How long the end of the program waits for a request that is still on the line.
    static constexpr int ShutdownWaitMs = 20000;

    explicit TDiagnosticForm(QWidget *parent = nullptr);
    ~TDiagnosticForm() override;

    void SetDiagnostic(TModbusDiagnostic *Diagnostic);
    void RebuildLists();
    void LoadSettings();
    void SaveSettings();

    void RefreshMaster();
    void RefreshSlave();
    void RebuildInterfaces();
    void RebuildAddresses(int InterfaceIndex);
    void UpdateButtons();
    void ClearSlaveDisplay();
    void SendRequest(std::uint8_t SubFunction, std::uint8_t DataHi, std::uint8_t DataLo,
                     QLabel *Target);
    static QString CounterDisplayText(int Value);

    // The end of the program: no request starts any more, the echo test stops, and requests
    // still on the line get up to WaitMs to finish. False when one is still running.
    bool Shutdown(int WaitMs = ShutdownWaitMs);
    bool EchoRunning() const { return EchoThread != nullptr; }
    void FileOpen1Accept(const QString &FileName);
    void Dispatch(TMessage &Message) override;
    HWND Handle() const { return FHandle; }

    QComboBox *cbPorts = nullptr;
    QComboBox *cbAddress = nullptr;
    QLabel *stSendCount = nullptr, *stCommCount = nullptr, *stExceptionCount = nullptr,
           *stTimeoutCount = nullptr, *stOtherCount = nullptr, *stMinTime = nullptr,
           *stMeanTime = nullptr, *stMaxTime = nullptr;
    QLabel *stDiagnosticRegister = nullptr, *stBusMessage = nullptr, *stBusComm = nullptr,
           *stBusException = nullptr, *stSlaveMessage = nullptr, *stSlaveNoResponse = nullptr,
           *stSlaveNAK = nullptr, *stSlaveBusy = nullptr, *stBusOverrun = nullptr;
    QPushButton *btnClear = nullptr, *btnGetData = nullptr, *btnStartQueryData = nullptr,
                *btnStopQueryData = nullptr, *btnRestart = nullptr, *btnClearCounters = nullptr,
                *btnClearOverrun = nullptr, *btnForceListenMode = nullptr;
    QAction *FileOpen1 = nullptr;

    void cbPortsChange();
    void cbAddressChange();
    void btnClearClick();
    void btnGetDataClick();
    void btnRestartClick();
    void btnClearCountersClick();
    void btnClearOverrunClick();
    void btnForceListenModeClick();
    void btnStartQueryDataClick();
    void btnStopQueryDataClick();

protected:
    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormResize();
    void FileOpen1Execute();
    void WMRequestResult(TMessage &Message);
    void WMRequestException(TMessage &Message);
    void StopEcho();
    // The counter set of a specific selection, else null.
    std::shared_ptr<TModbusDiagnosticCounters> SelectedCounters() const;
    bool SpecificSelection() const;
    QLabel *SlaveTarget(WPARAM Target) const;
    void WaitForThread(TSendDataThread *Thread);
    void SetSlaveCounter(int SubFunction, int Value);

    TModbusDiagnostic *FDiagnostic = nullptr;
    std::unique_ptr<TSendDataThread> EchoThread;
    bool ReadingCounters = false;
    bool FClosing = false;
    bool FSettingsSaved = false;
    // The counters are saved this often while they change, so that a hard end loses little.
    static constexpr int SaveIntervalMs = 60000;
    QString CountersState() const;
    void SaveChangedCounters();
    QTimer *FSaveTimer = nullptr;
    QString FSavedState;
    // Request threads the window is waiting for.
    std::set<TSendDataThread *> FRunning;
    HWND FHandle = 0;
};

// The one diagnostics window; null while none exists.
extern TDiagnosticForm *DiagnosticForm;
