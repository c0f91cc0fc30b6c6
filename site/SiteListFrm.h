#pragma once
// The site manager's device list: the configuration as a tree by interfaces, by devices or by
// sites, with every device's functions and every interface's channel options under it. A
// click on a function or option runs it; the time synchronisation items set the relays'
// clocks. Closing the window ends the program, except while its own configuration command
// runs.

#include "ContainerNet.h"
#include "printing/ElTree.h"
#include "qxBaseFrm.h"
#include "vcl/DateTime.h"
#include "vcl/ImgList.h"

#include <QPointer>

#include <functional>
#include <memory>

class IDCOMCustomModbus;
class IUnknown;
class QAction;
class QActionGroup;
class QLabel;
class QTimer;

// Where the relays' time comes from: local wall time now, unless a test fixes it. An empty
// function brings the system clock back.
using TSiteListClock = std::function<TDateTime()>;
void SetSiteListClock(TSiteListClock Clock);

class TSiteListForm : public TqxBaseForm, public TSiteListWindow {
    Q_OBJECT

public:
    explicit TSiteListForm(QWidget *Parent = nullptr);
    ~TSiteListForm() override;

    // The window as the configuration drives it.
    void Attach(TContainerNet &Net) override;
    void FillTree(TContainerDevice *Device) override;
    void ShowList() override;
    void ReopenDeviceWindows() override;
    QRect FrameBounds() const override;
    bool CloseList() override;
    void OfflineChanged(TContainerDevice &Device) override;
    void StorePendingOfflineFlags() override;

    // An item's tag: Kind (bit 0: it can be run), Image (its picture when it cannot be run,
    // 0xFF for none), Tag (1 a device function that can change the off-line state, 2 a modem
    // connection, 3 time synchronisation) and Index (the function's or option's), a byte each.
    static qint32 MakeTag(int Kind, int Image, int Tag, int Index);
    static void SplitTag(qint32 Value, int &Kind, int &Image, int &Tag, int &Index);
    static bool IsExecutable(qint32 Value);

    // Runs a function or option item; nothing for any other. Raises what the device object,
    // the channel or the dialog raises.
    void ExecuteItem(TElTreeItem *Item);
    // One broadcast of the local time to every device on the channel.
    void SynchronizeInterfaceTime(const std::shared_ptr<IDCOMCustomModbus> &Channel);
    // Each interface that the site's devices use, once, in the order met.
    void SynchronizeSiteTime(TContainerSite *Site);
    // ExpandItemName := the text of the first top-level item that is expanded and has data.
    void RememberExpanded();
    // The view check marks and the tree's auto-expand as the configuration holds them.
    void UpdateActions();

    void LoadSettings();
    void SaveSettings();
    void ResetLayout();

    // A device function that can change an off-line flag ran, or a device object changed one:
    // the flags are written when the window closes.
    bool OfflineChanged() const { return FOfflineChanged; }
    void SetOfflineChanged(bool Value) { FOfflineChanged = Value; }

    // The program's shutdown, run by a close that ends the program; null: nothing.
    std::function<void()> OnShutdown;

    TContainerNet *Net = nullptr;
    // The window's own configuration command runs: a close only hides the window.
    bool ConfigRunning = false;
    int ActiveWindowTag = 0;
    QString ExpandItemName;
    std::shared_ptr<IUnknown> RecordingViewer;

    TElTree *ElTree1 = nullptr;
    TImageList ImageList1;
    QTimer *Timer1 = nullptr;
    QLabel *Banner = nullptr;
    QAction *ActionAtInterface = nullptr;
    QAction *ActionAtDevice = nullptr;
    QAction *ActionAtSite = nullptr;
    QAction *ActionAutoExpand = nullptr;

protected:
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FillByInterfaces(TContainerDevice *Device);
    void FillByDevices(TContainerDevice *Device);
    void FillBySites();
    void AddDeviceItems(TElTreeItem *Item, TContainerDevice *Device);
    void AddChannelItems(TElTreeItem *Item, TContainerInterface *Interface);
    TElTreeItem *AddItem(TElTreeItem *Parent, const QString &Text, TContainerItem *Data,
                         qint32 Tag);
    // Expands a top-level item whose text is ExpandItemName, and focuses it.
    void ExpandByName(TElTreeItem *Item);
    void ItemPicture(TElTreeItem *Item, int &ImageIndex);
    // Whether the mouse at that point of the tree is over a part of an item that runs.
    TElTreeItem *RunnableAt(QPoint Pos) const;
    void TreeMouseDown(int X, int Y);
    void TreeMouseMove(int X, int Y);
    void WriteOfflineFlags();
    // After a call that may have run an event loop: the window is still there and shows Net,
    // and the program is not ending. Whether Net still holds an item is then asked by its
    // address alone: the item itself may be gone.
    static bool StillShows(const QPointer<TSiteListForm> &Self, const TContainerNet *Net);

    QActionGroup *FViewActions = nullptr;
    bool FOfflineChanged = false;
    // A close has run the program's shutdown.
    bool FEnding = false;
};

// The device list as the program's configuration host makes it.
std::unique_ptr<TSiteListWindow> CreateSiteListForm(std::function<void()> OnShutdown);
