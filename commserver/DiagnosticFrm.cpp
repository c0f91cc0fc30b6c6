/*
 * Shows the communication counters of a chosen interface and address, and sends Modbus function 8
 * requests to the relay there. The two combo boxes make the selection, which decides what is
 * displayed, which buttons work and which address a request goes to. A request runs in a
 * TSendDataThread, which posts its result to the form's window handle; the form then fills the
 * label named in the message and stores the value in the selected counters. Single requests are
 * waited for in a nested event loop, while the echo runs until StopEcho. Counters are loaded,
 * saved periodically and saved again at the end.
 */
#include "DiagnosticFrm.h"

#include "CommonNetUnit.h"
#include "ModbusDiagnostic.h"
#include "ModbusObj.h"
#include "PortivaMainFrm.h"
#include "TestFrm.h"
#include "registry/Registry.h"
#include "vcl/AppException.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <mutex>

// Points to the form constructed last. FormDestroy clears it only if it still points to the form
// being destroyed, so an older form cannot wipe out a newer one's entry.
TDiagnosticForm *DiagnosticForm = nullptr;

namespace {

std::mutex finderLock;
// Hold finderLock while using the returned reference. The function-local static is built on first
// use, so a finder can be installed whatever the initialisation order of the program's other
// statics.
TFindChannelPortFunction &Finder()
{
    static TFindChannelPortFunction finder;
    return finder;
}

std::shared_ptr<TCustomModbus> FindChannelPort(const QString &PortName)
{
    // The function is copied under the lock and called after it is released: a slow finder, or one
    // that takes locks of its own, then holds up nobody who is installing another. With no finder
    // installed the result is null and the request ends without sending.
    TFindChannelPortFunction finder;
    {
        std::lock_guard guard(finderLock);
        finder = Finder();
    }
    return finder ? finder(PortName) : nullptr;
}

const QString AllText = QStringLiteral("All");

// Gives the folder for diagnostic.xml, or an empty string when the setting is empty or the folder
// does not exist. Callers take an empty result as a reason to neither load nor save counters.
QString AppDataFolder()
{
    bool site = false, device = false;
    QString path;
    GetPathSetting(OrvixRegistryKey, QStringLiteral("AppDataPath"), site, device, path);
    // An empty setting names no folder: never the current or the root folder.
    if (path.isEmpty() || !QDir(path).exists())
        return QString();
    return path;
}

// Four digits at least, padded with zeros: 300 becomes 0x012C. The prefix is joined on after
// toUpper, which would otherwise turn its x into a capital.
QString HexRegister(int Value)
{
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(Value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

void SetFindChannelPortFunction(TFindChannelPortFunction Function)
{
    std::lock_guard guard(finderLock);
    Finder() = std::move(Function);
}

// ---------------------------------------------------------------------------------------------

TSendDataThread::TSendDataThread(const QString &PortName_, std::uint8_t Address_,
                                 std::uint8_t SubFunction_, std::uint8_t DataHi,
                                 std::uint8_t DataLo, WPARAM Target_, HWND Window)
    : PortName(PortName_), Address(Address_), SubFunction(SubFunction_), Target(Target_),
      FDataHi(DataHi), FDataLo(DataLo), FWindow(Window)
{}

// A QThread must not be destroyed while it runs. The stop request ends the echo loop after the
// exchange in progress, and the wait covers that exchange.
TSendDataThread::~TSendDataThread()
{
    Terminate();
    wait();
}

// Looks the port up by name once and keeps a shared reference for the whole run, so the port
// outlives the loop even if its channel goes away. A sub-function other than 0 makes one pass;
// sub-function 0 repeats with new data until the thread is told to stop.
void TSendDataThread::Execute()
{
    // A broadcast of function 8 would restart or silence every relay on the line, and no
    // relay answers it.
    if (Address == 0)
        return;
    const std::shared_ptr<TCustomModbus> port = FindChannelPort(PortName);
    if (!port)
        return;
    do {
        if (SubFunction == 0) {
            // The upper bound is exclusive, so the word lies between 0 and 65534. It is split high
            // byte first: 1000, which is 0x03E8, gives 0x03 and 0xE8.
            const quint32 random = QRandomGenerator::global()->bounded(65535u);
            FDataHi = static_cast<std::uint8_t>(random >> 8);
            FDataLo = static_cast<std::uint8_t>(random & 0xFF);
        }
        // When the port cannot be locked nothing is sent or posted. A single request then simply
        // ends and its label stays as it was, while the echo tries again on the next pass.
        if (port->LockPort()) {
            std::uint8_t address = Address;
            std::uint8_t function = Function;
            // The sub-function takes two bytes, high byte first, and the data word the next two,
            // so sub-function 11 with no data starts 0, 11, 0, 0. The remaining four bytes are
            // zero; size, set to 4, marks the part that is sent and is read again after the call.
            std::array<std::uint8_t, 8> data{0, SubFunction, FDataHi, FDataLo};
            std::uint16_t size = 4;
            HRESULT result = ModbusUnexpectedResult;
            try {
                result = port->SendFrame(address, function, data, size);
            } catch (...) {
                // The lock has to be given back before the exception leaves, or the port would
                // stay locked for its other users.
                port->UnlockPort();
                throw;
            }
            port->UnlockPort();
            // The sub-function and the data word share one LPARAM: sub-function 11 with data bytes
            // 0x01 and 0x2C gives 0x000B012C, from which WMRequestResult takes 11 and 300. The
            // shift leaves the low 16 bits free for the value.
            const LPARAM subBits = static_cast<LPARAM>(SubFunction) << 16;
            if (result == 0) {
                // The data word follows the echoed sub-function; a shorter reply carries none.
                if (size >= 4)
                    PostMessage(FWindow, WM_REQUEST_RESULT, Target,
                                subBits | (data[2] << 8) | data[3]);
            } else if (IsExceptionResponse(result) || result == ModbusUnexpectedResult) {
                // Only an exception response or an unexpected result turns the label into a
                // question mark and marks the counter unknown. Other failures post nothing, so the
                // label stays blank and the stored counter keeps its former value.
                PostMessage(FWindow, WM_REQUEST_EXCEPTION, Target, subBits);
            }
        }
    } while (!Terminated() && SubFunction == 0);
}

// ---------------------------------------------------------------------------------------------

TDiagnosticForm::TDiagnosticForm(QWidget *parent) : TqxBaseForm(parent)
{
    setObjectName(QStringLiteral("DiagnosticForm"));
    auto *client = new QWidget(this);
    setCentralWidget(client);
    auto *grid = new QGridLayout(client);

    // The labels are made without a parent. Adding them to the layout of a group box hands them to
    // that box, which then deletes them.
    auto valueText = [](const QString &Name, const QString &Hint) {
        auto *label = new QLabel;
        label->setObjectName(Name);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setMinimumWidth(70);
        label->setToolTip(Hint);
        return label;
    };
    auto button = [](const QString &Name, const QString &Caption, const QString &Hint) {
        auto *b = new QPushButton(Caption);
        b->setObjectName(Name);
        b->setToolTip(Hint);
        return b;
    };
    const QString crlf = QStringLiteral("\r\n");

    auto *top = new QHBoxLayout;
    cbPorts = new QComboBox;
    cbPorts->setObjectName(QStringLiteral("cbPorts"));
    cbPorts->setToolTip(QStringLiteral("Select counters for interface"));
    cbAddress = new QComboBox;
    cbAddress->setObjectName(QStringLiteral("cbAddress"));
    cbAddress->setToolTip(QStringLiteral("Select counters for address"));
    top->addWidget(new QLabel(QStringLiteral("Interface:")));
    top->addWidget(cbPorts, 1);
    top->addWidget(new QLabel(QStringLiteral("Address:")));
    top->addWidget(cbAddress);
    grid->addLayout(top, 0, 0, 1, 2);

    auto *master = new QGroupBox(QStringLiteral(" Master: "));
    auto *m = new QGridLayout(master);
    stSendCount = valueText(QStringLiteral("stSendCount"),
                            QStringLiteral("All messages counter for interface:address"));
    stCommCount = valueText(QStringLiteral("stCommCount"),
                            QStringLiteral("Frame and CRC errors for interface:address"));
    stExceptionCount =
        valueText(QStringLiteral("stExceptionCount"),
                  QStringLiteral("\"Exception Response\" counter for interface:address"));
    stTimeoutCount =
        valueText(QStringLiteral("stTimeoutCount"),
                  QStringLiteral("No Response counter (timeout) for interface:address"));
    stOtherCount = valueText(QStringLiteral("stOtherCount"),
                             QStringLiteral("Other errors counter for interface:address"));
    stMinTime = valueText(QStringLiteral("stMinTime"),
                          QStringLiteral("Min response time for interface:address"));
    stMeanTime = valueText(QStringLiteral("stMeanTime"),
                           QStringLiteral("Mean response time for interface:address"));
    stMaxTime = valueText(QStringLiteral("stMaxTime"),
                          QStringLiteral("Max response time for interface:address"));
    // The order of this table is the order on screen. The captions are kept apart from the labels
    // so that one loop lays out both columns.
    const std::pair<const char *, QLabel *> masterRows[] = {
        {"Message:", stSendCount},
        {"Communication Error:", stCommCount},
        {"Exception Error:", stExceptionCount},
        {"No Response (timeout):", stTimeoutCount},
        {"Other Error:", stOtherCount},
        {"Response time (ms), min.:", stMinTime},
        {"Response time (ms), mean:", stMeanTime},
        {"Response time (ms), max.:", stMaxTime},
    };
    int row = 0;
    for (const auto &[caption, label] : masterRows) {
        m->addWidget(new QLabel(QString::fromUtf8(caption)), row, 0);
        m->addWidget(label, row++, 1);
        label->setText(QStringLiteral("?"));
    }
    btnClear = button(QStringLiteral("btnClear"), QStringLiteral("Clear"),
                      QStringLiteral("Clear all \"Master Counters\" for interface:address"));
    // After the loop row is the number of entries, here 8, which is the first free row below the
    // counters.
    m->addWidget(btnClear, row, 1);
    grid->addWidget(master, 1, 0);

    auto *slave = new QGroupBox(QStringLiteral(" Slave: "));
    auto *s = new QGridLayout(slave);
    auto counterHint = [&](const char *Name, int Code) {
        return QString::fromUtf8(Name) + crlf + QStringLiteral("Sub-function code: %1").arg(Code);
    };
    stDiagnosticRegister = valueText(QStringLiteral("stDiagnosticRegister"), QString());
    stBusMessage = valueText(QStringLiteral("stBusMessage"), counterHint("Bus Message Count", 11));
    stBusComm =
        valueText(QStringLiteral("stBusComm"), counterHint("Bus Communication Error Count", 12));
    stBusException =
        valueText(QStringLiteral("stBusException"), counterHint("Bus Exception Error Count", 13));
    stSlaveMessage =
        valueText(QStringLiteral("stSlaveMessage"), counterHint("Slave Message Count", 14));
    stSlaveNoResponse =
        valueText(QStringLiteral("stSlaveNoResponse"), counterHint("Slave No Response Count", 15));
    stSlaveNAK = valueText(QStringLiteral("stSlaveNAK"), counterHint("Slave NAK Count", 16));
    stSlaveBusy = valueText(QStringLiteral("stSlaveBusy"), counterHint("Slave Busy Count", 17));
    stBusOverrun =
        valueText(QStringLiteral("stBusOverrun"), counterHint("Bus Character Overrun Count", 18));
    const std::pair<const char *, QLabel *> slaveRows[] = {
        {"Diagnostic Register:", stDiagnosticRegister},
        {"Bus Message:", stBusMessage},
        {"Bus Communication Error:", stBusComm},
        {"Bus Exception Error:", stBusException},
        {"Slave Message:", stSlaveMessage},
        {"Slave No Response:", stSlaveNoResponse},
        {"Slave NAK:", stSlaveNAK},
        {"Slave Busy:", stSlaveBusy},
        {"Bus Character Overrun:", stBusOverrun},
    };
    row = 0;
    for (const auto &[caption, label] : slaveRows) {
        s->addWidget(new QLabel(QString::fromUtf8(caption)), row, 0);
        s->addWidget(label, row++, 1);
    }
    btnGetData = button(QStringLiteral("btnGetData"), QStringLiteral("Get Counters"),
                        QStringLiteral("Return all Counters and Diagnostic Register"));
    btnStartQueryData =
        button(QStringLiteral("btnStartQueryData"), QStringLiteral("Start Query Data"),
               QStringLiteral("Start thread Return Query Data ") + crlf +
                   QStringLiteral("(Sub-function code: 0) with random data"));
    btnStopQueryData = button(QStringLiteral("btnStopQueryData"), QStringLiteral("Stop Query Data"),
                              QStringLiteral("Stop thread Return Query Data ") + crlf +
                                  QStringLiteral("(Sub-function code: 0) with random data"));
    btnRestart = button(QStringLiteral("btnRestart"), QStringLiteral("Restart"),
                        counterHint("Restart Communications Option", 1));
    btnClearCounters = button(QStringLiteral("btnClearCounters"), QStringLiteral("Clear Counters"),
                              counterHint("Clear Counters and Diagnostic Register", 10));
    btnClearOverrun =
        button(QStringLiteral("btnClearOverrun"), QStringLiteral("Clear Overrun Counter"),
               counterHint("Clear Overrun Counter and Flag", 20));
    btnForceListenMode =
        button(QStringLiteral("btnForceListenMode"), QStringLiteral("Force Listen Only Mode"),
               counterHint("Force Listen Only Mode", 4));
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {btnGetData, btnStartQueryData, btnStopQueryData, btnRestart,
                           btnClearCounters, btnClearOverrun, btnForceListenMode})
        buttons->addWidget(b);
    buttons->addStretch();
    // At this point row is 9, the number of slave counters, so the column of buttons spans the
    // full height of the table. The stretch added above keeps the buttons together at the top.
    s->addLayout(buttons, 0, 2, row, 1);
    grid->addWidget(slave, 1, 1);

    FileOpen1 = new QAction(QStringLiteral("&Open..."), this);
    FileOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    FileOpen1->setShortcutContext(Qt::WindowShortcut);
    // The action appears in no menu of this form. Adding it to the window itself is what makes
    // Ctrl+O work while the window is active.
    addAction(FileOpen1);
    connect(FileOpen1, &QAction::triggered, this, [this] { FileOpen1Execute(); });

    // Connected once the controls exist. Code that refills the boxes later blocks these signals
    // and makes the follow-up calls itself, so the handlers run for a change of selection and not
    // for each item added.
    connect(cbPorts, &QComboBox::currentIndexChanged, this, [this] { cbPortsChange(); });
    connect(cbAddress, &QComboBox::currentIndexChanged, this, [this] { cbAddressChange(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(btnGetData, &QPushButton::clicked, this, [this] { btnGetDataClick(); });
    connect(btnRestart, &QPushButton::clicked, this, [this] { btnRestartClick(); });
    connect(btnClearCounters, &QPushButton::clicked, this, [this] { btnClearCountersClick(); });
    connect(btnClearOverrun, &QPushButton::clicked, this, [this] { btnClearOverrunClick(); });
    connect(btnForceListenMode, &QPushButton::clicked, this, [this] { btnForceListenModeClick(); });
    connect(btnStartQueryData, &QPushButton::clicked, this, [this] { btnStartQueryDataClick(); });
    connect(btnStopQueryData, &QPushButton::clicked, this, [this] { btnStopQueryDataClick(); });

    resize(623, 327);
    // Request threads post to this handle and never touch the labels themselves. The messages come
    // back through Dispatch, so it must exist before the first request is made.
    FHandle = AllocateHWnd(
        this, [this](TMessage &Message) { Dispatch(Message); }, true);
    DiagnosticForm = this;
    // Comes last because FormCreate calls UpdateButtons, which touches the slave labels and the
    // request buttons created above.
    FormCreate(this);
}

TDiagnosticForm::~TDiagnosticForm()
{
    FormDestroy(this);
}

void TDiagnosticForm::FormCreate(QObject *)
{
    ReadingCounters = false;
    SetCaption(QStringLiteral("Diagnostics"));
    UpdateButtons();
}

void TDiagnosticForm::FormClose(QObject *, TCloseAction &Action)
{
    // Closing only hides the form, so nothing else would end the echo; without this it would go on
    // occupying the line behind a hidden window.
    StopEcho();
    Action = caHide;
}

void TDiagnosticForm::FormDestroy(QObject *)
{
    // The threads are stopped first, since waiting for them still delivers messages to this form
    // and its labels. Counters that SaveSettings has already written are not written a second
    // time.
    Shutdown();
    if (!FSettingsSaved)
        SaveSettings();
    if (DiagnosticForm == this)
        DiagnosticForm = nullptr;
}

void TDiagnosticForm::resizeEvent(QResizeEvent *event)
{
    TqxBaseForm::resizeEvent(event);
    FormResize();
}

// Refills both groups from the counters in memory and sends nothing to the relay. While a reading
// is in progress RefreshSlave leaves its labels alone, so a resize cannot disturb the values
// arriving.
void TDiagnosticForm::FormResize()
{
    RefreshMaster();
    RefreshSlave();
}

void TDiagnosticForm::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case WM_REQUEST_RESULT:
        WMRequestResult(Message);
        break;
    case WM_REQUEST_EXCEPTION:
        WMRequestException(Message);
        break;
    default:
        TqxBaseForm::Dispatch(Message);
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void TDiagnosticForm::SetDiagnostic(TModbusDiagnostic *Diagnostic)
{
    // The pointer is kept for later use, so the object must stay alive while the form uses it, up
    // to the save in FormDestroy. A null pointer leaves both boxes with the single entry All.
    FDiagnostic = Diagnostic;
    RebuildInterfaces();
}

void TDiagnosticForm::RebuildLists()
{
    if (FDiagnostic)
        RebuildInterfaces();
}

void TDiagnosticForm::LoadSettings()
{
    // Centring comes first: the frame it produces is the starting value of bounds, so a stored
    // value that is missing leaves that side of the centred placement unchanged.
    CenterOnCursorMonitor();
    try {
        TRegistry reg(KEY_READ);
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKeyReadOnly(PortivaRegistryKey)) {
            QRect bounds = frameGeometry();
            auto read = [&](const char *Name, auto Setter) {
                if (reg.ValueExists(QLatin1String(Name)))
                    Setter(reg.ReadInteger(QLatin1String(Name)));
            };
            // Moving the top or left edge keeps the size, and setting the width or height keeps
            // the corner. The four values are therefore independent, and any of them may be
            // missing.
            read("DiagTop", [&](int v) { bounds.moveTop(v); });
            read("DiagLeft", [&](int v) { bounds.moveLeft(v); });
            read("DiagWidth", [&](int v) { bounds.setWidth(v); });
            read("DiagHeight", [&](int v) { bounds.setHeight(v); });
            // Left where the screen has since shrunk or gone, the window comes back into view.
            SetWindowBounds(this, FitToWorkArea(bounds, minimumSizeHint(), frameGeometry()));
        }
    } catch (const Exception &) {
        // A placement that cannot be read leaves the window centred.
    }
    const QString folder = AppDataFolder();
    if (FDiagnostic && !folder.isEmpty()) {
        const QString fileName = folder + QStringLiteral("/diagnostic.xml");
        // Stays empty when the file was read in full or does not exist yet. Skipped sets and a
        // failed read both fill it, and both lead to the copy below.
        QString damage;
        try {
            if (const int skipped = FDiagnostic->LoadDiagnostics(fileName))
                damage = QStringLiteral(u"%1: pominięte lub niepełne zestawy liczników o "
                                        u"błędnych wartościach: %2")
                             .arg(fileName)
                             .arg(skipped);
        } catch (const EFOpenError &) {
            // No file yet: the counters start empty.
        } catch (const Exception &e) {
            damage = e.Message;
        }
        // The next save overwrites the file: what could not be read is kept beside it.
        if (!damage.isEmpty()) {
            const QString bad = fileName + QStringLiteral(".bad");
            // QFile::copy does not overwrite an existing file, so an older copy has to go first.
            // Only the latest damaged file is kept.
            QFile::remove(bad);
            QFile::copy(fileName, bad);
            AppendErrorLog(QStringLiteral("TDiagnosticForm"),
                           Exception(damage + QStringLiteral(u"; zachowany jako ") + bad));
        }
        RebuildLists();
        // What has just been loaded counts as saved, so the first tick of the timer writes nothing
        // unless a counter has moved since.
        FSavedState = CountersState();
        // The timer is created once. Calling LoadSettings again only restarts its period and does
        // not connect a second handler, which would save twice per tick.
        if (!FSaveTimer) {
            FSaveTimer = new QTimer(this);
            connect(FSaveTimer, &QTimer::timeout, this, [this] { SaveChangedCounters(); });
        }
        FSaveTimer->start(SaveIntervalMs);
    }
}

// A short summary used to tell whether a periodic save is due: the number of interfaces and the
// overall sums, separated by spaces so that 1 and 23 cannot be taken for 12 and 3. SaveSettings
// does not consult it and writes regardless.
QString TDiagnosticForm::CountersState() const
{
    if (!FDiagnostic)
        return QString();
    const TModbusDiagnosticSums s = FDiagnostic->Sums();
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(FDiagnostic->Count())
        .arg(s.TotalMessage)
        .arg(s.CommunicationError)
        .arg(s.ExceptionError)
        .arg(s.TimeoutError)
        .arg(s.OtherError)
        .arg(s.MinTimeResponse)
        .arg(s.MaxTimeResponse)
        .arg(s.MeanTimeResponse);
}

void TDiagnosticForm::SaveChangedCounters()
{
    const QString folder = AppDataFolder();
    // Once SaveSettings has set FSettingsSaved, a late tick must not write over the final file.
    if (!FDiagnostic || FSettingsSaved || folder.isEmpty())
        return;
    // The summary is taken before the file is written. A counter that changes during the write
    // then differs from FSavedState at the next tick and is saved there. FSavedState moves on only
    // after a successful write, so a failed one is repeated.
    const QString state = CountersState();
    if (state == FSavedState)
        return;
    try {
        FDiagnostic->SaveDiagnostics(folder + QStringLiteral("/diagnostic.xml"));
        FSavedState = state;
    } catch (const Exception &e) {
        // Tried again at the next period; the window stays quiet meanwhile.
        AppendErrorLog(QStringLiteral("TDiagnosticForm"), e);
    }
}

void TDiagnosticForm::SaveSettings()
{
    try {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(PortivaRegistryKey, true)) {
            const QRect bounds = frameGeometry();
            reg.WriteInteger(QStringLiteral("DiagTop"), bounds.top());
            reg.WriteInteger(QStringLiteral("DiagLeft"), bounds.left());
            reg.WriteInteger(QStringLiteral("DiagWidth"), bounds.width());
            reg.WriteInteger(QStringLiteral("DiagHeight"), bounds.height());
        }
    } catch (const Exception &) {
        // The placement is a convenience; the counters below matter more.
    }
    const QString folder = AppDataFolder();
    if (FDiagnostic && !folder.isEmpty()) {
        // Set before the write, so a write that fails is reported once and not attempted again by
        // FormDestroy. Without a diagnostic object or a folder the flag stays clear, and a second
        // call merely stores the placement again.
        FSettingsSaved = true;
        if (FSaveTimer)
            FSaveTimer->stop();
        try {
            FDiagnostic->SaveDiagnostics(folder + QStringLiteral("/diagnostic.xml"));
        } catch (const Exception &e) {
            ApplicationHandleException(QStringLiteral("TDiagnosticForm"), e);
        }
    }
}

void TDiagnosticForm::FileOpen1Execute()
{
    const QString name =
        QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.xml (*.xml)"));
    if (!name.isEmpty())
        FileOpen1Accept(name);
}

void TDiagnosticForm::FileOpen1Accept(const QString &FileName)
{
    if (!FDiagnostic)
        return;
    try {
        FDiagnostic->LoadDiagnostics(FileName);
    } catch (const Exception &e) {
        // The message box is shown only over a visible window; a hidden form drops the error. The
        // lists are rebuilt after a failure too, so they match whatever the diagnostic object now
        // holds.
        if (isVisible())
            QMessageBox::critical(this, windowTitle(), e.Message);
    }
    RebuildLists();
    RefreshMaster();
}

// ---------------------------------------------------------------------------------------------
// Selection and display

QString TDiagnosticForm::CounterDisplayText(int Value)
{
    // Anything outside 0 to MaxCounter counts as not known and is shown as a question mark,
    // including the -1 that stands for a refused reading.
    if (Value < 0 || Value > TModbusDiagnostic::MaxCounter)
        return QStringLiteral("?");
    return QString::number(Value);
}

// True only when one interface and one address are chosen. The last entry of each box is All,
// hence the count less one: with two interfaces the box has three entries, indexes 0 and 1 are
// interfaces and index 2 is All. An empty box has index -1 and fails as well.
bool TDiagnosticForm::SpecificSelection() const
{
    return FDiagnostic && cbPorts->currentIndex() >= 0 &&
           cbPorts->currentIndex() < cbPorts->count() - 1 && cbAddress->currentIndex() >= 0 &&
           cbAddress->currentIndex() < cbAddress->count() - 1;
}

std::shared_ptr<TModbusDiagnosticCounters> TDiagnosticForm::SelectedCounters() const
{
    if (!SpecificSelection())
        return nullptr;
    // The position in each box serves as the index into the diagnostic lists, which is why the
    // boxes are filled in list order with All at the end. The lists can change before the boxes
    // are rebuilt, so callers must expect null.
    const TModbusDiagnosticPortPtr port = FDiagnostic->Ports(cbPorts->currentIndex());
    return port ? port->Counters(cbAddress->currentIndex()) : nullptr;
}

void TDiagnosticForm::RebuildInterfaces()
{
    const int kept = cbPorts->currentIndex();
    {
        // Clearing and refilling would otherwise fire cbPortsChange for the passing states, each
        // of which stops the echo and clears the slave display.
        const QSignalBlocker block(cbPorts);
        cbPorts->clear();
        if (FDiagnostic) {
            for (int i = 0, n = FDiagnostic->Count(); i < n; ++i)
                cbPorts->addItem(FDiagnostic->Names(i));
        }
        cbPorts->addItem(AllText);
        // The selection is kept by position. An index that is no longer in the box, or the -1 of a
        // box never filled, falls back to All.
        cbPorts->setCurrentIndex(kept >= 0 && kept < cbPorts->count() ? kept
                                                                      : cbPorts->count() - 1);
    }
    // The signal was blocked, so the address box has to be brought into line here.
    RebuildAddresses(cbPorts->currentIndex());
}

// Fills the address box for one interface. With All selected, or an interface that is no longer
// there, the box holds only All, because an address has a meaning only within an interface.
void TDiagnosticForm::RebuildAddresses(int InterfaceIndex)
{
    const int kept = cbAddress->currentIndex();
    const TModbusDiagnosticPortPtr port =
        FDiagnostic && InterfaceIndex >= 0 && InterfaceIndex < cbPorts->count() - 1
            ? FDiagnostic->Ports(InterfaceIndex)
            : nullptr;
    const QSignalBlocker block(cbAddress);
    cbAddress->clear();
    if (port) {
        for (const TModbusDiagnosticCountersPtr &counters : port->CounterList())
            cbAddress->addItem(QString::number(counters->Address()));
        cbAddress->addItem(AllText);
        cbAddress->setCurrentIndex(
            kept >= 0 && kept < cbAddress->count() - 1 ? kept : cbAddress->count() - 1);
        // Must follow setCurrentIndex, because the buttons depend on the address now selected. The
        // blocked signal would not have triggered it.
        UpdateButtons();
    } else {
        cbAddress->addItem(AllText);
        cbAddress->setCurrentIndex(0);
    }
}

void TDiagnosticForm::UpdateButtons()
{
    // A new selection makes the values on screen and a running echo belong to the wrong address,
    // so both go before the buttons are set. Callers that want the stored values shown call
    // RefreshSlave afterwards.
    ClearSlaveDisplay();
    StopEcho();
    // Address 0 is the broadcast: no relay answers it, and a restart would reach them all.
    const auto counters = SelectedCounters();
    const bool requests = counters && counters->Address() != 0;
    for (QPushButton *b : {btnGetData, btnStartQueryData, btnRestart, btnClearCounters,
                           btnClearOverrun, btnForceListenMode})
        b->setEnabled(requests);
    // StopEcho has just ended any echo, so there is nothing left to stop.
    btnStopQueryData->setEnabled(false);
}

void TDiagnosticForm::ClearSlaveDisplay()
{
    for (QLabel *label : {stDiagnosticRegister, stBusMessage, stBusComm, stBusException,
                          stSlaveMessage, stSlaveNoResponse, stSlaveNAK, stSlaveBusy, stBusOverrun})
        label->clear();
}

// Shows one of three levels: the sums over the interfaces when All is selected, the sums of one
// interface when its address is All, or the counters of a single address. Without a diagnostic
// object or a selection the labels keep their text.
void TDiagnosticForm::RefreshMaster()
{
    if (!FDiagnostic)
        return;
    const int portIndex = cbPorts->currentIndex();
    if (portIndex < 0)
        return;
    auto showSums = [this](const TModbusDiagnosticSums &S) {
        stSendCount->setText(QString::number(S.TotalMessage));
        stCommCount->setText(QString::number(S.CommunicationError));
        stExceptionCount->setText(QString::number(S.ExceptionError));
        stTimeoutCount->setText(QString::number(S.TimeoutError));
        stOtherCount->setText(QString::number(S.OtherError));
        stMinTime->setText(QString::number(S.MinTimeResponse));
        stMeanTime->setText(QString::number(S.MeanTimeResponse));
        stMaxTime->setText(QString::number(S.MaxTimeResponse));
    };
    if (portIndex >= cbPorts->count() - 1) {
        showSums(FDiagnostic->Sums());
        return;
    }
    const TModbusDiagnosticPortPtr port = FDiagnostic->Ports(portIndex);
    if (!port)
        return; // the lists changed meanwhile; the rebuild that follows refreshes again
    const int addressIndex = cbAddress->currentIndex();
    if (addressIndex < 0 || addressIndex >= cbAddress->count() - 1) {
        showSums(port->Sums());
        return;
    }
    const TModbusDiagnosticCountersPtr counters = port->Counters(addressIndex);
    if (!counters)
        return;
    const TModbusDiagnosticValues v = counters->Values();
    stSendCount->setText(QString::number(v.TotalMessage));
    stCommCount->setText(QString::number(v.CommunicationError));
    stExceptionCount->setText(QString::number(v.ExceptionError));
    stTimeoutCount->setText(QString::number(v.TimeoutError));
    stOtherCount->setText(QString::number(v.OtherError));
    // The times of a single address can be out of range, for instance before a response was
    // measured, and then show a question mark. The sums above are printed as they are.
    stMinTime->setText(CounterDisplayText(v.MinTimeResponse));
    stMeanTime->setText(CounterDisplayText(v.MeanTimeResponse));
    stMaxTime->setText(CounterDisplayText(v.MaxTimeResponse));
}

void TDiagnosticForm::RefreshSlave()
{
    // A reading in progress fills the labels one by one. A refresh in the middle, such as from a
    // resize, would put old stored values where the blanks show what has not arrived yet.
    if (ReadingCounters)
        return;
    const auto counters = SelectedCounters();
    if (!counters)
        return;
    const TModbusDiagnosticValues v = counters->Values();
    // The register is a bit pattern, so it is shown in hexadecimal and has its own test for an
    // unknown value, as its full 16-bit range is valid.
    stDiagnosticRegister->setText(IsKnownCounter(v.DiagnosticRegister)
                                      ? HexRegister(v.DiagnosticRegister)
                                      : QStringLiteral("?"));
    stBusMessage->setText(CounterDisplayText(v.BusMessage));
    stBusComm->setText(CounterDisplayText(v.BusCommunicationError));
    stBusException->setText(CounterDisplayText(v.BusExceptionError));
    stSlaveMessage->setText(CounterDisplayText(v.SlaveMessage));
    stSlaveNoResponse->setText(CounterDisplayText(v.SlaveNoResponse));
    stSlaveNAK->setText(CounterDisplayText(v.SlaveNAK));
    stSlaveBusy->setText(CounterDisplayText(v.SlaveBusy));
    stBusOverrun->setText(CounterDisplayText(v.BusCharacterOverrun));
}

void TDiagnosticForm::cbPortsChange()
{
    RebuildAddresses(cbPorts->currentIndex());
    // RebuildAddresses updates the buttons only when it found an interface; this call covers the
    // change to All. RefreshSlave has to come after it, since UpdateButtons blanks the labels that
    // RefreshSlave fills.
    UpdateButtons();
    RefreshMaster();
    RefreshSlave();
}

void TDiagnosticForm::cbAddressChange()
{
    UpdateButtons();
    RefreshMaster();
    RefreshSlave();
}

// ---------------------------------------------------------------------------------------------
// Requests

QLabel *TDiagnosticForm::SlaveTarget(WPARAM Target) const
{
    // The number from the message is compared with the known labels and never turned back into a
    // pointer. Requests without a label carry 0, which matches none, so their answers, the echo's
    // included, are dropped by the handlers.
    for (QLabel *label : {stDiagnosticRegister, stBusMessage, stBusComm, stBusException,
                          stSlaveMessage, stSlaveNoResponse, stSlaveNAK, stSlaveBusy, stBusOverrun})
        if (reinterpret_cast<WPARAM>(label) == Target)
            return label;
    return nullptr;
}

void TDiagnosticForm::WaitForThread(TSendDataThread *Thread)
{
    // The results arrive as posted messages; the loop hands them to this window meanwhile.
    QEventLoop loop;
    // Connected before the start, so that a very quick thread is not missed. The signal is raised
    // in the other thread and reaches the loop as a queued call, so it waits until exec runs even
    // if the thread has ended by then.
    connect(Thread, &QThread::finished, &loop, &QEventLoop::quit);
    // Registered while it runs, so that Shutdown, when called from inside the nested loop, can
    // find the thread and wait for it.
    FRunning.insert(Thread);
    Thread->start();
    // A click meanwhile would start a second request from inside this one.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    FRunning.erase(Thread);
    // The finished signal comes shortly before the thread has really ended, and the caller
    // destroys the object right after this method returns.
    Thread->wait();
    // A result posted just before the end is shown before the next request goes out.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TDiagnosticForm::SendRequest(std::uint8_t SubFunction, std::uint8_t DataHi,
                                  std::uint8_t DataLo, QLabel *Target)
{
    // Events handled between the requests of one reading may close the form. FClosing then lets
    // the remaining requests return at once.
    if (FClosing || !SpecificSelection())
        return;
    const auto counters = SelectedCounters();
    // The address must fit one byte: without the upper limit 300 would be cut to 44 and the
    // request would reach another relay. Address 0 is the broadcast and is refused here as well as
    // in the thread.
    if (!counters || counters->Address() <= 0 || counters->Address() > 255)
        return;
    if (SubFunction == 0 && EchoThread)
        return;
    auto thread = std::make_unique<TSendDataThread>(
        cbPorts->currentText(), static_cast<std::uint8_t>(counters->Address()), SubFunction, DataHi,
        DataLo, reinterpret_cast<WPARAM>(Target), FHandle);
    // A single request blocks this method until its result has been shown, so the local pointer
    // can own the thread. The echo has no end of its own, so the form takes ownership and the
    // method returns at once.
    if (SubFunction != 0) {
        WaitForThread(thread.get());
    } else {
        EchoThread = std::move(thread);
        EchoThread->start();
    }
}

void TDiagnosticForm::SetSlaveCounter(int SubFunction, int Value)
{
    const auto counters = SelectedCounters();
    if (!counters)
        return;
    switch (SubFunction) {
    case 2:
        // Each value from 0 to 65535 is a possible register content, so a refused reading, passed
        // in as -1, is stored as 65536, one past that range.
        counters->SetDiagnosticRegister(Value < 0 ? 65536 : Value);
        break;
    case 11:
        counters->SetBusMessage(Value);
        break;
    case 12:
        counters->SetBusCommunicationError(Value);
        break;
    case 13:
        counters->SetBusExceptionError(Value);
        break;
    case 14:
        counters->SetSlaveMessage(Value);
        break;
    case 15:
        counters->SetSlaveNoResponse(Value);
        break;
    case 16:
        counters->SetSlaveNAK(Value);
        break;
    case 17:
        counters->SetSlaveBusy(Value);
        break;
    case 18:
        counters->SetBusCharacterOverrun(Value);
        break;
    default:
        // Sub-functions that return no counter leave here, so the date of the last reading changes
        // only when a reading was stored.
        return;
    }
    counters->SetSlaveReadDate(TDateTime::Now());
}

// Runs on the form's side, outside the request thread. The value is stored with the address
// selected at delivery; WaitForThread keeps user input out until the result is in, so the user
// cannot pick another address in between.
void TDiagnosticForm::WMRequestResult(TMessage &Message)
{
    QLabel *target = SlaveTarget(Message.WParam);
    if (!target)
        return;
    const int subFunction = (Message.LParam >> 16) & 0xFF;
    const int value = Message.LParam & 0xFFFF;
    target->setEnabled(true);
    target->setText(target == stDiagnosticRegister ? HexRegister(value) : QString::number(value));
    SetSlaveCounter(subFunction, value);
}

// The relay refused this sub-function or its answer made no sense, so the old value is replaced by
// the mark for unknown and is not shown as current at the next refresh.
void TDiagnosticForm::WMRequestException(TMessage &Message)
{
    QLabel *target = SlaveTarget(Message.WParam);
    if (!target)
        return;
    target->setText(QStringLiteral("?"));
    SetSlaveCounter((Message.LParam >> 16) & 0xFF, -1);
}

void TDiagnosticForm::btnGetDataClick()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set for the whole series, so that RefreshSlave leaves the labels to the arriving results.
    ReadingCounters = true;
    try {
        ClearSlaveDisplay();
        // Pairs each sub-function code with the label its answer fills. The codes are the ones
        // SetSlaveCounter knows, which is how the same answer also finds its stored counter.
        const std::pair<int, QLabel *> order[] = {
            {2, stDiagnosticRegister}, {16, stSlaveNAK},     {17, stSlaveBusy},
            {15, stSlaveNoResponse},   {18, stBusOverrun},   {13, stBusException},
            {12, stBusComm},           {14, stSlaveMessage}, {11, stBusMessage},
        };
        for (const auto &[subFunction, target] : order) {
            SendRequest(static_cast<std::uint8_t>(subFunction), 0, 0, target);
            // Lets the window repaint between requests, so the values appear one at a time, while
            // clicks still wait until the series is over.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    } catch (...) {
        // Both have to be undone on an error too: a flag left set would stop RefreshSlave for
        // good, and override cursors are stacked, so one left behind would keep the wait cursor.
        ReadingCounters = false;
        QApplication::restoreOverrideCursor();
        throw;
    }
    ReadingCounters = false;
    QApplication::restoreOverrideCursor();
}

void TDiagnosticForm::btnRestartClick()
{
    ClearSlaveDisplay();
    // There is no value to show, so no label is passed and the answer is not displayed.
    // SendRequest returns after the exchange has ended, and the date is set after that.
    SendRequest(1, 0xFF, 0x00, nullptr);
    if (const auto counters = SelectedCounters())
        counters->SetSlaveClearDate(TDateTime::Now());
}

void TDiagnosticForm::btnClearCountersClick()
{
    ClearSlaveDisplay();
    SendRequest(10, 0, 0, nullptr);
    if (const auto counters = SelectedCounters())
        counters->SetSlaveClearDate(TDateTime::Now());
}

void TDiagnosticForm::btnClearOverrunClick()
{
    ClearSlaveDisplay();
    SendRequest(20, 0, 0, nullptr);
}

void TDiagnosticForm::btnForceListenModeClick()
{
    SendRequest(4, 0, 0, nullptr);
}

void TDiagnosticForm::btnStartQueryDataClick()
{
    ClearSlaveDisplay();
    SendRequest(0, 0, 0, nullptr);
    // The echo may not have started, for instance without a specific address. The buttons change
    // over only when the thread exists.
    if (EchoThread) {
        btnStopQueryData->setEnabled(true);
        btnStartQueryData->setEnabled(false);
    }
}

void TDiagnosticForm::btnStopQueryDataClick()
{
    StopEcho();
}

// Waits for a request thread to end while handing the program's windows what it still
// sends them: a thread that held the last reference to a port whose channel has gone retires
// the port with a message sent to the log window, and a plain wait would never see it end.
// False when WaitMs passed first.
static bool WaitHandlingMessages(QThread &Thread, int WaitMs)
{
    // A negative WaitMs gives a deadline that never expires; StopEcho relies on this by passing
    // -1.
    const QDeadlineTimer deadline(WaitMs);
    // Waits in slices of 20 ms and handles pending messages between them. The deadline is looked
    // at after a slice, so even a WaitMs of 0 gives the thread one slice, and a limit of 50 is
    // noticed at the end of the third slice or later.
    while (!Thread.wait(QDeadlineTimer(20))) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

void TDiagnosticForm::StopEcho()
{
    if (EchoThread) {
        EchoThread->Terminate();
        // No time limit here: the thread object is destroyed on the next line and must have ended.
        // The echo finishes its exchange in progress before it sees the stop request.
        WaitHandlingMessages(*EchoThread, -1);
        EchoThread.reset();
    }
    if (btnStopQueryData) {
        btnStopQueryData->setEnabled(false);
        // Start becomes available again only for a single address other than the broadcast, the
        // same condition as in UpdateButtons.
        btnStartQueryData->setEnabled(SelectedCounters() && SelectedCounters()->Address() != 0);
    }
}

void TDiagnosticForm::btnClearClick()
{
    // The echo ends first, so that its requests do not run while the counters are being cleared.
    StopEcho();
    if (!FDiagnostic)
        return;
    const int portIndex = cbPorts->currentIndex();
    // The scope follows the selection: with All interfaces everything is cleared, with one address
    // only its master counters, and with one interface and All addresses that interface. The order
    // matters, as the last branch is reached only when no single address is selected.
    if (portIndex < 0 || portIndex >= cbPorts->count() - 1) {
        FDiagnostic->Clear();
    } else if (const auto counters = SelectedCounters()) {
        counters->ClearMasterCounters();
    } else if (const TModbusDiagnosticPortPtr port = FDiagnostic->Ports(portIndex)) {
        port->Clear();
    }
    RebuildLists();
    RefreshMaster();
}

// Returns true when the threads being waited for have ended. WaitMs limits the wait for each
// single request in turn, not for all together, and does not limit the echo, which is waited for
// to its end.
bool TDiagnosticForm::Shutdown(int WaitMs)
{
    // Set before the waiting starts, because the waits handle messages and one of them could
    // otherwise send a new request. Nothing here clears it again, so the form sends no more
    // requests after this.
    FClosing = true;
    StopEcho();
    bool ended = true;
    // These threads belong to SendRequest calls still in progress further down the stack, so they
    // are waited for here but not deleted. The wait stands before the && so that one thread
    // running out of time does not skip the wait for the next.
    for (TSendDataThread *thread : FRunning)
        ended = WaitHandlingMessages(*thread, WaitMs) && ended;
    return ended;
}
