#pragma once
// The site manager's device list: the configuration as a tree by interfaces, by devices or by
// sites, with every device's functions and every interface's channel options under it. A
// click on a function or option runs it; the time synchronisation items set the relays'
// clocks. Closing the window ends the program, except while its own configuration command
// runs.

#include "ContainerNet.h"
#include "Tresko_TLB.h"
#include "printing/ElTree.h"
#include "qxBaseFrm.h"
#include "vcl/DateTime.h"
#include "vcl/ImgList.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class IDCOMCustomModbus;
class IUnknown;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class TqxCustomizeToolBar;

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
    bool ReleaseItems() override;
    void InterfaceChanged(TContainerInterface &Interface) override;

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

    // The window's look under "<key>\SiteList" of the user: LoadSettings at every Attach (a
    // damaged store ends the reading quietly, keeping what was read), SaveSettings when the
    // window goes and before the configuration editor (raises what the store raises),
    // ResetLayout at creation and on the user's request.
    void LoadSettings();
    void SaveSettings();
    void ResetLayout();
    // Fits outer bounds to the work area of the screen nearest their top-left corner: moved
    // left when beyond the right edge, made shorter when beyond the bottom; a top at or below
    // the bottom moves up instead, and bounds that still show nothing take the default ones.
    void FitToMonitor(int &Left, int &Top, int &Width, int &Height) const;
    // The window menu: its fixed entries, then one entry per open device window.
    void BuildWindowMenu();
    // The toolbar's buttons in and out of sight, as the customisation menu switches them;
    // made on first use.
    TqxCustomizeToolBar *ToolBarCustomizer();

    // Dialogs, replaceable so that tests choose without one. The colour and font ones start
    // at the value given and put the choice into it, true on OK; the file ones get the file
    // name proposed and the start folder and give the chosen file, empty when cancelled.
    std::function<bool(TColor &Color)> ColorDialog;
    std::function<bool(TFont &Font)> FontDialog;
    std::function<QString(const QString &FileName, const QString &Folder)> SaveDialog;
    std::function<QString(const QString &FileName, const QString &Folder)> OpenDialog;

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
    std::shared_ptr<IOleTresko> RecordingViewer;

    TElTree *ElTree1 = nullptr;
    TImageList ImageList1;
    QTimer *Timer1 = nullptr;
    QLabel *Banner = nullptr;
    QAction *ActionAtInterface = nullptr;
    QAction *ActionAtDevice = nullptr;
    QAction *ActionAtSite = nullptr;
    QAction *ActionAutoExpand = nullptr;
    QAction *ActionConfig = nullptr;
    QAction *ActionClose = nullptr;
    QAction *ActionCloseAllWindow = nullptr;
    QAction *actOption = nullptr;
    QAction *actTresko = nullptr;
    QAction *actQUEN = nullptr;
    QAction *actAbout = nullptr;
    QAction *ActionListWindow = nullptr;
    QAction *ActionExportDeviceSettings = nullptr;
    QAction *ActionImportDeviceSettings = nullptr;
    QAction *ActionResetDeviceSettings = nullptr;
    QAction *ActionBackgroundColor = nullptr;
    QAction *ActionFont = nullptr;
    QAction *ActionResetSiteList = nullptr;
    QToolBar *ToolBar1 = nullptr;
    // The drop-down button of the window menu.
    QToolButton *ListWindowButton = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QMenu *WindowMenu = nullptr;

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
    // The rows of an interface's branch before its devices: the channel's options, then what
    // stands in the channel's way (being made on its host, standing in here) when anything
    // does. A channel that does not answer leaves no options.
    void AddInterfaceRows(TElTreeItem *Item, TContainerInterface *Interface);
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
    void BuildActions();
    void BuildToolBar();
    void BuildMenus();
    // The toolbar action of a button that runs Command (or, without one, shows Picture).
    QAction *AddButton(QAction *Command, const char *Name = nullptr, int Picture = -1);
    QString SettingsKey() const;
    QString DeviceSettingsKey() const;
    // Folder, set to the application-data folder when still empty.
    QString StartFolder(QString &Folder) const;
    // The default bounds: at the right edge of the primary screen's work area, its full
    // height, Width wide.
    QRect DefaultBounds(int Width) const;
    // Outer bounds, set again once the window is shown when it is not yet.
    void SetBounds(const QRect &Bounds);
    TFont TreeFont() const;
    void SetTreeFont(const TFont &Font);
    void SetTreeColor(TColor Color);
    bool TreeParentFont() const;
    void SetTreeParentFont(bool Value);
    void SetView(int ViewType);
    void SetAutoExpand(bool Value);
    void ShowConfig();
    void ChooseBackgroundColor();
    void ChooseFont();
    void ResetSiteList();
    void ListWindow();
    void ActivateWindowEntry(QAction *Entry);
    void ExportDeviceSettings();
    void ImportDeviceSettings();
    void ResetDeviceSettings();
    void ShowRecordings();
    void ShowEventLog();
    // After a call that may have run an event loop: the window is still there and shows Net,
    // and the program is not ending. Whether Net still holds an item is then asked by its
    // address alone: the item itself may be gone.
    static bool StillShows(const QPointer<TSiteListForm> &Self, const TContainerNet *Net);

    QActionGroup *FViewActions = nullptr;
    TqxCustomizeToolBar *FToolBarCustomizer = nullptr;
    // The window menu's last fixed entry: the device windows follow it.
    QAction *FWindowMenuEnd = nullptr;
    QAction *FCustomizeButton = nullptr;
    // Where the layout files' dialogs start, and the file last chosen for an export.
    QString FSaveFolder;
    QString FOpenFolder;
    QString FExportFileName;
    bool FOfflineChanged = false;
    // A close has run the program's shutdown.
    bool FEnding = false;
};

// The device list as the program's configuration host makes it.
std::unique_ptr<TSiteListWindow> CreateSiteListForm(std::function<void()> OnShutdown);
