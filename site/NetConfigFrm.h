#pragma once
// The network configuration editor: the whole configuration as one tree in one of three
// views (by interfaces, by devices, by sites), names and channel settings edited in place,
// entries and priorities ordered by drag and drop, the file commands and the printout.
// Every change goes to the configuration at once; "Cofnij" brings back the default file.

#include "ContainerNet.h"
#include "printing/ElTree.h"
#include "qxSDIChildFrm.h"

#include <QHash>

#include <functional>

class QAction;
class QMenu;
class QToolBar;
class TImageList;
class TToolButtonPrint;

class TNetConfigForm : public TqxSDIChildForm {
    Q_OBJECT

public:
    explicit TNetConfigForm(QWidget *parent = nullptr);
    ~TNetConfigForm() override;

    // The configuration edited; the automation object owns it.
    TContainerNet *Model = nullptr;
    // The default file was written while the form was open.
    bool Saved = false;
    // Kept for identification writing.
    bool Remember = false;

    TElTree *ElTree = nullptr;
    TImageList *ImageList = nullptr;
    QToolBar *ToolBar = nullptr;
    TToolButtonPrint *ToolButtonPrint = nullptr;

    QAction *ActionClose, *ActionSave, *ActionBack, *ActionAtInterface, *ActionAtDevice,
        *ActionAtSite, *ActionWizard, *ActionNewInterface, *ActionNewDevice, *ActionNewSite,
        *ActionDelete, *ActionTestConnect, *ActionSort, *ActionPrintPreview, *ActionPrint,
        *ActionPrintSetup, *ActionExport, *ActionImport, *ActionAppend, *ActionHigherPriority,
        *ActionLowerPriority, *ActionClearAll, *ActionSaveIdentification, *ActionAutoConfig,
        *ActionAutoExpand;

    QMenu *MenuFile, *MenuEdit, *MenuView;
    QMenu *pmAtInterface, *pmAtDevice, *pmAtSite;
    // The submenus of the pop-up menus, one set per menu: "Dodaj urządzenie" with
    // "Zdefiniowane", "Dodaj interfejs" with "Zdefiniowany", "Zmień priorytet".
    QMenu *pmAtIntAddDevice, *pmAtIntExistDev;
    QMenu *pmAtDevAddInterface, *pmAtDevExistInt, *pmAtDevPriority;
    QMenu *pmAtSiteAddDevice, *pmAtSiteExistDev, *pmAtSiteAddInterface, *pmAtSiteExistInt,
        *pmAtSitePriority;

    // The file dialogs, given the folder they open in; each returns the chosen name, empty
    // when cancelled. Tests replace them.
    std::function<QString(const QString &Folder)> OpenDialog;
    std::function<QString(const QString &Folder)> SaveDialog;

    // The pop-up menu the tree shows now (that of the current view).
    QMenu *TreePopup() const { return FTreePopup; }

    // --- the tree ---------------------------------------------------------------------------
    TElTreeItem *AddRow(TElTreeItem *Parent, TContainerItem *Object, int ExpandLevel, int Image,
                        int RowCode, const QString &Value, const QString &Caption);
    void AddSiteRows(TElTreeItem *Row, TContainerSite *Site);
    void AddDeviceRows(TElTreeItem *Row, TContainerDevice *Device, TContainerDevice *Source);
    void AddInterfaceRows(TElTreeItem *Row, TContainerInterface *Interface,
                          TContainerInterface *Source);
    // An interface's channel made in the background is there now (or could not be had): its
    // rows take the place of the row that said it was being made.
    void InterfaceSettled(TContainerInterface &Interface);
    // The row that tells why an interface shows no settings (its channel being made, its host
    // out of reach), the text whole in its hint.
    TElTreeItem *AddChannelStateRow(TElTreeItem *Row, const QString &State);
    TElTreeItem *AddSiteItem(TElTreeItem *Parent, TContainerSite *Site);
    TElTreeItem *AddDeviceItem(TElTreeItem *Parent, TContainerDevice *Device,
                               TContainerDevice *Source);
    TElTreeItem *AddInterfaceItem(TElTreeItem *Parent, TContainerInterface *Interface,
                                  TContainerInterface *Source);
    void FillByInterfaces();
    void FillByDevices();
    void FillBySites();
    void RebuildTree(TContainerItem *FocusObject, TContainerItem *ParentObject);
    // From Row (the focused row when null) towards the root: the entry row of that kind, Row
    // set to it; both null when there is none.
    void FindSiteRow(TElTreeItem *&Row, TContainerSite *&Site) const;
    void FindDeviceRow(TElTreeItem *&Row, TContainerDevice *&Device) const;
    void FindInterfaceRow(TElTreeItem *&Row, TContainerInterface *&Interface) const;
    // Row becomes its first child of code 0 (the entry's group), or null.
    void FindGroupRow(TElTreeItem *&Row) const;
    void RefreshRows(TElTreeItem *Row);

    static TContainerItem *ObjectOf(const TElTreeItem *Row);

