/*
 * Implements a device object whose functions are rows of a constant table, and the small windows
 * that show one identification object each. OptionExecute checks the row, then switches the
 * off-line state or opens a window, which fetches its channel through the device and the device's
 * parent. A read starts on the user-interface thread, waits for the channel on the background
 * runner and returns through the call server to show its text. Device and windows point at each
 * other, so whichever closes first has to cut the link. The set of open windows is saved as option
 * indexes after a window opens or the user closes one.
 */
#include "GenericDevice.h"

#include "BravelServer.h"
#include "codepage/CodePage1250.h"
#include "com/ComServer.h"
#include "desktop/ApplicationWindow.h"
#include "registry/Registry.h"
#include "vcl/CommaText.h"

#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

enum class TFunction { Heading, Window, OfflineSwitch };

struct TOption {
    const char16_t *Text;
    int RequisitePowers;
    int Level;
    int Tag;
    int Mode;
    TFunction Function;
    // The identification object a window reads.
    int ObjectIdent;
};

// Bit 0 of Mode: the function can be run. Tag 1: running it may change the off-line state.
constexpr std::array<TOption, 5> Options{{
    {u"Urządzenie", 0, 0, 0, 0, TFunction::Heading, 0},
    {u"Identyfikator urządzenia", 0, 1, 0, 1, TFunction::Window, 1280},
    {u"Nazwa urządzenia", 0, 1, 0, 1, TFunction::Window, 1281},
    {u"Przełącz tryb off-line", 0, 0, 1, 1, TFunction::OfflineSwitch, 0},
    {u"Ustawienia serwisowe", 8, 0, 0, 1, TFunction::Window, 1282},
}};

const TOption &OptionAt(int Index)
{
    if (Index < 0 || Index >= int(Options.size()))
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return Options[std::size_t(Index)];
}

// Tags are unique in the process: the site manager asks every device object in turn with one.
int NextWindowTag()
{
    static int last = 0;
    return ++last;
}

// An identification object is a relay's text padded with zero bytes.
constexpr int ObjectSize = 64;

// What a window shows while its read waits for the channel.
const QString SWaiting = QStringLiteral(u"Poczekaj chwilę...");

// Off the user-interface thread: what the window is to show of object Ident, or why not.
QString ReadObjectText(IDCOMCustomModbus &Channel, const QString &Source, int Address, int Ident)
{
    // The buffer is filled to its full length beforehand, because its size and the size variable
    // together tell the channel how much room there is.
    QByteArray data(ObjectSize, '\0');
    int size = ObjectSize;
    try {
        // Anything but S_OK counts as a failure, other success codes included. GetErrorText is
        // called inside the try too, so if it throws, that exception's message is shown instead.
        const HRESULT result = Channel.GetObject(Source, Address, Ident, data, size, 3);
        if (result != S_OK)
            return Channel.GetErrorText(result);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // The size comes back from the other side, so it is held to the buffer: 20 keeps 20 bytes, -1
    // keeps none, and 70 keeps 64 of a 64-byte buffer.
    data.truncate(std::clamp(size, 0, int(data.size())));
    return QStringLiteral("Obiekt %1: %2").arg(Ident).arg(Windows1250BlockText(data));
}

} // namespace

TGenericDeviceWindow::TGenericDeviceWindow(TGenericDevice *Device, int Option, int Tag,
                                           int ObjectIdent, const QString &Caption)
    : FDevice(Device), FOption(Option), FTag(Tag), FObjectIdent(ObjectIdent),
      FText(new QLabel(this)), FAskAgain(new QTimer(this)),
      FRefresh(new QPushButton(QStringLiteral("Odśwież"), this))
{
    // The window has no parent widget to free it; closing it is what deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption);
    FText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FText->setWordWrap(true);
    connect(FRefresh, &QPushButton::clicked, this, &TGenericDeviceWindow::Read);
    FAskAgain->setInterval(1000);
    connect(FAskAgain, &QTimer::timeout, this, &TGenericDeviceWindow::Read);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FText, 1);
    layout->addWidget(FRefresh, 0, Qt::AlignRight);
}

void TGenericDeviceWindow::ShowObject(const IDCOMCustomModbusPtr &Channel, const QString &Failure)
{
    // With a channel the read starts at once. Without one the timer calls Read every second, and
    // Read asks the device for a channel again until it gets one.
    FChannel = Channel;
    if (FChannel) {
        Read();
        return;
    }
    FText->setText(Failure);
    FAskAgain->start();
}

QString TGenericDeviceWindow::Text() const
{
    return FText->text();
}

