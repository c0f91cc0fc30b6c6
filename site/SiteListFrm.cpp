#include "SiteListFrm.h"

#include "Pennac_TLB.h"
#include "Portiva_TLB.h"
#include "SiteListPictures.h"
#include "VORNTimeUnit.h"
#include "qxQuilletLib.h"
#include "vcl/AppException.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr qint32 SiteTag = 0x00000000;
constexpr qint32 InterfaceTag = 0x00020000;
constexpr qint32 DeviceTag = 0x000F0000;
constexpr int TagOffline = 1;
constexpr int TagModem = 2;
constexpr int TagTime = 3;
constexpr int ImageNone = 0xFF;
constexpr int ModemInterface = 1;
// Functions and options nest at most this deep; the parents' stack holds one level more.
constexpr int DeepestLevel = 8;
constexpr int RepaintInterval = 2000;
constexpr int BannerHeight = 36;
// The relays' clock object.
constexpr int ClockIdent = 4;
constexpr int DeviceTimeSize = 6;
const QString SenderClass = QStringLiteral("TSiteListForm");

TSiteListClock &Clock()
{
    static TSiteListClock clock;
    return clock;
}

TDateTime CurrentTime()
{
    return Clock() ? Clock()() : TDateTime::Now();
}

TContainerItem *ItemData(const TElTreeItem *Item)
{
    return static_cast<TContainerItem *>(Item->Data);
}

// Handlers of window events pass what they catch to the application's error handler: an
// exception must not cross Qt's event handling.
template <class F> void Guarded(F &&Body)
{
    try {
        Body();
    } catch (const Exception &error) {
        ApplicationHandleException(SenderClass, error);
    } catch (const std::exception &error) {
        ApplicationHandleException(SenderClass, Exception(QString::fromUtf8(error.what())));
    }
}

} // namespace

void SetSiteListClock(TSiteListClock Value)
{
    Clock() = std::move(Value);
}

TSiteListForm::TSiteListForm(QWidget *Parent) : TqxBaseForm(Parent)
{
    setObjectName(QStringLiteral("SiteListForm"));
    SetCaption(tr("Orvix; Lista urządzeń"));
    resize(290, 600);

    for (int i = 0; i < spCount; ++i)
        ImageList1.Add(SiteListPicture(i));

    auto *client = new QWidget(this);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ElTree1 = new TElTree(client);
    ElTree1->setObjectName(QStringLiteral("ElTree1"));
    ElTree1->SetShowColumns(false);
    ElTree1->SetShowRoot(true);
    ElTree1->ShowLines = true;
    ElTree1->ShowButtons = true;
    ElTree1->FilteredVisibility = true;
    ElTree1->DoInplaceEdit = false;
    ElTree1->Images2 = &ImageList1;
    ElTree1->setExpandsOnDoubleClick(true);
    ElTree1->SetItemHeight(ElTree1->fontMetrics().lineSpacing());
    ElTree1->installEventFilter(this);
    ElTree1->OnItemPicture2 = [this](QObject *, TElTreeItem *Item, int &ImageIndex) {
        ItemPicture(Item, ImageIndex);
    };
    ElTree1->OnMouseDown = [this](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
        TreeMouseDown(X, Y);
    };
    ElTree1->OnMouseMove = [this](QObject *, Qt::KeyboardModifiers, int X, int Y) {
        TreeMouseMove(X, Y);
    };
    layout->addWidget(ElTree1, 1);
    Banner = new QLabel(client);
    Banner->setObjectName(QStringLiteral("Banner"));
    Banner->setFixedHeight(BannerHeight);
    Banner->setScaledContents(true);
    Banner->setPixmap(SiteListBanner(290, BannerHeight));
    layout->addWidget(Banner);
    setCentralWidget(client);

    const auto action = [this](const char *Name, const QString &Caption, const QString &Hint,
                               int Picture) {
        auto *result = new QAction(QIcon(ImageList1.Image(Picture)), Caption, this);
        result->setObjectName(QString::fromLatin1(Name));
        result->setToolTip(Hint);
        result->setStatusTip(Hint);
        result->setCheckable(true);
        return result;
    };
    ActionAtInterface = action("ActionAtInterface", tr("Przeglądaj wg interfejsów"),
                               tr("Ustawienie widoku konfiguracji wg interfejsów"), spInterface);
    ActionAtDevice = action("ActionAtDevice", tr("Przeglądaj wg urządzeń"),
                            tr("Ustawienie widoku konfiguracji wg urządzeń"), spDevice);
    ActionAtSite = action("ActionAtSite", tr("Przeglądaj wg lokalizacji"),
                          tr("Ustawienie widoku konfiguracji wg lokalizacji urządzeń"), spSite);
    ActionAutoExpand = action("ActionAutoExpand", tr("Rozwiń automatycznie"),
                              tr("Rozwiń gałąź po kliknięciu"), spAutoExpand);
    FViewActions = new QActionGroup(this);
    FViewActions->setExclusive(true);
    FViewActions->addAction(ActionAtInterface);
    FViewActions->addAction(ActionAtDevice);
    FViewActions->addAction(ActionAtSite);

    // Modem pictures follow the lines' state.
    Timer1 = new QTimer(this);
    Timer1->setInterval(RepaintInterval);
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (Net && Net->ViewType() == 0)
            ElTree1->viewport()->update();
    });
    Timer1->start();

    ExpandItemName.clear();
    ResetLayout();
}