    // What the channels answered for their property rows during one building of the tree:
    // an interface listed under many devices asks its channel once per rebuild.
    struct TPropertyRow {
        int Code = 0;
        QString Caption;
        QString Value;
    };
    struct TChannelRows {
        QString Name;
        QList<TPropertyRow> Rows;
    };
    const TChannelRows &ChannelRows(TContainerInterface *Interface);

    void ElTreeTryEdit(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                       TFieldTypes &CellType, bool &CanEdit);
    void ElTreeComboEditShow(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                             QWidget *Combo);
    void ElTreeValidateCombo(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                             QWidget *Combo, bool &Accept);
    void ElTreeKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void ElTreeDragOver(QObject *Sender, QObject *Source, int X, int Y, bool &Accept);
    void ElTreeDragDrop(QObject *Sender, QObject *Source, int X, int Y);

    // --- the form ---------------------------------------------------------------------------
    void UpdateViewActions();

    void ActionAtInterfaceExecute();
    void ActionAtDeviceExecute();
    void ActionAtSiteExecute();
    void ActionAutoExpandExecute();
    void ActionCloseExecute();
    void ActionSaveExecute();
    void ActionBackExecute();
    void ActionExportExecute();
    void ActionImportExecute();
    void ActionAppendExecute();
    void ActionClearAllExecute();
    void ActionSortExecute();
    void ActionWizardExecute();
    void ActionNewInterfaceExecute();
    void ActionNewDeviceExecute();
    void ActionNewSiteExecute();
    void ActionDeleteExecute();
    void ActionHigherPriorityExecute();
    void ActionLowerPriorityExecute();
    void ActionTestConnectExecute();
    void ActionSaveIdentificationExecute();
    void ActionAutoConfigExecute();
    void ActionPrintPreviewExecute();
    void ActionPrintExecute();
    void ActionPrintSetupExecute();

    void pmAtInterfacePopup();
    void pmAtDevicePopup();
    void pmAtSitePopup();
    void ActionMainMenuBar1Popup(QMenu *Menu);
    // Index is the position of the entry in its list of the configuration.
    void pmAtIntExistDevClick(int Index);
    void pmAtSiteExistIntClick(int Index);
    void SiteExistDeviceClick(int Index);
    void tbPrintPopup(bool &APreviewEnable, bool &APreviewVisible, bool &ASetupEnable,
                      bool &ASetupVisible, bool &AExportEnable, bool &AExportVisible);

    void FormCloseQuery(QObject *Sender, bool &CanClose);

signals:
    // The form has closed (it is hidden, not freed).
    void Closed();

protected:
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum TDropCase { dcNone, dcInterfacePriority, dcDeviceSite, dcReorder };

    // What the identification commands work on: the entry of the focused row (Row its entry
    // row) and the entries above it in the tree; null for what is not there (a site's entry
    // row has nothing above it).
    struct TFocusedElements {
        enum TKind { fkNone, fkSite, fkDevice, fkInterface } Kind = fkNone;
        TElTreeItem *Row = nullptr;
        TContainerSite *Site = nullptr;
        TContainerDevice *Device = nullptr;
        TContainerInterface *Interface = nullptr;
    };
    TFocusedElements FocusedElements() const;
    // Ends an edit and finds the elements; without a focused row it says so and is false.
    bool ElementsOrMessage(TFocusedElements &Found);

    // The command's picture comes by its name (NetConfigPictures.h); Image is its place in the
    // form's list of commands.
    QAction *MakeAction(const QString &Name, const QString &Caption, const QString &Category,
                        const QString &Hint, int Image);
    void BuildMenus();
    QMenu *BuildPopup(int View);
    // Runs a handler at the edge of Qt: nothing leaves it, EAbort is silent, any other
    // error goes to the standard error box.
    void Guarded(const std::function<void()> &Handler);
    void EndEdit();
    // Reads the default file again; with no default file to read, the configuration is
    // emptied as reading an empty file would leave it, so that dropped changes go.
    void ReloadDefaultFile();
    QString DataFolder() const;
    void SelectRow(TElTreeItem *Row);
    void FillExistMenu(QMenu *Menu, bool Devices, const std::function<void(int)> &OnClick);
    void EnableCommonPopupItems();
    bool FocusedIsInterface() const;
    bool FocusedIsDevice() const;
    bool FocusedIsSite() const;
    bool AutoConfigAllowed() const;
    void UpdateIdentificationActions();
    TDropCase DropCaseOf(TElTreeItem *Dragged, TElTreeItem *Target) const;
    void ChangePriority(bool Higher);
    bool Confirm(const QString &Text, const QString &Caption, int Flags);

    QHash<const TContainerInterface *, TChannelRows> FChannelRows;
    bool FBuilding = false;

    QMenu *FTreePopup = nullptr;
    QAction *FHiddenSeparator = nullptr;
};

// Creates the editor on Model, runs it modally until it closes and frees it; true when the
// default file was written meanwhile. A failure while building the tree frees the form
// unshown and reaches the caller.
bool ShowNetConfigForm(TContainerNet *Model);

// The editor runner the program's host gives the configuration.
void RunNetConfigEditor(TContainerNet &Net);