void TGenericDeviceWindow::Read()
{
    // Timer ticks and clicks that come during a read, or after the device let the window go, are
    // dropped here.
    if (!FDevice || FReading)
        return;
    if (!FChannel) {
        QString failure;
        FChannel = FDevice->Channel(failure);
        if (!FChannel) {
            FText->setText(failure);
            FAskAgain->start();
            return;
        }
        // From here on the channel is kept, even when a read through it fails; the next attempt is
        // then up to the refresh button.
        FAskAgain->stop();
    }
    QString source = FDevice->AppTitle();
    if (source.isEmpty())
        source = ApplicationTitle();
    // The channel may lie on another host that does not answer for many seconds: the window
    // and the program go on meanwhile, and what comes back finds out whether it still shows.
    FReading = true;
    FRefresh->setEnabled(false);
    FText->setText(SWaiting);
    // The work gets copies of all it needs, since window and device may both be gone before it
    // ends. The QPointer is merely carried by the other thread and tested back on this one; the
    // shared channel stays alive for the whole call.
    const bool started = RunBravelInBackground(
        [self = QPointer<TGenericDeviceWindow>(this), channel = FChannel, source,
         address = FDevice->ModbusAddress(), ident = FObjectIdent]() mutable {
            const QString text = ReadObjectText(*channel, source, address, ident);
            // The channel goes on this thread, if the window let it go meanwhile.
            ComServer().RunInTurn([self, text, channel = std::move(channel)]() mutable {
                // Released before the window is looked at, so that it also happens when the window
                // no longer exists.
                channel.reset();
                if (self)
                    self->ShowRead(text);
            });
        });
    // The runner refused the work, so ShowRead will not be called; without this reset the window
    // would turn down every later read.
    if (!started) {
        FReading = false;
        FRefresh->setEnabled(true);
    }
}

void TGenericDeviceWindow::ShowRead(const QString &Text)
{
    FReading = false;
    FRefresh->setEnabled(true);
    // Closed meanwhile: the window is on its way out and shows nothing more.
    if (!FDevice)
        return;
    FText->setText(Text);
}

void TGenericDeviceWindow::CloseByDevice()
{
    // The flag and the cleared pointer both keep closeEvent from calling back into a device that
    // may be in its destructor.
    FClosingByDevice = true;
    FDevice = nullptr;
    FChannel.reset();
    close();
}

void TGenericDeviceWindow::closeEvent(QCloseEvent *Event)
{
    // The pointer is taken and cleared before the device is told, so a second close event finds no
    // device and reports nothing.
    TGenericDevice *device = FDevice;
    FDevice = nullptr;
    FChannel.reset();
    if (device && !FClosingByDevice)
        device->WindowClosedByUser(this);
    Event->accept();
}

TGenericDevice::TGenericDevice(int DeviceCode) : FDeviceCode(DeviceCode)
{}

TGenericDevice::~TGenericDevice()
{
    // Windows hold a plain pointer to this object; closing them clears it before the memory goes.
    Close();
}

void TGenericDevice::SetParent(const std::shared_ptr<IUnknown> &Parent)
{
    if (!Parent) {
        FParent.reset();
        return;
    }
    // An object of the wrong kind raises E_NOINTERFACE before FParent is touched, so the earlier
    // parent stays in place.
    std::shared_ptr<IGetRefCommIntf> parent = std::dynamic_pointer_cast<IGetRefCommIntf>(Parent);
    if (!parent)
        throw EOleSysError(QString(), E_NOINTERFACE);
    FParent = parent;
}

std::shared_ptr<IGetRefCommIntf> TGenericDevice::Parent() const
{
    // The lock yields a strong reference that keeps the parent alive for the caller's whole use. A
    // parent that was not set looks the same as one that has gone: both raise.
    std::shared_ptr<IGetRefCommIntf> parent = FParent.lock();
    if (!parent)
        throw EOleSysError(QString(), RPC_E_DISCONNECTED);
    return parent;
}

int TGenericDevice::OptionCount()
{
    return int(Options.size());
}

void TGenericDevice::OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level,
                                    int &Tag, int &Mode)
{
    // A bad index raises here, before any of the output arguments has been written.
    const TOption &option = OptionAt(Index);
    Text = QString::fromUtf16(option.Text);
    RequisitePowers = option.RequisitePowers;
    Level = option.Level;
    Tag = option.Tag;
    Mode = option.Mode;
}

void TGenericDevice::OptionExecute(int Index, int Level, const QString &UserName,
                                   const QString &UserPassword, int Left, int Top, int Width,
                                   int Height)
{
    // The generic device has no login of its own.
    Q_UNUSED(UserName);
    Q_UNUSED(UserPassword);
    // The checks run in a fixed order: index range, whether the row can be run, then powers. A
    // heading has Mode 0 and returns silently.
    const TOption &option = OptionAt(Index);
    if ((option.Mode & 1) == 0)
        return;
    // The service row asks for 8, so level 7 raises and level 8 passes; the other rows ask for 0.
    if (option.RequisitePowers > Level)
        throw Exception(QStringLiteral("Brak uprawnień do funkcji \"%1\"")
                            .arg(QString::fromUtf16(option.Text)));
    // Fetched before anything opens, so a device whose parent is gone raises instead of leaving a
    // window that has nothing to read from.
    const std::shared_ptr<IGetRefCommIntf> parent = Parent();
    if (option.Function == TFunction::OfflineSwitch) {
        // Compared with WordFalse, not WordTrue, so any nonzero answer counts as off-line and is
        // switched back.
        const bool offline = parent->GetParentOffline(FGUID) != WordFalse;
        parent->SetParentOffline(FGUID, offline ? WordFalse : WordTrue);
        return;
    }
    // One window for each option: a second request restores and raises the open one. The set of
    // open windows stays the same, so nothing is written.
    for (TGenericDeviceWindow *window : Windows()) {
        if (window->Option() == Index) {
            window->showNormal();
            window->raise();
            window->activateWindow();
            return;
        }
    }
    // A missing channel does not stop the window from opening: it shows the reason and keeps
    // asking.
    QString failure;
    const IDCOMCustomModbusPtr channel = Channel(failure);
    const QString caption = FName.isEmpty()
                                ? QString::fromUtf16(option.Text)
                                : FName + QStringLiteral(" - ") + QString::fromUtf16(option.Text);
    auto *window =
        new TGenericDeviceWindow(this, Index, NextWindowTag(), option.ObjectIdent, caption);
    if (Width > 0 && Height > 0)
        SetWindowBounds(window, QRect(Left, Top, Width, Height));
    else
        window->resize(420, 160);
    // Has to precede WriteActiveOptions, which lists what FWindows holds.
    FWindows.append(window);
    window->show();
    window->ShowObject(channel, failure);
    WriteActiveOptions();
}