TSiteListForm::~TSiteListForm()
{
    FormDestroy(this);
}

// ---------------------------------------------------------------------------------------------
// Tags

qint32 TSiteListForm::MakeTag(int Kind, int Image, int Tag, int Index)
{
    return qint32((quint32(Kind & 0xFF) << 24) | (quint32(Image & 0xFF) << 16) |
                  (quint32(Tag & 0xFF) << 8) | quint32(Index & 0xFF));
}

void TSiteListForm::SplitTag(qint32 Value, int &Kind, int &Image, int &Tag, int &Index)
{
    const quint32 value = quint32(Value);
    Kind = int(value >> 24);
    Image = int((value >> 16) & 0xFF);
    Tag = int((value >> 8) & 0xFF);
    Index = int(value & 0xFF);
}

bool TSiteListForm::IsExecutable(qint32 Value)
{
    return (quint32(Value) >> 24 & 1) != 0;
}

// ---------------------------------------------------------------------------------------------
// The window as the configuration drives it

void TSiteListForm::Attach(TContainerNet &Value)
{
    Net = &Value;
    LoadSettings();
}

void TSiteListForm::ShowList()
{
    FEnding = false;
    show();
    raise();
    repaint();
}

QRect TSiteListForm::FrameBounds() const
{
    return frameGeometry();
}

bool TSiteListForm::CloseList()
{
    close();
    return ConfigRunning;
}

void TSiteListForm::OfflineChanged(TContainerDevice &)
{
    FOfflineChanged = true;
    ElTree1->viewport()->update();
}

void TSiteListForm::StorePendingOfflineFlags()
{
    if (!FOfflineChanged)
        return;
    WriteOfflineFlags();
    FOfflineChanged = false;
}

void TSiteListForm::WriteOfflineFlags()
{
    if (Net)
        Net->StoreOfflineFlags();
}

// The bodies of these belong to the list's commands and settings.
void TSiteListForm::LoadSettings()
{}

void TSiteListForm::SaveSettings()
{}

void TSiteListForm::ResetLayout()
{}

void TSiteListForm::ReopenDeviceWindows()
{}

void TSiteListForm::UpdateActions()
{
    if (!Net)
        return;
    ActionAtInterface->setChecked(Net->ViewType() == 0);
    ActionAtDevice->setChecked(Net->ViewType() == 1);
    ActionAtSite->setChecked(Net->ViewType() == 2);
    ActionAutoExpand->setChecked(Net->AutoExpand());
    ElTree1->AutoExpand = Net->AutoExpand();
}