IDCOMCustomModbusPtr TGenericDevice::Channel(QString &Failure) const
{
    // Turns each failure, a vanished parent included, into text for the window, so neither
    // OptionExecute nor a timer tick has to catch anything. Failure is left untouched on success.
    try {
        IDCOMCustomModbusPtr channel =
            std::dynamic_pointer_cast<IDCOMCustomModbus>(Parent()->Get(FGUID));
        if (!channel)
            Failure = QStringLiteral("Niedostępny intefejs komunikacyjny serwera Modbus");
        return channel;
    } catch (const std::exception &e) {
        Failure = QString::fromUtf8(e.what());
        return nullptr;
    }
}

void TGenericDevice::Close()
{
    // Works on a copy and empties the member first, so the windows being closed no longer count as
    // open.
    const QList<TGenericDeviceWindow *> windows = Windows();
    FWindows.clear();
    for (TGenericDeviceWindow *window : windows)
        window->CloseByDevice();
}

void TGenericDevice::GetWindowList(QString &List)
{
    // Each entry is the title, an equals sign and the tag, such as "Nazwa urządzenia=3"; the tag
    // is what ActivateWindow takes back.
    QStringList entries;
    for (TGenericDeviceWindow *window : Windows())
        entries.append(window->windowTitle() + QLatin1Char('=') + QString::number(window->Tag()));
    List = StringsToCommaText(entries);
}

void TGenericDevice::ActivateWindow(int Tag, WordBool &Handled)
{
    // Stays false when the tag belongs to none of this device's windows, which tells the caller to
    // ask the next device.
    Handled = WordFalse;
    for (TGenericDeviceWindow *window : Windows()) {
        if (window->Tag() == Tag) {
            window->showNormal();
            window->raise();
            window->activateWindow();
            Handled = WordTrue;
            return;
        }
    }
}

QList<TGenericDeviceWindow *> TGenericDevice::Windows() const
{
    // A fresh list without the windows already deleted, whose QPointers have turned null. Callers
    // can walk it while FWindows changes.
    QList<TGenericDeviceWindow *> windows;
    for (const QPointer<TGenericDeviceWindow> &window : FWindows)
        if (window)
            windows.append(window);
    return windows;
}

QString TGenericDevice::SettingsKey() const
{
    static const QRegularExpression guid(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    // Both parts are needed, since the GUID becomes the last part of a registry path. An empty
    // result means that nothing is saved.
    if (FRegistrySoftKey.isEmpty() || !guid.match(FGUID).hasMatch())
        return QString();
    return FRegistrySoftKey + QStringLiteral("\\DeviceSettings\\") + FGUID;
}

void TGenericDevice::WindowClosedByUser(TGenericDeviceWindow *Window)
{
    // Taken out by hand because the window still exists during its close event; its QPointer is
    // not null yet, and the list written next would include it.
    FWindows.removeAll(QPointer<TGenericDeviceWindow>(Window));
    // Nobody waits for a close the user made: a failed write can only be told.
    try {
        WriteActiveOptions();
    } catch (const std::exception &e) {
        qWarning() << "The open windows of" << FGUID << "were not saved:" << e.what();
    }
}

// The site manager reopens these functions at its next start; what Close leaves open is what
// was open at the end of the run.
void TGenericDevice::WriteActiveOptions()
{
    const QString key = SettingsKey();
    if (key.isEmpty())
        return;
    QStringList indexes;
    // Windows opened for option 2 and then option 1 give "2,1". With none open an empty text is
    // written, which replaces the earlier list.
    for (TGenericDeviceWindow *window : Windows())
        indexes.append(QString::number(window->Option()));
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    if (!registry.OpenKey(key, true))
        throw ERegistryException(QStringLiteral("Nie można utworzyć klucza \"%1\"").arg(key));
    registry.WriteString(QStringLiteral("ActiveOptions"), indexes.join(QLatin1Char(',')));
}