void TSiteListForm::RememberExpanded()
{
    ExpandItemName.clear();
    for (int i = 0; i < ElTree1->topLevelItemCount(); ++i) {
        auto *item = static_cast<TElTreeItem *>(ElTree1->topLevelItem(i));
        if (item->Expanded() && item->Data) {
            ExpandItemName = item->Text();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Filling

void TSiteListForm::FillTree(TContainerDevice *Device)
{
    if (!Net)
        return;
    if (Device)
        RememberExpanded();
    UpdateActions();
    ElTree1->BeginUpdate();
    struct TUpdateEnd {
        TElTree *Tree;
        ~TUpdateEnd() { Tree->EndUpdate(); }
    } updateEnd{ElTree1};
    ElTree1->clear();
    switch (Net->ViewType()) {
    case 0:
        FillByInterfaces(Device);
        break;
    case 1:
        FillByDevices(Device);
        break;
    default:
        FillBySites();
        break;
    }
}

TElTreeItem *TSiteListForm::AddItem(TElTreeItem *Parent, const QString &Text, TContainerItem *Data,
                                    qint32 Tag)
{
    TElTreeItem *item = ElTree1->AddItem(Parent, Text);
    item->Data = Data;
    item->Tag = Tag;
    return item;
}

void TSiteListForm::ExpandByName(TElTreeItem *Item)
{
    if (Item->Text().compare(ExpandItemName, Qt::CaseInsensitive) != 0)
        return;
    Item->SetExpanded(true);
    ElTree1->SetItemFocused(Item);
}

void TSiteListForm::FillByInterfaces(TContainerDevice *Device)
{
    for (int i = 0; i < Net->InterfaceCount(); ++i) {
        TContainerInterface *interface = Net->Interface(i);
        TElTreeItem *item = AddItem(nullptr, interface->Name(), interface, InterfaceTag);
        AddChannelItems(item, interface);
        std::vector<const TContainerDevice *> shown;
        for (int link = 0;; ++link) {
            TContainerDevice *device = Net->NextDeviceOfInterface(interface, link);
            if (!device)
                break;
            if (std::find(shown.begin(), shown.end(), device) != shown.end())
                continue;
            shown.push_back(device);
            TElTreeItem *deviceItem = AddItem(item, device->Name(), device, DeviceTag);
            AddDeviceItems(deviceItem, device);
            if (device == Device)
                deviceItem->SetExpanded(true);
        }
        ExpandByName(item);
    }
}

void TSiteListForm::FillByDevices(TContainerDevice *Device)
{
    for (int i = 0; i < Net->DeviceCount(); ++i) {
        TContainerDevice *device = Net->Device(i);
        TElTreeItem *item = AddItem(nullptr, device->Name(), device, DeviceTag);
        AddDeviceItems(item, device);
        if (device == Device)
            item->SetExpanded(true);
    }
}

void TSiteListForm::FillBySites()
{
    for (int i = 0; i < Net->SiteCount(); ++i) {
        TContainerSite *site = Net->Site(i);
        TElTreeItem *item = AddItem(nullptr, site->Name(), site, SiteTag);
        if (!site->Description().isEmpty())
            AddItem(item, site->Description(), nullptr, 0);
        AddItem(item, tr("Synchronizacja czasu"), site, MakeTag(1, spClock, TagTime, 0));
        std::vector<const TContainerDevice *> shown;
        for (int link = 0;; ++link) {
            TContainerDevice *device = Net->NextDeviceOfSite(site, link);
            if (!device)
                break;
            if (std::find(shown.begin(), shown.end(), device) != shown.end())
                continue;
            shown.push_back(device);
            AddDeviceItems(AddItem(item, device->Name(), device, DeviceTag), device);
        }
        ExpandByName(item);
    }
}

void TSiteListForm::AddDeviceItems(TElTreeItem *Item, TContainerDevice *Device)
{
    const QString separator = QStringLiteral(": ");
    TElTreeItem *description =
        AddItem(Item, tr("Opis") + separator + Device->Description(), nullptr, 0);
    AddItem(description, tr("Typ zespołu") + separator + Device->TypeName(), nullptr, 0);
    AddItem(description, tr("Nr fabryczny") + separator + Device->DeviceID(), nullptr, 0);
    AddItem(description,
            tr("Adres w sieci Modbus") + separator + QString::number(Device->ModbusAddress()),
            nullptr, 0);
    Device->SetActive(true);
    const std::shared_ptr<ICustomDevice> object = Device->DeviceObject();
    if (!object) {
        AddItem(Item, tr("Biblioteka urządzenia niedostępna"), nullptr, 0);
        return;
    }
    TElTreeItem *parents[DeepestLevel + 2] = {Item};
    const int count = object->OptionCount();
    for (int i = 0; i < count; ++i) {
        QString text;
        int powers = 0, level = 0, tag = 0, mode = 0;
        object->OptionProperty(i, text, powers, level, tag, mode);
        // The level comes from the device library; one outside the stack is taken as the
        // nearer end.
        level = std::clamp(level, 0, DeepestLevel);
        TElTreeItem *item = AddItem(parents[level], text, Device, MakeTag(mode, ImageNone, tag, i));
        parents[level + 1] = item;
    }
}

void TSiteListForm::AddChannelItems(TElTreeItem *Item, TContainerInterface *Interface)
{
    const std::shared_ptr<IDCOMCustomModbus> channel = Interface->Channel();
    if (!channel)
        return;
    TElTreeItem *parents[DeepestLevel + 2] = {Item};
    const int count = channel->OptionCount();
    for (int i = 0; i < count; ++i) {
        QString text;
        int powers = 0, level = 0, tag = 0, mode = 0;
        channel->OptionProperty(i, text, powers, level, tag, mode);
        level = std::clamp(level, 0, DeepestLevel);
        TElTreeItem *item = AddItem(parents[level], text, Interface,
                                    MakeTag(mode, tag == TagTime ? spClock : ImageNone, tag, i));
        item->SetHidden(quint32(Net->UserPowers()) < quint32(powers));
        parents[level + 1] = item;
    }
}

// ---------------------------------------------------------------------------------------------
// Pictures and mouse

void TSiteListForm::ItemPicture(TElTreeItem *Item, int &ImageIndex)
{
    TContainerItem *data = ItemData(Item);
    if (!data)
        return;
    int kind, image, tag, index;
    SplitTag(Item->Tag, kind, image, tag, index);
    // A channel that does not answer keeps the picture as it was: a box from painting would
    // come back with every repaint.
    try {
        if (IsExecutable(Item->Tag)) {
            if (tag == TagOffline) {
                if (auto *device = dynamic_cast<TContainerDevice *>(data))
                    ImageIndex = device->Offline() ? spFunctionOffline : spFunction;
            } else if (tag == TagModem) {
                auto *interface = dynamic_cast<TContainerInterface *>(data);
                if (const auto channel = interface ? interface->Channel() : nullptr)
                    ImageIndex = channel->IsOpen() ? spModemConnected : spModemIdle;
            } else if (tag == TagTime) {
                ImageIndex = qint8(image);
            }
        } else if (image == spDevice) {
            if (auto *device = dynamic_cast<TContainerDevice *>(data))
                ImageIndex = device->Offline() ? spDeviceOffline : spDevice;
        } else if (qint8(image) >= 0) {
            ImageIndex = image;
        }
    } catch (const std::exception &) {
    }
}

TElTreeItem *TSiteListForm::RunnableAt(QPoint Pos) const
{
    TSTItemPart part = ipOutside;
    TElTreeItem *item = ElTree1->GetItemAt(Pos, part);
    if (!item || !item->Data || !IsExecutable(item->Tag))
        return nullptr;
    if (part != ipMainText && part != ipPicture2 && part != ipPicture)
        return nullptr;
    return item;
}

void TSiteListForm::TreeMouseMove(int X, int Y)
{
    if (RunnableAt(QPoint(X, Y)))
        ElTree1->viewport()->setCursor(Qt::PointingHandCursor);
    else
        ElTree1->viewport()->unsetCursor();
}

void TSiteListForm::TreeMouseDown(int X, int Y)
{
    TElTreeItem *item = RunnableAt(QPoint(X, Y));
    if (!item)
        return;
    const QPointer<TSiteListForm> self(this);
    Guarded([&] { ExecuteItem(item); });
    if (self)
        ElTree1->viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Running

bool TSiteListForm::StillShows(const QPointer<TSiteListForm> &Self, const TContainerNet *Net)
{
    return Self && !Self->FEnding && Self->Net == Net;
}

void TSiteListForm::ExecuteItem(TElTreeItem *Item)
{
    if (!Item || !Net || !IsExecutable(Item->Tag) || !ItemData(Item))
        return;
    // Everything the run needs is taken now: a dialog or a device's window runs the event
    // loop, and meanwhile the tree may be rebuilt and the configuration reloaded or freed.
    int kind, image, tag, index;
    SplitTag(Item->Tag, kind, image, tag, index);
    TContainerItem *data = ItemData(Item);
    TContainerNet *net = Net;
    const QPointer<TSiteListForm> self(this);
    int left = 0, top = 0, width = 0, height = 0;
    net->GetFreeBounds(left, top, width, height);

    if (auto *device = dynamic_cast<TContainerDevice *>(data)) {
        // Released meanwhile (a client's CloseDevice): made anew.
        const std::shared_ptr<ICustomDevice> object = device->GetDeviceObject();
        if (!object)
            throw Exception(tr("Biblioteka urządzenia niedostępna"));
        object->OptionExecute(qint8(index), net->UserPowers(), net->UserName(), net->UserPassword(),
                              left, top, width, height);
        if (!StillShows(self, net) || net->IndexOfDevice(device) < 0)
            return;
        if (tag == TagOffline)
            FOfflineChanged = true;
    } else if (auto *interface = dynamic_cast<TContainerInterface *>(data)) {
        const std::shared_ptr<IDCOMCustomModbus> channel = interface->Channel();
        if (!channel)
            return;
        if (tag == TagModem) {
            if (channel->Get_TypeInterface() != ModemInterface)
                return;
            const auto modem = std::dynamic_pointer_cast<IDCOMModbusOnModem>(channel);
            if (!modem)
                throw EOleSysError(QString(), E_NOINTERFACE);
            const bool connected = modem->Connected();
            const int connectedTime = modem->ConnectedTime();
            const bool isOpen = modem->IsOpen();
            const QString number = modem->Get_DialNumber();
            const int answer = ShowDialBox(tr("Orvix; ") + tr("Połączenie modemowe"), number,
                                           isOpen, connected, connectedTime);
            if (answer == IDCANCEL || !StillShows(self, net) ||
                net->IndexOfInterface(interface) < 0 || interface->Channel() != channel)
                return;
            channel->OptionExecute(index, net->UserPowers(), net->UserName(), net->UserPassword(),
                                   left, top, width, height);
        } else if (tag == TagTime) {
            const int answer = ShowSynchroBox(interface->Name());
            if (answer == IDCANCEL || !StillShows(self, net) ||
                net->IndexOfInterface(interface) < 0 || interface->Channel() != channel)
                return;
            SynchronizeInterfaceTime(channel);
        }
    } else if (auto *site = dynamic_cast<TContainerSite *>(data)) {
        if (tag != TagTime)
            return;
        const int answer = ShowSynchroBox(site->Name());
        if (answer == IDCANCEL || !StillShows(self, net) || net->IndexOfSite(site) < 0)
            return;
        SynchronizeSiteTime(site);
    }
}

void TSiteListForm::SynchronizeInterfaceTime(const std::shared_ptr<IDCOMCustomModbus> &Channel)
{
    if (!Channel)
        return;
    TDeviceTime time;
    DateTimeToUnixTime(CurrentTime(), time.Seconds, time.MSec);
    QByteArray data(DeviceTimeSize + 1, '\0');
    std::memcpy(data.data(), &time, DeviceTimeSize);
    int size = DeviceTimeSize;
    // Address 0 reaches every device on the line; the result is the line's, not the call's.
    Channel->SetObject(QStringLiteral("Synchronizacja czasu"), 0, ClockIdent, data, size, 1);
}

void TSiteListForm::SynchronizeSiteTime(TContainerSite *Site)
{
    if (!Net || !Site)
        return;
    std::vector<TContainerInterface *> interfaces;
    for (int siteLink = 0;; ++siteLink) {
        TContainerDevice *device = Net->NextDeviceOfSite(Site, siteLink);
        if (!device)
            break;
        for (int link = 0;; ++link) {
            TContainerInterface *interface = Net->NextInterfaceOfDevice(device, link);
            if (!interface)
                break;
            if (std::find(interfaces.begin(), interfaces.end(), interface) == interfaces.end())
                interfaces.push_back(interface);
        }
    }
    // An interface without channel has no line to send on.
    for (TContainerInterface *interface : interfaces)
        if (const std::shared_ptr<IDCOMCustomModbus> channel = interface->Channel())
            SynchronizeInterfaceTime(channel);
}

// ---------------------------------------------------------------------------------------------
// Closing

void TSiteListForm::FormClose(QObject *, TCloseAction &Action)
{
    Action = caHide;
    Guarded([&] { StorePendingOfflineFlags(); });
    if (ConfigRunning)
        return;
    // Whatever fails here, the program ends all the same.
    Guarded([&] {
        if (Net)
            Net->CloseDevices();
    });
    FEnding = true;
    if (OnShutdown)
        Guarded([&] { OnShutdown(); });
}

void TSiteListForm::FormDestroy(QObject *)
{
    Guarded([&] { StorePendingOfflineFlags(); });
    RememberExpanded();
    Guarded([&] { SaveSettings(); });
}

void TSiteListForm::changeEvent(QEvent *event)
{
    TqxBaseForm::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // The list stands for the program: minimising it minimises every window of it.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isVisible() || window->isMinimized())
            continue;
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Window || type == Qt::Dialog)
            window->showMinimized();
    }
}

bool TSiteListForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ElTree1 && event->type() == QEvent::FontChange)
        ElTree1->SetItemHeight(ElTree1->fontMetrics().lineSpacing());
    return TqxBaseForm::eventFilter(watched, event);
}

std::unique_ptr<TSiteListWindow> CreateSiteListForm(std::function<void()> OnShutdown)
{
    auto form = std::make_unique<TSiteListForm>();
    form->OnShutdown = std::move(OnShutdown);
    return form;
}
