/*
 * Runs the window in which the user edits the communication configuration, shown as a two-column
 * tree over the interfaces, devices and sites of a TContainerNet. A row holds its entry in Data
 * and a row code in Tag, and commands find what they act on by climbing from the focused row to
 * the entry row of the wanted type. They change Model and then bring the tree in line, by patching
 * rows or by RebuildTree. The enabled state of ActionBack doubles as the mark of unsaved changes,
 * which the close query reads. Model has to be set before the tree is filled, so ShowNetConfigForm
 * assigns it first, then calls UpdateViewActions and RebuildTree, and waits in its own event loop
 * for Closed.
 */
#include "NetConfigFrm.h"

#include "Bravel_TLB.h"
#include "CommonNetUnit.h"
#include "ContainerNetForms.h"
#include "Identification.h"
#include "NetConfigPictures.h"
#include "Portiva_TLB.h"
#include "SiteListPictures.h"
#include "codepage/CodePage1250.h"
#include "desktop/ApplicationWindow.h"
#include "desktop/MessageBoxFlags.h"
#include "printing/PrintElTreeUnit.h"
#include "printing/ToolButtonPrint.h"
#include "qxQuilletLib.h"
#include "vcl/AppException.h"
#include "vcl/CommaText.h"
#include "vcl/ImgList.h"
#include "vcl/NumberText.h"
#include "widgets/StdCtrls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSet>
#include <QToolBar>
#include <QValidator>

#include <cstdlib>
#include <memory>

namespace {

// Refuses, where it is typed or pasted, a character that the configuration file's code page
// lacks: the file could not hold it, and the save would be refused. Those the text held when
// the edit began (a name read from a UTF-8 file) may stay, so that it can still be mended.
class TCodePageValidator : public QValidator {
public:
    // Counts how often each character outside the code page stands in the original text. An
    // original of "ΩΩ" gives FHeld the single entry Ω with 2, and an original that fits the code
    // page leaves it empty.
    TCodePageValidator(const QString &Original, QObject *Parent) : QValidator(Parent)
    {
        for (const QChar c : Original)
            if (!InWindows1250(c.unicode()))
                ++FHeld[c.unicode()];
    }
    State validate(QString &Input, int &) const override
    {
        // Works on a copy, so that each check starts with the full allowance. A character missing
        // from the hash starts at 0 and falls to -1 at its first use, which refuses it; with Ω
        // held twice, the first two pass (1, then 0) and a third gives -1.
        QHash<char16_t, int> left = FHeld;
        for (const QChar c : std::as_const(Input))
            if (!InWindows1250(c.unicode()) && --left[c.unicode()] < 0)
                return Invalid;
        // There is no intermediate state: a text is either taken as it stands or the keystroke or
        // paste is refused.
        return Acceptable;
    }

private:
    // Allowance per character outside the code page, fixed when the edit begins; validate never
    // changes it.
    QHash<char16_t, int> FHeld;
};

const QString SSettingsCaption = QStringLiteral("Ustawienia komunikacji");
const QString SInterfaceGroup = QStringLiteral("Interfejs:");
const QString SDeviceGroup = QStringLiteral("Przyłączone urządzenia:");

// Positions in ImageList, so they must follow the order in which the constructor adds the
// pictures. An ImageIndex of 0 or more also marks a row as the entry itself: property and group
// rows are made with -1, and RebuildTree and InterfaceSettled rely on that.
enum TImage { imSite = 0, imDevice = 1, imInterface = 2 };

// The row code of the row that says what stands in the way of an interface's channel; no
// property has it, and it is never edited.
constexpr int ChannelStateRow = -1000;

// The columns' widths at first; the names take whatever more the window gives.
constexpr int NameColumnWidth = 200;
constexpr int ValueColumnWidth = 203;

// The property rows of an interface, by type after the three every type has; a negative
// index is a row the user cannot change.
const QList<int> CommonProperties = {1, 2, -4};
// The number without its sign is both the row code and the index handed to GetProperty, and the
// order in the list is the order of the rows in the tree.
const QList<int> SerialProperties = {5, 6, 7, 8, 9, 10, 11};
const QList<int> ModemProperties = {5, 6, 10, 11, 17, 16, 15, 18};
// Code 13 gets special treatment in the editor: ElTreeComboEditShow offers the known hosts for it
// and ElTreeValidateCombo adds the accepted text to them.
const QList<int> TcpProperties = {13, 12, 14};

// Joins the common rows with those of the type; type 2, for example, gives 1, 2, -4, 13, 12, 14. A
// type outside 0 to 2 still gets the common rows, so its type can be changed in row 2.
QList<int> PropertyRows(int TypeI)
{
    switch (TypeI) {
    case 0:
        return CommonProperties + SerialProperties;
    case 1:
        return CommonProperties + ModemProperties;
    case 2:
        return CommonProperties + TcpProperties;
    default:
        return CommonProperties;
    }
}

// ColumnText holds what stands right of the first column, so its element 0 is the value column;
// the caption is the row's own text. An empty list gives an empty string.
QString ValueOf(const TElTreeItem *Row)
{
    return Row->ColumnText.value(0);
}

void SetValue(TElTreeItem *Row, const QString &Value)
{
    Row->ColumnText = QStringList{Value};
    Row->RedrawItem();
}

// Gives the row's entry as a T, or null when there is no row, the row has no entry, or the entry
// is of another type. Property and group rows answer too, since they carry the entry they belong
// to.
template <class T> T *EntryOf(const TElTreeItem *Row)
{
    return Row ? dynamic_cast<T *>(TNetConfigForm::ObjectOf(Row)) : nullptr;
}

// The parent is often a group row, which carries the entry that owns the group. A device listed
// below an interface therefore gives that interface, and a top-level row gives null.
TContainerItem *ParentObjectOf(const TElTreeItem *Row)
{
    return Row && Row->Parent() ? TNetConfigForm::ObjectOf(Row->Parent()) : nullptr;
}

} // namespace

// Builds the widgets, actions and menus without touching Model, which is not set yet. The view
// checks, the popup menu and the rows follow later through UpdateViewActions and RebuildTree.
TNetConfigForm::TNetConfigForm(QWidget *parent) : TqxSDIChildForm(parent)
{
    setObjectName(QStringLiteral("NetConfigForm"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(407, 533);

    // Filled in the order of TImage, whose values are the positions used by the rows.
    ImageList = new TImageList(16, 16);
    // The rows show what the device list shows for the same entries.
    ImageList->Add(SiteListPicture(spSite));
    ImageList->Add(SiteListPicture(spDevice));
    ImageList->Add(SiteListPicture(spInterface));

    ElTree = new TElTree(this);
    ElTree->setObjectName(QStringLiteral("ElTree"));
    ElTree->AddSection(QString(), NameColumnWidth);
    ElTree->AddSection(QString(), ValueColumnWidth);
    // The viewport's resize events are what eventFilter uses to fit the width of the name column.
    ElTree->viewport()->installEventFilter(this);
    ElTree->SetItemHeight(20);
    ElTree->setSortingEnabled(false);
    ElTree->SetMultiSelect(false);
    ElTree->ShowLines = true;
    ElTree->SetDragAllowed(true);
    ElTree->Images = ImageList;
    ElTree->ClickToEdit = true;
    // The tree's handlers run inside Guarded, so that an exception ends in a message box and does
    // not travel back through Qt's event dispatch.
    ElTree->OnTryEdit = [this](QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                               TFieldTypes &CellType, bool &CanEdit) {
        Guarded([&] { ElTreeTryEdit(Sender, Item, Section, CellType, CanEdit); });
    };
    ElTree->OnComboEditShow = [this](QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                                     QWidget *Combo) {
        Guarded([&] { ElTreeComboEditShow(Sender, Item, Section, Combo); });
    };
    // A value the entry refuses goes on to the grid, which shows it and keeps the editor.
    ElTree->OnValidateCombo = [this](QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                                     QWidget *Combo, bool &Accept) {
        ElTreeValidateCombo(Sender, Item, Section, Combo, Accept);
    };
    ElTree->OnKeyDown = [this](QObject *Sender, int &Key, Qt::KeyboardModifiers Shift) {
        Guarded([&] { ElTreeKeyDown(Sender, Key, Shift); });
        Key = 0;
    };
    ElTree->OnDragOver = [this](QObject *Sender, QObject *Source, int X, int Y, bool &Accept) {
        // Refused in advance: if the check raises, Guarded swallows the exception and the drop
        // stays forbidden.
        Accept = false;
        Guarded([&] { ElTreeDragOver(Sender, Source, X, Y, Accept); });
    };
    ElTree->OnDragDrop = [this](QObject *Sender, QObject *Source, int X, int Y) {
        Guarded([&] { ElTreeDragDrop(Sender, Source, X, Y); });
    };
    ElTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // UpdateViewActions chooses the menu by the view, so a right click before its first call shows
    // nothing.
    connect(ElTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &At) {
        if (FTreePopup)
            FTreePopup->popup(ElTree->viewport()->mapToGlobal(At));
    });
    setCentralWidget(ElTree);

    ActionClose = MakeAction(QStringLiteral("ActionClose"), QStringLiteral("&Zamknij"),
                             QStringLiteral("Plik"), QStringLiteral("Zamknij okno"), 0);
    ActionSave =
        MakeAction(QStringLiteral("ActionSave"), QStringLiteral("Z&apisz ustawienia"),
                   QStringLiteral("Plik"), QStringLiteral("Zapisz aktualne ustawienia"), 1);
    ActionBack = MakeAction(
        QStringLiteral("ActionBack"), QStringLiteral("&Cofnij"), QStringLiteral("Edycja"),
        QStringLiteral("Anuluj wszystkie zmiany, przywróć poprzednie ustawienia"), 2);
    ActionAtInterface =
        MakeAction(QStringLiteral("ActionAtInterface"),
                   QStringLiteral("&Przeglądaj wg interfejsów"), QStringLiteral("Widok"),
                   QStringLiteral("Ustawienie widoku konfiguracji wg interfejsów"), 3);
    ActionAtDevice = MakeAction(QStringLiteral("ActionAtDevice"),
                                QStringLiteral("P&rzeglądaj wg urządzeń"), QStringLiteral("Widok"),
                                QStringLiteral("Ustawienie widoku konfiguracji wg urządzeń"), 4);
    ActionAtSite =
        MakeAction(QStringLiteral("ActionAtSite"), QStringLiteral("Pr&zeglądaj wg lokalizacji"),
                   QStringLiteral("Widok"),
                   QStringLiteral("Ustawienie widoku konfiguracji wg lokalizacji urządzeń"), 5);
    ActionWizard =
        MakeAction(QStringLiteral("ActionWizard"), QStringLiteral("&Kreator połączeń"),
                   QStringLiteral("Edycja"), QStringLiteral("Uruchomienie kreatora połączeń"), 6);
    ActionNewInterface =
        MakeAction(QStringLiteral("ActionNewInterface"), QStringLiteral("Nowy interfejs"),
                   QStringLiteral("-"), QStringLiteral("Dodaj nowy interfejs"), 7);
    ActionNewDevice =
        MakeAction(QStringLiteral("ActionNewDevice"), QStringLiteral("Nowe urządzenie"),
                   QStringLiteral("-"), QStringLiteral("Dodaj nowe urządzenie"), 8);
    ActionNewSite = MakeAction(QStringLiteral("ActionNewSite"), QStringLiteral("Nowa lokalizacja"),
                               QStringLiteral("-"), QStringLiteral("Dodaj nową lokalizację"), 9);
    ActionDelete =
        MakeAction(QStringLiteral("ActionDelete"), QStringLiteral("Usuń zaznaczone"),
                   QStringLiteral("Edycja"), QStringLiteral("Usuń zaznaczony element"), 10);
    ActionTestConnect =
        MakeAction(QStringLiteral("ActionTestConnect"), QStringLiteral("&Identyfikacja"),
                   QStringLiteral("Edycja"),
                   QStringLiteral("Identyfikacja i test połączenia dla wskazanego elementu"), 11);
    ActionSort = MakeAction(
        QStringLiteral("ActionSort"), QStringLiteral("&Sortuj listy"), QStringLiteral("Edycja"),
        QStringLiteral("Porządkowanie alfabetyczne list interfejsów i urządzeń"), 12);
    ActionPrintPreview =
        MakeAction(QStringLiteral("ActionPrintPreview"), QStringLiteral("&Podgląd wydruku ..."),
                   QStringLiteral("Plik"), QString(), 13);
    ActionPrint = MakeAction(QStringLiteral("ActionPrint"), QStringLiteral("&Drukuj ..."),
                             QStringLiteral("Plik"), QString(), 14);
    ActionPrintSetup =
        MakeAction(QStringLiteral("ActionPrintSetup"), QStringLiteral("&Ustawienia wydruku ..."),
                   QStringLiteral("Plik"), QString(), 15);
    ActionExport = MakeAction(QStringLiteral("ActionExport"), QStringLiteral("&Export ..."),
                              QStringLiteral("Plik"),
                              QStringLiteral("Zachowanie ustawień w pliku dyskowym"), 16);
    ActionImport = MakeAction(QStringLiteral("ActionImport"), QStringLiteral("&Import ..."),
                              QStringLiteral("Plik"),
                              QStringLiteral("Pobranie ustawień z pliku dyskowego"), 17);
    ActionAppend = MakeAction(QStringLiteral("ActionAppend"), QStringLiteral("D&ołącz ..."),
                              QStringLiteral("Plik"),
                              QStringLiteral("Pobranie ustawień z pliku dyskowego"), 18);
    ActionHigherPriority =
        MakeAction(QStringLiteral("ActionHigherPriority"), QStringLiteral("Wyższy priorytet"),
                   QStringLiteral("Zmień priorytet"),
                   QStringLiteral("Ustaw wyższy priorytet interfejsu dla urządzenia"), 19);
    ActionLowerPriority =
        MakeAction(QStringLiteral("ActionLowerPriority"), QStringLiteral("Niższy priorytet"),
                   QStringLiteral("Zmień priorytet"),
                   QStringLiteral("Ustaw niższy priorytet interfejsu dla urządzenia"), 20);
    ActionClearAll =
        MakeAction(QStringLiteral("ActionClearAll"), QStringLiteral("U&suń"),
                   QStringLiteral("Plik"), QStringLiteral("Usunięcie wszystkich ustawień"), 21);
    ActionSaveIdentification =
        MakeAction(QStringLiteral("ActionSaveIdentification"),
                   QStringLiteral("Zapisz identyfikację"), QStringLiteral("-"),
                   QStringLiteral("Zapis danych identyfikacyjnych dla wskazanych elementów"), 22);
    ActionAutoConfig =
        MakeAction(QStringLiteral("ActionAutoConfig"), QStringLiteral("&Autokonfiguracja"),
                   QStringLiteral("Edycja"),
                   QStringLiteral("Automatyczna konfiguracja aplikacji wg danych z sieci"), 23);
    ActionAutoExpand =
        MakeAction(QStringLiteral("ActionAutoExpand"), QStringLiteral("R&ozwiń automatycznie"),
                   QStringLiteral("Widok"), QStringLiteral("Rozwiń gałąź po kliknięciu"), 24);

    // The three are not in an exclusive group. A click toggles the action's own check, and
    // UpdateViewActions then sets all three from the model, so choosing the current view again
    // leaves it checked.
    for (QAction *view : {ActionAtInterface, ActionAtDevice, ActionAtSite})
        view->setCheckable(true);
    ActionAutoExpand->setCheckable(true);
    ActionBack->setEnabled(false);
    // "Back" is offered once the user changed the configuration: from then on it is theirs
    // to save, also where the default file could not be read.
    connect(ActionBack, &QAction::enabledChanged, this, [this](bool Enabled) {
        if (Enabled && Model)
            Model->NoteUserChange();
    });
    ActionWizard->setVisible(false);
    ActionSaveIdentification->setEnabled(false);
    ActionSaveIdentification->setVisible(false);
    ActionAutoConfig->setEnabled(false);

    // Connects an action to a member function through Guarded, so a handler may raise, or abort
    // silently with EAbort, without handling that itself.
    const auto bind = [this](QAction *Action, void (TNetConfigForm::*Handler)()) {
        connect(Action, &QAction::triggered, this,
                [this, Handler] { Guarded([&] { (this->*Handler)(); }); });
    };
    bind(ActionClose, &TNetConfigForm::ActionCloseExecute);
    bind(ActionSave, &TNetConfigForm::ActionSaveExecute);
    bind(ActionBack, &TNetConfigForm::ActionBackExecute);
    bind(ActionAtInterface, &TNetConfigForm::ActionAtInterfaceExecute);
    bind(ActionAtDevice, &TNetConfigForm::ActionAtDeviceExecute);
    bind(ActionAtSite, &TNetConfigForm::ActionAtSiteExecute);
    bind(ActionWizard, &TNetConfigForm::ActionWizardExecute);
    bind(ActionNewInterface, &TNetConfigForm::ActionNewInterfaceExecute);
    bind(ActionNewDevice, &TNetConfigForm::ActionNewDeviceExecute);
    bind(ActionNewSite, &TNetConfigForm::ActionNewSiteExecute);
    bind(ActionDelete, &TNetConfigForm::ActionDeleteExecute);
    bind(ActionTestConnect, &TNetConfigForm::ActionTestConnectExecute);
    bind(ActionSort, &TNetConfigForm::ActionSortExecute);
    bind(ActionPrintPreview, &TNetConfigForm::ActionPrintPreviewExecute);
    bind(ActionPrint, &TNetConfigForm::ActionPrintExecute);
    bind(ActionPrintSetup, &TNetConfigForm::ActionPrintSetupExecute);
    bind(ActionExport, &TNetConfigForm::ActionExportExecute);
    bind(ActionImport, &TNetConfigForm::ActionImportExecute);
    bind(ActionAppend, &TNetConfigForm::ActionAppendExecute);
    bind(ActionHigherPriority, &TNetConfigForm::ActionHigherPriorityExecute);
    bind(ActionLowerPriority, &TNetConfigForm::ActionLowerPriorityExecute);
    bind(ActionClearAll, &TNetConfigForm::ActionClearAllExecute);
    bind(ActionSaveIdentification, &TNetConfigForm::ActionSaveIdentificationExecute);
    bind(ActionAutoConfig, &TNetConfigForm::ActionAutoConfigExecute);
    bind(ActionAutoExpand, &TNetConfigForm::ActionAutoExpandExecute);

    BuildMenus();

    // One dialog for both directions. A cancelled dialog gives an empty string, which the export,
    // import and append commands take as "do nothing"; only saving sets the default suffix, and
    // opening demands an existing file.
    const auto dialog = [](const QString &Folder, bool Save) {
        QFileDialog dialog(nullptr, QString(), Folder,
                           Save ? QStringLiteral("Ustawienia konfiguracji (*.ini)")
                                : QStringLiteral("Ustawienia konfiguracji (*.ini);;"
                                                 "Wszystkie pliki (*.*)"));
        dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        if (Save)
            dialog.setDefaultSuffix(QStringLiteral("ini"));
        else
            dialog.setFileMode(QFileDialog::ExistingFile);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().first()
                   : QString();
    };
    OpenDialog = [dialog](const QString &Folder) { return dialog(Folder, false); };
    SaveDialog = [dialog](const QString &Folder) { return dialog(Folder, true); };

    CenterOnCursorMonitor();
}

// The tree is a child widget, so without the explicit delete the base destructor would destroy it
// after this body, when the picture list it draws from was already gone.
TNetConfigForm::~TNetConfigForm()
{
    // The grid goes before the picture list it draws from.
    delete ElTree;
    ElTree = nullptr;
    delete ImageList;
}

// The object name also selects the icon, so renaming an action changes its picture. Without a hint
// the tooltip is the caption without its accelerator mark: "&Drukuj ..." shows as "Drukuj ...".
// The form owns the action.
QAction *TNetConfigForm::MakeAction(const QString &Name, const QString &Caption,
                                    const QString &Category, const QString &Hint, int /*Image*/)
{
    auto *action = new QAction(Caption, this);
    action->setObjectName(Name);
    action->setProperty("Category", Category);
    action->setToolTip(Hint.isEmpty() ? QString(Caption).remove(u'&') : Hint);
    action->setStatusTip(Hint);
    action->setIcon(NetConfigCommandIcon(Name));
    addAction(action);
    return action;
}

// Has to run after the MakeAction calls, because it places the existing actions. The same QAction
// object sits in the menu bar, the toolbar and the popups, so enabling or checking it once shows
// in all of them.
void TNetConfigForm::BuildMenus()
{
    MenuFile = menuBar()->addMenu(QStringLiteral("&Plik"));
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MenuFile->addAction(ActionClose);
    MenuFile->addAction(ActionSave);
    MenuFile->addSeparator();
    MenuFile->addAction(ActionExport);
    MenuFile->addAction(ActionImport);
    MenuFile->addAction(ActionAppend);
    MenuFile->addSeparator();
    MenuFile->addAction(ActionClearAll);
    MenuFile->addSeparator();
    MenuFile->addAction(ActionPrintPreview);
    MenuFile->addAction(ActionPrint);
    MenuFile->addAction(ActionPrintSetup);

    MenuEdit = menuBar()->addMenu(QStringLiteral("&Edycja"));
    MenuEdit->setObjectName(QStringLiteral("MenuEdit"));
    // The mark by which ActionMainMenuBar1Popup recognises this menu.
    MenuEdit->setProperty("Tag", 1);
    MenuEdit->addAction(ActionBack);
    MenuEdit->addSeparator();
    MenuEdit->addAction(ActionSort);
    FHiddenSeparator = MenuEdit->addSeparator();
    FHiddenSeparator->setVisible(false);
    MenuEdit->addAction(ActionWizard);
    MenuEdit->addAction(ActionTestConnect);
    MenuEdit->addAction(ActionAutoConfig);
    // The enabled states depend on the focused row, so they are worked out when the menu is about
    // to open rather than at each change of focus.
    connect(MenuEdit, &QMenu::aboutToShow, this,
            [this] { Guarded([&] { ActionMainMenuBar1Popup(MenuEdit); }); });

    MenuView = menuBar()->addMenu(QStringLiteral("&Widok"));
    MenuView->setObjectName(QStringLiteral("MenuView"));
    MenuView->addAction(ActionAtInterface);
    MenuView->addAction(ActionAtDevice);
    MenuView->addAction(ActionAtSite);
    MenuView->addSeparator();
    MenuView->addAction(ActionAutoExpand);

    ToolBar = addToolBar(QStringLiteral("ToolBar"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->addAction(ActionClose);
    ToolBar->addAction(ActionSave);
    ToolButtonPrint = new TToolButtonPrint(ToolBar);
    ToolButtonPrint->setObjectName(QStringLiteral("ToolButtonPrint"));
    ToolButtonPrint->setText(QStringLiteral("Drukuj"));
    ToolButtonPrint->setToolTip(QStringLiteral("Drukuj dokument"));
    ToolButtonPrint->setStatusTip(QStringLiteral("Drukuj dokument"));
    ToolButtonPrint->setIcon(NetConfigCommandIcon(ToolButtonPrint->objectName()));
    ToolButtonPrint->PlaceOnToolBar(ToolBar);
    ToolButtonPrint->SetOnClickPrint([this](QObject *) { Guarded([&] { ActionPrintExecute(); }); });
    ToolButtonPrint->SetOnClickPreview(
        [this](QObject *) { Guarded([&] { ActionPrintPreviewExecute(); }); });
    ToolButtonPrint->SetOnClickSetup(
        [this](QObject *) { Guarded([&] { ActionPrintSetupExecute(); }); });
    // The flags are references the button passes in; tbPrintPopup changes just the last one, which
    // hides the export item.
    ToolButtonPrint->SetOnPopup([this](bool &PE, bool &PV, bool &SE, bool &SV, bool &EE, bool &EV) {
        tbPrintPopup(PE, PV, SE, SV, EE, EV);
    });
    ToolBar->addAction(ActionBack);
    ToolBar->addAction(ActionSort);
    ToolBar->addAction(ActionWizard);
    ToolBar->addAction(ActionAtInterface);
    ToolBar->addAction(ActionAtDevice);
    ToolBar->addAction(ActionAtSite);
    ToolBar->addAction(ActionAutoExpand);
    ToolBar->addAction(ActionTestConnect);
    ToolBar->addAction(ActionSaveIdentification);

    // The numbers are the view types of the model: 0 by interfaces, 1 by devices, 2 by sites.
    pmAtInterface = BuildPopup(0);
    pmAtDevice = BuildPopup(1);
    pmAtSite = BuildPopup(2);
}

// Builds the context menu of one view and stores its submenus in members through the reference
// parameters of the helpers, since the popup handlers later fill and enable them. View must be 0,
// 1 or 2, because it indexes the name table.
QMenu *TNetConfigForm::BuildPopup(int View)
{
    auto *menu = new QMenu(this);
    static const char *const names[] = {"pmAtInterface", "pmAtDevice", "pmAtSite"};
    menu->setObjectName(QString::fromLatin1(names[View]));
    menu->addAction(ActionBack);
    menu->addSeparator();
    // The inner submenu stays empty here. FillExistMenu fills it each time the menu opens, so that
    // it lists the devices the model has at that moment.
    const auto addDevice = [&](QMenu *&Sub, QMenu *&Exist, const char *Name) {
        Sub = menu->addMenu(QStringLiteral("Dodaj urządzenie"));
        Sub->setObjectName(QString::fromLatin1(Name));
        Sub->addAction(ActionNewDevice);
        Exist = Sub->addMenu(QStringLiteral("Zdefiniowane"));
    };
    const auto addInterface = [&](QMenu *&Sub, QMenu *&Exist, const char *Name) {
        Sub = menu->addMenu(QStringLiteral("Dodaj interfejs"));
        Sub->setObjectName(QString::fromLatin1(Name));
        Sub->addAction(ActionNewInterface);
        Exist = Sub->addMenu(QStringLiteral("Zdefiniowany"));
    };
    const auto addPriority = [&](QMenu *&Sub, const char *Name) {
        Sub = menu->addMenu(QStringLiteral("Zmień priorytet"));
        Sub->setObjectName(QString::fromLatin1(Name));
        Sub->addAction(ActionHigherPriority);
        Sub->addAction(ActionLowerPriority);
    };
    switch (View) {
    case 0:
        menu->addAction(ActionNewInterface);
        addDevice(pmAtIntAddDevice, pmAtIntExistDev, "pmAtIntAddDevice");
        connect(menu, &QMenu::aboutToShow, this,
                [this] { Guarded([&] { pmAtInterfacePopup(); }); });
        break;
    case 1:
        menu->addAction(ActionNewDevice);
        addInterface(pmAtDevAddInterface, pmAtDevExistInt, "pmAtDevAddInterface");
        addPriority(pmAtDevPriority, "pmAtDevPriority");
        connect(menu, &QMenu::aboutToShow, this, [this] { Guarded([&] { pmAtDevicePopup(); }); });
        break;
    default:
        menu->addAction(ActionNewSite);
        addDevice(pmAtSiteAddDevice, pmAtSiteExistDev, "pmAtSiteAddDevice");
        addInterface(pmAtSiteAddInterface, pmAtSiteExistInt, "pmAtSiteAddInterface");
        addPriority(pmAtSitePriority, "pmAtSitePriority");
        connect(menu, &QMenu::aboutToShow, this, [this] { Guarded([&] { pmAtSitePopup(); }); });
        break;
    }
    menu->addAction(ActionDelete);
    menu->addAction(ActionSort);
    menu->addSeparator();
    menu->addAction(ActionWizard);
    menu->addAction(ActionTestConnect);
    menu->addAction(ActionAutoConfig);
    menu->addAction(ActionSaveIdentification);
    menu->addSeparator();
    menu->addAction(ActionAutoExpand);
    menu->addAction(ActionClose);
    return menu;
}

// The common way out for errors of the event handlers. EAbort means a silent stop and is caught
// ahead of Exception, which would otherwise show it in a box; other standard exceptions are
// wrapped so that they appear in the same box. After a failure the handler's remaining steps are
// skipped, and whatever it had already changed stays changed.
void TNetConfigForm::Guarded(const std::function<void()> &Handler)
{
    try {
        Handler();
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        ApplicationShowException(e);
    } catch (const std::exception &e) {
        ApplicationShowException(Exception(QString::fromUtf8(e.what())));
    }
}

// For commands that go on to use or save the model. Where the edited content is to be thrown away,
// ActionBackExecute and ActionDeleteExecute call EndInplaceEdit(true) directly instead.
void TNetConfigForm::EndEdit()
{
    if (ElTree->IsEditing())
        ElTree->EndInplaceEdit(false);
}

// Puts the model back to what the default file holds, or to an empty configuration when there is
// no such file. Rows may point at entries that are gone afterwards, so the caller must rebuild the
// tree, as ActionBackExecute does, or close the window, as FormCloseQuery does.
void TNetConfigForm::ReloadDefaultFile()
{
    const QString name = Model->DefaultFileName();
    if (name.isEmpty() || !QFileInfo::exists(name)) {
        Model->Clear();
        return;
    }
    LoadFromFileShown(*Model, QString(), false);
}

// The starting folder of the export, import and append dialogs. The two flags are filled because
// the call asks for them; only the path is used.
QString TNetConfigForm::DataFolder() const
{
    bool siteNameAsDirectory = false, deviceNameAsDirectory = false;
    QString path;
    GetPathSetting(Model->RegistrySoftKey(), QStringLiteral("AppDataPath"), siteNameAsDirectory,
                   deviceNameAsDirectory, path);
    return path;
}

// Also opens the row, which suits entries just added. A caller that wants to keep a row closed
// must restore that afterwards, as ChangePriority does.
void TNetConfigForm::SelectRow(TElTreeItem *Row)
{
    Row->SetExpanded(true);
    ElTree->SetItemFocused(Row);
    Row->SetSelected(true);
    Row->MakeVisible();
}

// Any answer other than yes counts as a refusal.
bool TNetConfigForm::Confirm(const QString &Text, const QString &Caption, int Flags)
{
    return ShowMessageBox(Text, Caption, Flags) == IDYES;
}

// --- the tree ------------------------------------------------------------------------------

TContainerItem *TNetConfigForm::ObjectOf(const TElTreeItem *Row)
{
    // The cast is exact because AddRow stores a TContainerItem pointer in Data. Storing a pointer
    // to a derived class there directly would not be guaranteed to come back as the right address.
    // Rows that show a channel's state have no entry and give null.
    return Row ? static_cast<TContainerItem *>(Row->Data) : nullptr;
}

// Makes every row of the tree, so it fixes what the rest relies on: Tag is the row code (0 for a
// group, negative for a row that cannot be edited), Data the entry and ImageIndex the picture, or
// -1 for rows that are not the entry itself. ExpandLevel opens the row when it lies higher than
// that level.
TElTreeItem *TNetConfigForm::AddRow(TElTreeItem *Parent, TContainerItem *Object, int ExpandLevel,
                                    int Image, int RowCode, const QString &Value,
                                    const QString &Caption)
{
    TElTreeItem *row = ElTree->AddItem(Parent, Caption);
    row->ColumnText = QStringList{Value};
    row->Tag = RowCode;
    row->Data = Object;
    row->ImageIndex = Image;
    if (row->Level() < ExpandLevel)
        row->SetExpanded(true);
    return row;
}

// The row has neither an entry nor a positive code, so it can't be edited, dragged or deleted.
// InterfaceSettled finds it by its code and puts the settings in its place.
TElTreeItem *TNetConfigForm::AddChannelStateRow(TElTreeItem *Row, const QString &State)
{
    // The reason (a host that cannot be reached, why) is often longer than the column.
    TElTreeItem *row = AddRow(Row, nullptr, 0, -1, ChannelStateRow, QString(), State);
    row->Hint = State;
    return row;
}

// Row codes have a meaning only together with the type of the entry: 3 is the description of a
// site but the name of an interface, and 2 is the name of a site or device but the type of an
// interface. Code that tests a Tag therefore tests the entry's type as well.
void TNetConfigForm::AddSiteRows(TElTreeItem *Row, TContainerSite *Site)
{
    AddRow(Row, Site, 0, -1, 3, Site->Description(), QStringLiteral("Opis"));
}

// With a Source the address, number and description are copied into Device first, so the rows
// already show the copied values. The type is not copied here; ActionNewDeviceExecute passes the
// source's code when it adds the device.
void TNetConfigForm::AddDeviceRows(TElTreeItem *Row, TContainerDevice *Device,
                                   TContainerDevice *Source)
{
    if (Source) {
        Device->SetModbusAddress(Source->ModbusAddress());
        Device->SetDeviceID(Source->DeviceID());
        Device->SetDescription(Source->Description());
    }
    AddRow(Row, Device, 0, -1, 6, QString::number(Device->ModbusAddress()),
           QStringLiteral("Adres w sieci Modbus"));
    AddRow(Row, Device, 0, -1, 4, Device->TypeName(), QStringLiteral("Typ zespołu"));
    // The negative code makes the row read-only, as the value follows from the chosen type. It is
    // shown as eight hexadecimal digits, so a device code of 240 reads 000000F0.
    AddRow(Row, Device, 0, -1, -3, IntToHex(Device->DeviceCode(), 8),
           QStringLiteral("Kod zespołu"));
    AddRow(Row, Device, 0, -1, 7, Device->DeviceID(), QStringLiteral("Nr fabryczny"));
    AddRow(Row, Device, 0, -1, 5, Device->Description(), QStringLiteral("Opis"));
}

namespace {

// One property row as the channel gives it: its description and the selected item of its
// choice list, split as comma text.
void ReadPropertyRow(const TContainerInterface &Interface, int Index, QString &Value)
{
    QString listItems;
    int itemIndex = 0;
    int style = 0;
    // A channel on another host as it is known: its host is not asked here.
    Interface.GetProperty(Index, listItems, itemIndex, style);
    // An empty list becomes a list with one empty string, so that position 0 gives an empty value.
    QStringList items = CommaTextToStrings(listItems);
    if (listItems.isEmpty() || items.isEmpty())
        items = QStringList{QString()};
    // A negative position is the channel's fault; it fails as any list read would, never
    // read before the list.
    if (itemIndex < 0)
        CheckListIndex(itemIndex, int(items.size()));
    // A position beyond the end gives an empty value instead of an error: for the list "a,b,c"
    // position 1 gives "b" and position 5 nothing.
    Value = itemIndex < items.size() ? items.at(itemIndex) : QString();
}

} // namespace

// Reads the name and the property rows of an interface. While a view is being built the result is
// kept, because an interface linked to several devices appears once under each and need not be
// read again. The reference points into the hash, so it should be used up before the next call,
// which may insert or clear.
const TNetConfigForm::TChannelRows &TNetConfigForm::ChannelRows(TContainerInterface *Interface)
{
    if (FBuilding) {
        const auto found = FChannelRows.constFind(Interface);
        if (found != FChannelRows.constEnd())
            return *found;
    }
    // Without a channel there is nothing to read the properties from, so this raises before a
    // half-filled entry could reach the hash.
    const std::shared_ptr<IDCOMCustomModbus> channel = Interface->Channel();
    if (!channel)
        throw Exception(SChannelUnavailable);
    TChannelRows rows;
    rows.Name = Interface->Name();
    // The signed code is kept for the row, where the sign forbids editing, while the property is
    // read by its absolute value: -4 reads property 4.
    for (const int code : PropertyRows(Interface->TypeI())) {
        TPropertyRow row;
        row.Code = code;
        ReadPropertyRow(*Interface, std::abs(code), row.Value);
        row.Caption = Interface->PropertyDescription(std::abs(code));
        rows.Rows.append(row);
    }
    // Outside a build nothing is reused, so settings changed since the last call are always read
    // afresh; the clearing also keeps old entries from piling up.
    if (!FBuilding)
        FChannelRows.clear();
    return *FChannelRows.insert(Interface, rows);
}

// Works in two ways. Without a Source it shows the interface's own settings, or the state of its
// channel when there are none to show. With a Source it copies the source's properties one by one
// into the interface's channel and makes the rows from the copied values.
void TNetConfigForm::AddInterfaceRows(TElTreeItem *Row, TContainerInterface *Interface,
                                      TContainerInterface *Source)
{
    if (!Source) {
        // A channel still being made has no settings to show yet, and one that could not be
        // had on its host nor here none at all.
        if (Interface->ChannelPending() ||
            (!Interface->Channel() && !Interface->ChannelError().isEmpty())) {
            AddChannelStateRow(Row, Interface->ChannelState());
            return;
        }
        // An interface with neither a channel nor an error text also comes here, and ChannelRows
        // then raises the error.
        for (const TPropertyRow &row : ChannelRows(Interface).Rows)
            AddRow(Row, Interface, 0, -1, row.Code, row.Value, row.Caption);
        return;
    }
    Source->CheckNotPending();
    const std::shared_ptr<IDCOMCustomModbus> channel = Interface->Channel();
    if (!channel || !Source->Channel())
        throw Exception(SChannelUnavailable);
    // The indexes come from the type of the source. They fit the new interface because
    // ActionNewInterfaceExecute created it with the same type.
    for (const int code : PropertyRows(Source->TypeI())) {
        const int index = std::abs(code);
        QString listItems;
        int itemIndex = 0;
        int style = 0;
        // A source on another host as it is known: its host is not asked here.
        Source->GetProperty(index, listItems, itemIndex, style);
        QStringList items = CommaTextToStrings(listItems);
        if (listItems.isEmpty() || items.isEmpty())
            items = QStringList{QString()};
        if (itemIndex < 0)
            CheckListIndex(itemIndex, int(items.size()));
        const QString value = itemIndex < items.size() ? items.at(itemIndex) : QString();
        // Both the text and its position in the choice list are passed on. The row then shows the
        // value read from the source, not one read back from the new channel.
        channel->SetProperty(index, value, itemIndex);
        AddRow(Row, Interface, 0, -1, code, value, channel->GetPropertyDescription(index));
    }
}

// Called by the model when the channel of an interface has been made or has failed, through the
// callback set in ShowNetConfigForm. It replaces the state row by the settings in place, which
// keeps the focus and the open branches that a rebuild would lose.
void TNetConfigForm::InterfaceSettled(TContainerInterface &Interface)
{
    // The rows are gathered first, because the second loop adds and removes rows and would shift
    // the positions being counted. In the device and site views one interface can have several
    // entry rows.
    QList<TElTreeItem *> rows;
    for (int i = 0; i < ElTree->Count(); ++i)
        if (TElTreeItem *row = ElTree->Item(i);
            row->Data == &Interface && row->ImageIndex == imInterface)
            rows.append(row);
    for (TElTreeItem *row : std::as_const(rows)) {
        int at = -1;
        // Goes backwards so that taking a child out does not shift those still to be looked at.
        // Afterwards at holds the place of the removed state row.
        for (int child = row->Count() - 1; child >= 0; --child)
            if (row->Child(child)->Tag == ChannelStateRow) {
                delete row->takeChild(child);
                at = child;
            }
        // The rows were made without the channel's settings only while it was being made.
        if (at < 0)
            continue;
        // AddInterfaceRows appends at the end, which in the interfaces view is below the device
        // group. With the children state and group, at is 0 and before is 1; the ten rows of a
        // serial interface arrive at positions 1 to 10 and are then moved to 0, above the group.
        const int before = row->Count();
        try {
            AddInterfaceRows(row, &Interface, nullptr);
        } catch (const std::exception &error) {
            // A failure becomes a state row again, in the old place, so the reason shows in the
            // tree and the other rows of the interface are still handled.
            AddChannelStateRow(row, QString::fromUtf8(error.what()));
        }
        QList<QTreeWidgetItem *> added;
        // Taken from the end and put in front, which preserves their order.
        while (row->Count() > before)
            added.prepend(row->takeChild(row->Count() - 1));
        row->insertChildren(at, added);
    }
}

TElTreeItem *TNetConfigForm::AddSiteItem(TElTreeItem *Parent, TContainerSite *Site)
{
    TElTreeItem *row = AddRow(Parent, Site, 0, imSite, 2, QString(), Site->Name());
    AddSiteRows(row, Site);
    return row;
}

// Adds one device row with its properties, for commands that add a single entry without rebuilding
// the tree. A copy is renamed before the row is made, so that the row shows the new name: "P1"
// becomes "P1(kopia)".
TElTreeItem *TNetConfigForm::AddDeviceItem(TElTreeItem *Parent, TContainerDevice *Device,
                                           TContainerDevice *Source)
{
    if (Source)
        Device->SetName(Source->Name() + QStringLiteral("(kopia)"));
    TElTreeItem *row = AddRow(Parent, Device, 0, imDevice, 2, QString(), Device->Name());
    AddDeviceRows(row, Device, Source);
    // In these views the device's interfaces hang below a group row. The commands that add an
    // interface look for it with FindGroupRow and do nothing without it.
    if (Model->ViewType() == 1 || Model->ViewType() == 2)
        AddRow(row, Device, 0, -1, 0, QString(), SInterfaceGroup);
    return row;
}

// The counterpart of AddDeviceItem. Here the group row belongs to the interfaces view, where the
// devices hang below the interface.
TElTreeItem *TNetConfigForm::AddInterfaceItem(TElTreeItem *Parent, TContainerInterface *Interface,
                                              TContainerInterface *Source)
{
    if (Source)
        Interface->SetName(Source->Name() + QStringLiteral("(kopia)"));
    TElTreeItem *row = AddRow(Parent, Interface, 0, imInterface, 3, QString(), Interface->Name());
    AddInterfaceRows(row, Interface, Source);
    if (Model->ViewType() == 0)
        AddRow(row, Interface, 0, -1, 0, QString(), SDeviceGroup);
    return row;
}

namespace {

// Runs a view's building inside one update of the grid, ended also on failure.
template <class F> void Building(TElTree *Tree, bool &Flag, F &&Fill)
{
    // From here until the end of the scope the grid holds back its updates and ChannelRows may
    // reuse what it has read. The guard object undoes both when Fill raises; otherwise the grid
    // would stay frozen and later calls would get outdated settings.
    Tree->BeginUpdate();
    Flag = true;
    struct TEnd {
        TElTree *Tree;
        bool &Flag;
        ~TEnd()
        {
            Flag = false;
            Tree->EndUpdate();
        }
    } end{Tree, Flag};
    Tree->clear();
    Fill();
}

} // namespace

// Builds the tree from the interfaces down: interface, its settings, the group, the linked devices
// and their properties. The rows of the previous view are dropped in Building, so row pointers
// from before the call must not be used after it.
void TNetConfigForm::FillByInterfaces()
{
    Model->SetViewType(0);
    // The settings kept from the previous build may have been edited since.
    FChannelRows.clear();
    ElTree->Header()->Sections(0)->SetText(QStringLiteral("Konfiguracja wg interfejsów"));
    Building(ElTree, FBuilding, [this] {
        for (int i = 0; i < Model->InterfaceCount(); ++i) {
            TContainerInterface *interface = Model->Interface(i);
            TElTreeItem *row =
                AddRow(nullptr, interface, 0, imInterface, 3, QString(), interface->Name());
            AddInterfaceRows(row, interface, nullptr);
            TElTreeItem *group = AddRow(row, interface, 2, -1, 0, QString(), SDeviceGroup);
            // A device linked to the interface more than once is still shown once, at the place of
            // its first link.
            QSet<const TContainerDevice *> listed;
            // Starts at -1 because the loop counts up before it asks, so the search begins at link
            // 0; a null device ends it.
            int link = -1;
            for (;;) {
                ++link;
                TContainerDevice *device = Model->NextDeviceOfInterface(interface, link);
                if (!device)
                    break;
                if (listed.contains(device))
                    continue;
                listed.insert(device);
                TElTreeItem *d = AddRow(group, device, 0, imDevice, 2, QString(), device->Name());
                AddDeviceRows(d, device, nullptr);
            }
            group->SetExpanded(true);
        }
    });
}

namespace {

// Shared by the device and site views. The interfaces are listed in the order of the links, and
// that order is what the priority commands and dragging change, so the topmost interface is the
// one with the first link. An interface linked twice is listed once.
void AddInterfacesOfDevice(TNetConfigForm &Form, TContainerNet &Net, TElTreeItem *Group,
                           TContainerDevice *Device)
{
    QSet<const TContainerInterface *> listed;
    int link = -1;
    for (;;) {
        ++link;
        TContainerInterface *interface = Net.NextInterfaceOfDevice(Device, link);
        if (!interface)
            break;
        if (listed.contains(interface))
            continue;
        listed.insert(interface);
        TElTreeItem *row = Form.AddRow(Group, interface, 0, imInterface, 3, QString(),
                                       Form.ChannelRows(interface).Name);
        Form.AddInterfaceRows(row, interface, nullptr);
    }
    Group->SetExpanded(true);
}

} // namespace

// Builds the tree from the devices down. An interface serving several devices gets a row under
// each, read from its channel once per build.
void TNetConfigForm::FillByDevices()
{
    Model->SetViewType(1);
    FChannelRows.clear();
    ElTree->Header()->Sections(0)->SetText(QStringLiteral("Konfiguracja wg urządzeń"));
    Building(ElTree, FBuilding, [this] {
        for (int i = 0; i < Model->DeviceCount(); ++i) {
            TContainerDevice *device = Model->Device(i);
            TElTreeItem *row = AddRow(nullptr, device, 0, imDevice, 2, QString(), device->Name());
            AddDeviceRows(row, device, nullptr);
            TElTreeItem *group = AddRow(row, device, 2, -1, 0, QString(), SInterfaceGroup);
            AddInterfacesOfDevice(*this, *Model, group, device);
        }
    });
}

// Builds the deepest tree: site, device, group, interface. A device linked to several sites
// appears under each of them with its interfaces, so one entry can have many rows.
void TNetConfigForm::FillBySites()
{
    Model->SetViewType(2);
    FChannelRows.clear();
    ElTree->Header()->Sections(0)->SetText(QStringLiteral("Konfiguracja wg lokalizacji"));
    Building(ElTree, FBuilding, [this] {
        for (int i = 0; i < Model->SiteCount(); ++i) {
            TContainerSite *site = Model->Site(i);
            TElTreeItem *row = AddRow(nullptr, site, 0, imSite, 2, QString(), site->Name());
            AddSiteRows(row, site);
            QSet<const TContainerDevice *> listed;
            int link = -1;
            for (;;) {
                ++link;
                TContainerDevice *device = Model->NextDeviceOfSite(site, link);
                if (!device)
                    break;
                if (listed.contains(device))
                    continue;
                listed.insert(device);
                TElTreeItem *d = AddRow(row, device, 0, imDevice, 2, QString(), device->Name());
                AddDeviceRows(d, device, nullptr);
                // The group lies one level deeper here than in the other two views, hence 3 where
                // they pass 2.
                TElTreeItem *group = AddRow(d, device, 3, -1, 0, QString(), SInterfaceGroup);
                AddInterfacesOfDevice(*this, *Model, group, device);
            }
        }
    });
}

// Makes all rows anew for the current view. Without a FocusObject the entries start closed and no
// row is chosen. With one, the branches that were open are opened again and the entry is focused
// in the row whose parent carries ParentObject. The old rows are gone afterwards, so callers keep
// entries, not rows, across the call.
void TNetConfigForm::RebuildTree(TContainerItem *FocusObject, TContainerItem *ParentObject)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor also when building the view raises.
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // Remembers the entries and not the rows, since the rows are replaced. The entry to focus is
    // always among them, so it ends up open.
    QSet<const void *> expanded;
    if (FocusObject) {
        expanded.insert(FocusObject);
        for (int i = 0; i < ElTree->Count(); ++i) {
            TElTreeItem *row = ElTree->Item(i);
            // Property and group rows carry the same Data as their entry; counting them would open
            // an entry merely because its group was open.
            if (row->Expanded() && row->Data && row->ImageIndex >= 0)
                expanded.insert(row->Data);
        }
    }
    switch (Model->ViewType()) {
    case 0:
        FillByInterfaces();
        break;
    case 1:
        FillByDevices();
        break;
    default:
        FillBySites();
        break;
    }
    if (!FocusObject)
        return;
    TElTreeItem *focus = nullptr;
    for (int i = 0; i < ElTree->Count(); ++i) {
        TElTreeItem *row = ElTree->Item(i);
        if (row->ImageIndex < 0 || !expanded.contains(row->Data))
            continue;
        row->SetExpanded(true);
        // An entry can have several rows. For a device below the interfaces A and B with B as
        // ParentObject, the row under A is passed over and the one under B taken. If no row fits,
        // nothing is focused.
        if (!focus && row->Data == FocusObject && ParentObjectOf(row) == ParentObject)
            focus = row;
    }
    if (focus) {
        ElTree->SetItemFocused(focus);
        focus->SetSelected(true);
        focus->MakeVisible();
    }
}

// Row is both start and result: the search climbs from it, or from the focused row when it is
// null, and leaves the entry row in it. If there is no site on the way up, both Row and Site come
// back null. The code 2 skips the description row, which carries the same site.
void TNetConfigForm::FindSiteRow(TElTreeItem *&Row, TContainerSite *&Site) const
{
    Site = nullptr;
    for (TElTreeItem *row = Row ? Row : ElTree->ItemFocused(); row; row = row->Parent())
        if (std::abs(row->Tag) == 2 && (Site = EntryOf<TContainerSite>(row))) {
            Row = row;
            return;
        }
    Row = nullptr;
}

// Works like FindSiteRow. Site and device names share the code 2, so it is the type of the entry
// that lets the search stop at the device and not at the site above it.
void TNetConfigForm::FindDeviceRow(TElTreeItem *&Row, TContainerDevice *&Device) const
{
    Device = nullptr;
    for (TElTreeItem *row = Row ? Row : ElTree->ItemFocused(); row; row = row->Parent())
        if (std::abs(row->Tag) == 2 && (Device = EntryOf<TContainerDevice>(row))) {
            Row = row;
            return;
        }
    Row = nullptr;
}

// The name row of an interface has the code 3; 2 is its type row. A site's description (3) and a
// device's code row (-3) match the number as well and are ruled out by the type.
void TNetConfigForm::FindInterfaceRow(TElTreeItem *&Row, TContainerInterface *&Interface) const
{
    Interface = nullptr;
    for (TElTreeItem *row = Row ? Row : ElTree->ItemFocused(); row; row = row->Parent())
        if (std::abs(row->Tag) == 3 && (Interface = EntryOf<TContainerInterface>(row))) {
            Row = row;
            return;
        }
    Row = nullptr;
}

// Turns an entry row into the group row directly below it, the one with code 0, under which linked
// entries are added. The result is null when there is no entry row or it has no group, as for a
// device in the interfaces view.
void TNetConfigForm::FindGroupRow(TElTreeItem *&Row) const
{
    TElTreeItem *entry = Row;
    Row = nullptr;
    if (!entry)
        return;
    for (int i = 0; i < entry->Count(); ++i)
        if (entry->Child(i)->Tag == 0) {
            Row = entry->Child(i);
            return;
        }
}

// Carries an accepted edit over to the other rows of the same entry and code, for example the name
// of a device that is listed under three interfaces. The type rows of all devices are refreshed
// from the model as well.
void TNetConfigForm::RefreshRows(TElTreeItem *Row)
{
    for (int i = 0; i < ElTree->Count(); ++i) {
        TElTreeItem *row = ElTree->Item(i);
        if (row != Row && row->Data == Row->Data && row->Tag == Row->Tag) {
            row->SetText(Row->Text());
            SetValue(row, ValueOf(Row));
        }
        if (std::abs(row->Tag) == 4)
            if (auto *device = EntryOf<TContainerDevice>(row))
                SetValue(row, device->TypeName());
    }
}

// A positive code allows editing in the value column. The first column can be edited just where it
// holds a name, so a device's caption "Opis" is fixed while its name is not. A missing section
// counts as the first column.
void TNetConfigForm::ElTreeTryEdit(QObject *, TElTreeItem *Item, TElHeaderSection *Section,
                                   TFieldTypes &CellType, bool &CanEdit)
{
    const int code = Item->Tag;
    const bool firstColumn = !Section || Section->Index() == 0;
    const bool nameRow =
        (code == 2 && (EntryOf<TContainerSite>(Item) || EntryOf<TContainerDevice>(Item))) ||
        (code == 3 && EntryOf<TContainerInterface>(Item));
    CanEdit = code > 0 && (!firstColumn || nameRow);
    if (CanEdit)
        CellType = sftEnum;
}

// Lets the entry fill the editor for the row's code, then adds what belongs to the window: the
// check of the characters and the list of hosts.
void TNetConfigForm::ElTreeComboEditShow(QObject *, TElTreeItem *Item, TElHeaderSection *,
                                         QWidget *Combo)
{
    auto *combo = qobject_cast<TComboBox *>(Combo);
    TContainerItem *entry = ObjectOf(Item);
    if (!combo || !entry)
        return;
    TEditorCombo value;
    entry->FillEditor(Item->Tag, value);
    AssignEditorCombo(*combo, value);
    if (combo->isEditable()) {
        // The editor may still have the validator of an earlier edit, whose allowance was counted
        // from another text; it is replaced by one counted from the present text.
        delete combo->findChild<TCodePageValidator *>(QString(), Qt::FindDirectChildrenOnly);
        combo->setValidator(new TCodePageValidator(combo->currentText(), combo));
    }
    if (Item->Tag == 13 && dynamic_cast<TContainerInterface *>(entry)) {
        QStringList hosts;
        Model->GetHosts(hosts);
        // The text is saved and put back, because replacing the items may change what the box
        // shows.
        const QString text = combo->Text();
        combo->SetItems(hosts);
        combo->SetText(text);
    }
}

// Hands the accepted value to the entry and then brings the rows in line. It is not wrapped in
// Guarded, since the grid needs the exception to keep the editor open.
void TNetConfigForm::ElTreeValidateCombo(QObject *, TElTreeItem *Item, TElHeaderSection *,
                                         QWidget *Combo, bool &Accept)
{
    auto *combo = qobject_cast<TComboBox *>(Combo);
    if (!Accept || !combo || !Item)
        return;
    const TEditorCombo value = EditorComboOf(*combo);
    const int code = Item->Tag;
    // A type list accepted with nothing chosen (a code the device library does not list)
    // ends the edit and changes nothing.
    if (code == 4 && value.ItemIndex < 0 && EntryOf<TContainerDevice>(Item))
        return;
    // Enabled before the value is applied, which also tells the model through enabledChanged that
    // the user changed something.
    ActionBack->setEnabled(true);
    // A name stands in the first column and other values in the second, so the code of the name
    // decides which text is replaced: 2 for sites and devices, 3 for interfaces.
    const auto show = [&](int NameCode) {
        if (code == NameCode)
            Item->SetText(value.Text);
        else
            SetValue(Item, value.Text);
    };
    if (auto *site = EntryOf<TContainerSite>(Item)) {
        site->ApplyEditor(code, value);
        show(2);
    } else if (auto *device = EntryOf<TContainerDevice>(Item)) {
        if (code == 4) {
            const std::shared_ptr<IDeviceType> types = CoDeviceType::Create();
            // The position in the type list is translated into a device code by the device
            // library. Because the type affects more than the edited row, the tree is rebuilt.
            Model->SetDeviceCode(device, types->GetCode(value.ItemIndex));
            // The row found again is the device's entry row in the same place.
            TElTreeItem *entry = Item;
            TContainerDevice *found = nullptr;
            FindDeviceRow(entry, found);
            // The parent entry is worked out before the call starts, while the row still exists.
            // The return is needed because Item is gone after the rebuild and RefreshRows must not
            // see it.
            RebuildTree(device, ParentObjectOf(entry));
            return;
        }
        device->ApplyEditor(code, value);
        show(2);
    } else if (auto *interface = EntryOf<TContainerInterface>(Item)) {
        // Another type means another set of property rows, so the tree is rebuilt here too, again
        // without going on to RefreshRows.
        if (code == 2) {
            Model->SetInterfaceType(interface, value.ItemIndex);
            TElTreeItem *entry = Item;
            TContainerInterface *found = nullptr;
            FindInterfaceRow(entry, found);
            RebuildTree(interface, ParentObjectOf(entry));
            return;
        }
        interface->ApplyEditor(code, value);
        show(3);
        if (code == 13)
            Model->AddHost(value.Text);
    } else {
        return;
    }
    RefreshRows(Item);
}

// Enter opens the editor in the value column (column 1). On a name row this still edits the name,
// because the row code and not the column tells what is changed.
void TNetConfigForm::ElTreeKeyDown(QObject *, int &Key, Qt::KeyboardModifiers)
{
    const int key = Key;
    // Every key stops here: the tree does no handling of its own.
    Key = 0;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (TElTreeItem *focused = ElTree->ItemFocused())
            ElTree->EditItem(focused, 1);
    } else if (key == Qt::Key_Delete) {
        ActionDeleteExecute();
    }
}

// Decides what a drag means in the current view, or dcNone if it is not allowed. It changes
// nothing, so drag-over and drop can both ask it. Property rows count as their entry: a device
// dropped on the address row of another device is dropped on that device.
TNetConfigForm::TDropCase TNetConfigForm::DropCaseOf(TElTreeItem *Dragged,
                                                     TElTreeItem *Target) const
{
    if (!Dragged || !Target)
        return dcNone;
    TContainerItem *dragged = ObjectOf(Dragged);
    TContainerItem *target = ObjectOf(Target);
    const int view = Model->ViewType();
    if (dynamic_cast<TContainerInterface *>(dragged) && (view == 1 || view == 2)) {
        if (!dynamic_cast<TContainerInterface *>(target) || target == dragged)
            return dcNone;
        TElTreeItem *fromRow = Dragged, *toRow = Target;
        TContainerDevice *from = nullptr, *to = nullptr;
        FindDeviceRow(fromRow, from);
        FindDeviceRow(toRow, to);
        // Priority is the order of links within one device, so both interface rows must lie under
        // the same device.
        return from && from == to ? dcInterfacePriority : dcNone;
    }
    if (view == 2 && dynamic_cast<TContainerDevice *>(dragged))
        return target != dragged && (dynamic_cast<TContainerDevice *>(target) ||
                                     dynamic_cast<TContainerSite *>(target))
                   ? dcDeviceSite
                   : dcNone;
    if (!dragged || !target || dragged == target)
        return dcNone;
    // Reordering concerns the entries at the top level of the view: sites in view 2, devices in
    // view 1, interfaces in view 0. A device dragged in view 0 matches no case and is refused.
    const bool same = (view == 2 && dynamic_cast<TContainerSite *>(dragged) &&
                       dynamic_cast<TContainerSite *>(target)) ||
                      (view == 1 && dynamic_cast<TContainerDevice *>(dragged) &&
                       dynamic_cast<TContainerDevice *>(target)) ||
                      (view == 0 && dynamic_cast<TContainerInterface *>(dragged) &&
                       dynamic_cast<TContainerInterface *>(target));
    return same ? dcReorder : dcNone;
}

// Drags from other widgets are refused. Over empty space itemAt gives null, which DropCaseOf
// answers with dcNone.
void TNetConfigForm::ElTreeDragOver(QObject *, QObject *Source, int X, int Y, bool &Accept)
{
    Accept = Source == ElTree &&
             DropCaseOf(ElTree->ItemFocused(), static_cast<TElTreeItem *>(ElTree->itemAt(X, Y))) !=
                 dcNone;
}

void TNetConfigForm::ElTreeDragDrop(QObject *, QObject *Source, int X, int Y)
{
    if (Source != ElTree)
        return;
    TElTreeItem *dragged = ElTree->ItemFocused();
    TElTreeItem *target = static_cast<TElTreeItem *>(ElTree->itemAt(X, Y));
    // The grid drops whatever the last drag-over said: the rules are checked again.
    const TDropCase dropCase = DropCaseOf(dragged, target);
    if (dropCase == dcNone)
        return;
    ActionBack->setEnabled(true);
    TContainerItem *focus = nullptr;
    TContainerItem *parent = nullptr;
    switch (dropCase) {
    case dcInterfacePriority: {
        // The find methods overwrite the row they are given, so each search starts from a copy of
        // its own.
        TElTreeItem *row = dragged, *targetRow = target;
        TContainerInterface *from = nullptr, *to = nullptr;
        FindInterfaceRow(row, from);
        FindInterfaceRow(targetRow, to);
        TElTreeItem *deviceRow = dragged;
        TContainerDevice *device = nullptr;
        FindDeviceRow(deviceRow, device);
        // The order is kept by the links, so their positions are moved, not the interfaces
        // themselves. A negative position means that no link was found, and the order then stays
        // as it is.
        const int cur = Model->FindInterfaceLink(device, from);
        const int next = Model->FindInterfaceLink(device, to);
        if (cur >= 0 && next >= 0)
            Model->MoveInterfaceLink(cur, next);
        focus = from;
        parent = ParentObjectOf(row);
        break;
    }
    case dcDeviceSite: {
        TElTreeItem *row = dragged, *siteFrom = dragged, *siteTo = target;
        TContainerDevice *device = nullptr;
        FindDeviceRow(row, device);
        TContainerSite *from = nullptr, *to = nullptr;
        FindSiteRow(siteFrom, from);
        FindSiteRow(siteTo, to);
        if (!device || !to)
            return;
        // A drop on another site moves the device: its link to the old site goes and one to the
        // new site is added. Within the same site only the order may change.
        if (to != from) {
            Model->RemoveSiteLinks(device, from);
            Model->AddSiteLink(device, to);
        }
        TElTreeItem *targetRow = target;
        TContainerDevice *targetDevice = nullptr;
        FindDeviceRow(targetRow, targetDevice);
        // Runs after the link has been added, since the device must have a link to this site
        // before it can be found. With the device at link 5 and the target at 2, the call is
        // MoveSiteLink(5, 2). A drop on the site itself skips this step.
        if (targetDevice && targetDevice != device) {
            const int cur = Model->FindSiteLink(device, to);
            const int next = Model->FindSiteLink(targetDevice, to);
            if (cur >= 0 && next >= 0)
                Model->MoveSiteLink(cur, next);
        }
        focus = device;
        parent = to;
        break;
    }
    // DropCaseOf has made sure that both entries are of the same type, which is what the static
    // casts of the target rely on.
    default: {
        TContainerItem *from = ObjectOf(dragged);
        TContainerItem *to = ObjectOf(target);
        if (auto *device = dynamic_cast<TContainerDevice *>(from))
            Model->MoveDevice(Model->IndexOfDevice(device),
                              Model->IndexOfDevice(static_cast<TContainerDevice *>(to)));
        else if (auto *site = dynamic_cast<TContainerSite *>(from))
            Model->MoveSite(Model->IndexOfSite(site),
                            Model->IndexOfSite(static_cast<TContainerSite *>(to)));
        else if (auto *interface = dynamic_cast<TContainerInterface *>(from))
            Model->MoveInterface(Model->IndexOfInterface(interface),
                                 Model->IndexOfInterface(static_cast<TContainerInterface *>(to)));
        focus = from;
        break;
    }
    }
    // The tree shows the model's order at once, the dragged entry in its new place.
    RebuildTree(focus, parent);
}

// --- the form ------------------------------------------------------------------------------

void TNetConfigForm::UpdateViewActions()
{
    // Brings the checks, the context menu and the automatic expanding in line with the model. It
    // must follow a change of the view type and a reload, which may bring other settings with it.
    const int view = Model->ViewType();
    ActionAtInterface->setChecked(view == 0);
    ActionAtDevice->setChecked(view == 1);
    ActionAtSite->setChecked(view == 2);
    FTreePopup = view == 0 ? pmAtInterface : view == 1 ? pmAtDevice : pmAtSite;
    ActionAutoExpand->setChecked(Model->AutoExpand());
    ElTree->AutoExpand = Model->AutoExpand();
}

// The view type is set first because both following calls read it. The tree is rebuilt without an
// entry to focus, so the new view starts closed.
void TNetConfigForm::ActionAtInterfaceExecute()
{
    Model->SetViewType(0);
    UpdateViewActions();
    RebuildTree(nullptr, nullptr);
}

void TNetConfigForm::ActionAtDeviceExecute()
{
    Model->SetViewType(1);
    UpdateViewActions();
    RebuildTree(nullptr, nullptr);
}

void TNetConfigForm::ActionAtSiteExecute()
{
    Model->SetViewType(2);
    UpdateViewActions();
    RebuildTree(nullptr, nullptr);
}

void TNetConfigForm::ActionAutoExpandExecute()
{
    // The action toggles its own check before it triggers.
    Model->SetAutoExpand(ActionAutoExpand->isChecked());
    ElTree->AutoExpand = Model->AutoExpand();
}

// The view is stored before the window tries to close, so it is kept even if the user then cancels
// the closing.
void TNetConfigForm::ActionCloseExecute()
{
    RegWriteInteger(Model->RegistrySoftKey() + QStringLiteral("\\SiteList"),
                    QStringLiteral("SiteListViewType"), Model->ViewType());
    close();
}

// The open editor is ended first, so that the model is saved after the edit is over. If saving
// raises, the last two lines are skipped and the changes still count as unsaved.
void TNetConfigForm::ActionSaveExecute()
{
    EndEdit();
    SaveToFileShown(*Model, QString());
    Saved = true;
    ActionBack->setEnabled(false);
}

// Gives up all changes since the last save. The tree is rebuilt right after the reload, because
// until then its rows still carry the old entries, and the view actions follow since the file may
// hold another view.
void TNetConfigForm::ActionBackExecute()
{
    if (!Confirm(QStringLiteral("Przywrócić poprzednią wersję ustawień ?"), SSettingsCaption, 36))
        return;
    if (ElTree->IsEditing())
        ElTree->EndInplaceEdit(true);
    ReloadDefaultFile();
    RebuildTree(nullptr, nullptr);
    UpdateViewActions();
    ActionBack->setEnabled(false);
}

// Writes a copy to a chosen file. ActionBack is left as it is, because the default file still
// lacks the changes.
void TNetConfigForm::ActionExportExecute()
{
    QString name = SaveDialog(DataFolder());
    if (name.isEmpty())
        return;
    EndEdit();
    const QString fileName = QFileInfo(name).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The suffix is added when the last one is not exactly ".ini": "plant" becomes "plant.ini" and
    // "plant.cfg" becomes "plant.cfg.ini". Looking at the file name alone keeps a dot in a folder
    // name from being taken for a suffix.
    if (dot < 0 || fileName.mid(dot) != QStringLiteral(".ini"))
        name += QStringLiteral(".ini");
    SaveToFileShown(*Model, name);
}

void TNetConfigForm::ActionImportExecute()
{
    const QString name = OpenDialog(DataFolder());
    if (name.isEmpty())
        return;
    // Repaints the area the dialog covered before the loading, which may take a while, holds up
    // the event loop.
    repaint();
    // A file that could not be read leaves the configuration as it was: nothing changed.
    if (!LoadFromFileShown(*Model, name, false))
        return;
    RebuildTree(nullptr, nullptr);
    // The loaded configuration counts as a change, since the default file still holds the previous
    // one until the user saves.
    ActionBack->setEnabled(true);
}

void TNetConfigForm::ActionAppendExecute()
{
    const QString name = OpenDialog(DataFolder());
    if (name.isEmpty())
        return;
    repaint();
    // Differs from the import by the last argument, which adds the file's entries to the present
    // ones instead of replacing them.
    if (!LoadFromFileShown(*Model, name, true))
        return;
    RebuildTree(nullptr, nullptr);
    ActionBack->setEnabled(true);
}

void TNetConfigForm::ActionClearAllExecute()
{
    EndEdit();
    QString caption;
    GetCaption(caption);
    if (!Confirm(QStringLiteral("Operacja spowoduje wykasowanie całej konfiguracji komunikacji\n"
                                "(interfejsów, urządzeń i lokalizacji); Wykonać ?"),
                 caption, 308))
        return;
    // The rows go before the entries they point at.
    ElTree->clear();
    Model->Clear();
    ActionBack->setEnabled(true);
}

void TNetConfigForm::ActionSortExecute()
{
    if (!Confirm(QStringLiteral("Sortowanie wszystkich list (interfejsów, urządzeń, lokalizacji\n"
                                "oraz list powiązań) wg porządku alfabetycznego; Wykonać ?"),
                 SSettingsCaption, 36))
        return;
    // Sorting also reorders the links, and with them the priority of a device's interfaces, so the
    // whole tree is rebuilt and the change can be taken back.
    Model->Sort();
    RebuildTree(nullptr, nullptr);
    ActionBack->setEnabled(true);
}

void TNetConfigForm::ActionWizardExecute()
{
    EndEdit();
    if (ActionBack->isEnabled())
        RebuildTree(nullptr, nullptr);
}

// In the device and site views the new interface is linked to the focused device and put in its
// group. In the interfaces view it becomes a copy of the focused interface, or a new one of type 0
// when none is focused. All checks come before the model is changed, so a refusal leaves nothing
// behind.
void TNetConfigForm::ActionNewInterfaceExecute()
{
    TElTreeItem *parent = nullptr;
    TContainerDevice *device = nullptr;
    TContainerInterface *source = nullptr;
    if (Model->ViewType() == 1 || Model->ViewType() == 2) {
        TElTreeItem *deviceRow = nullptr;
        FindDeviceRow(deviceRow, device);
        if (!device)
            return;
        parent = deviceRow;
        FindGroupRow(parent);
        if (!parent)
            return;
    } else {
        TElTreeItem *row = nullptr;
        FindInterfaceRow(row, source);
    }
    TContainerInterface *interface = Model->AddInterface(source ? source->TypeI() : 0);
    if (device)
        Model->AddInterfaceLink(device, interface);
    // Where a source is given, its name and properties are copied in here, after the interface has
    // been created with the source's type.
    TElTreeItem *row = AddInterfaceItem(parent, interface, source);
    if (parent)
        parent->SetExpanded(true);
    SelectRow(row);
    ActionBack->setEnabled(true);
}

// The view decides what the new device is tied to: the site in view 2, the interface in view 0,
// and in view 1 nothing, where it copies the focused device instead. The find methods climb, so
// the focus may also be on a property row or on a device below the site.
void TNetConfigForm::ActionNewDeviceExecute()
{
    TElTreeItem *parent = nullptr;
    TContainerDevice *source = nullptr;
    TContainerSite *site = nullptr;
    TContainerInterface *interface = nullptr;
    switch (Model->ViewType()) {
    case 2:
        FindSiteRow(parent, site);
        if (!site)
            return;
        break;
    case 0:
        FindInterfaceRow(parent, interface);
        if (!interface)
            return;
        FindGroupRow(parent);
        if (!parent)
            return;
        break;
    default: {
        TElTreeItem *row = nullptr;
        FindDeviceRow(row, source);
        break;
    }
    }
    // The copy gets its type through the device code; AddDeviceItem copies the name, address,
    // number and description.
    TContainerDevice *device = Model->AddDevice(source ? source->DeviceCode() : 0);
    if (interface)
        Model->AddInterfaceLink(device, interface);
    if (site)
        Model->AddSiteLink(device, site);
    TElTreeItem *row = AddDeviceItem(parent, device, source);
    if (parent)
        parent->SetExpanded(true);
    SelectRow(row);
    ActionBack->setEnabled(true);
}

// Sites have rows in the site view alone, so elsewhere the command does nothing.
void TNetConfigForm::ActionNewSiteExecute()
{
    if (Model->ViewType() != 2)
        return;
    TElTreeItem *row = AddSiteItem(nullptr, Model->AddSite());
    SelectRow(row);
    ActionBack->setEnabled(true);
}

// Links an existing device to the focused interface. Index is the position in the model's device
// list when the menu was filled; FillExistMenu fills it anew at each opening, which keeps the two
// in step.
void TNetConfigForm::pmAtIntExistDevClick(int Index)
{
    if (Model->ViewType() == 2)
        return;
    TElTreeItem *group = nullptr;
    TContainerInterface *interface = nullptr;
    FindInterfaceRow(group, interface);
    if (!interface)
        return;
    FindGroupRow(group);
    if (!group)
        return;
    TContainerDevice *device = Model->Device(Index);
    Model->AddInterfaceLink(device, interface);
    TElTreeItem *row = AddDeviceItem(group, device, nullptr);
    group->SetExpanded(true);
    SelectRow(row);
    ActionBack->setEnabled(true);
}

// Serves the popups of both the device and the site view, since in both the interface goes into
// the group of the focused device.
void TNetConfigForm::pmAtSiteExistIntClick(int Index)
{
    if (Model->ViewType() == 0)
        return;
    TElTreeItem *group = nullptr;
    TContainerDevice *device = nullptr;
    FindDeviceRow(group, device);
    if (!device)
        return;
    FindGroupRow(group);
    if (!group)
        return;
    TContainerInterface *interface = Model->Interface(Index);
    Model->AddInterfaceLink(device, interface);
    TElTreeItem *row = AddInterfaceItem(group, interface, nullptr);
    group->SetExpanded(true);
    SelectRow(row);
    ActionBack->setEnabled(true);
}

// Links an existing device to the site of the focused row, which may be the site itself or a row
// below it.
void TNetConfigForm::SiteExistDeviceClick(int Index)
{
    if (Model->ViewType() == 0)
        return;
    TElTreeItem *siteRow = nullptr;
    TContainerSite *site = nullptr;
    FindSiteRow(siteRow, site);
    if (!site)
        return;
    TContainerDevice *device = Model->Device(Index);
    Model->AddSiteLink(device, site);
    TElTreeItem *row = AddDeviceItem(siteRow, device, nullptr);
    siteRow->SetExpanded(true);
    ActionBack->setEnabled(true);
    // AddDeviceItem makes the interface group without content. The rebuild fills it with the
    // device's interfaces and focuses the device under this site; the row made above no longer
    // exists after that.
    if (Model->ViewType() == 2)
        RebuildTree(device, site);
    else
        SelectRow(row);
}

// What is deleted depends on where the entry stands in the view. At the top level the entry itself
// goes, with all its links; below another entry just the link between the two goes, and the entry
// stays in the model. Focus on a property row counts as focus on its entry.
void TNetConfigForm::ActionDeleteExecute()
{
    ActionBack->setEnabled(true);
    TElTreeItem *focused = ElTree->ItemFocused();
    if (!focused)
        return;
    const auto entry = [](const QString &Name) {
        return QStringLiteral("Usuwanie obiektu \"%1\"; Wykonać ?").arg(Name);
    };
    const auto link = [](const QString &Parent, const QString &Child) {
        return QStringLiteral("Usuwanie połączenia: \"%1 - %2\"; Wykonać ?").arg(Parent, Child);
    };
    const QString caption = QStringLiteral("Usuwanie...");
    TContainerItem *object = ObjectOf(focused);
    const int view = Model->ViewType();
    TElTreeItem *row = nullptr;
    if (auto *interface = dynamic_cast<TContainerInterface *>(object)) {
        FindInterfaceRow(row, interface);
        if (!row)
            return;
        if (view == 0) {
            if (!Confirm(entry(interface->Name()), caption, 36))
                return;
            // The links go before the interface, so that none is left pointing at a deleted entry.
            // A null device stands for the links of all devices.
            Model->RemoveInterfaceLinks(nullptr, interface);
            Model->DeleteInterface(Model->IndexOfInterface(interface));
        } else {
            // The search starts from the parent row, since the device whose link is removed is the
            // one this row is listed under, even if the interface is linked to others.
            TElTreeItem *deviceRow = row->Parent();
            TContainerDevice *device = nullptr;
            FindDeviceRow(deviceRow, device);
            if (!device || !Confirm(link(device->Name(), interface->Name()), caption, 36))
                return;
            Model->RemoveInterfaceLinks(device, interface);
        }
    } else if (auto *device = dynamic_cast<TContainerDevice *>(object)) {
        FindDeviceRow(row, device);
        if (!row)
            return;
        if (view == 1) {
            if (!Confirm(entry(device->Name()), caption, 36))
                return;
            // A device has links on two sides, to interfaces and to sites, and both kinds must go
            // before it does.
            Model->RemoveInterfaceLinks(device, nullptr);
            Model->RemoveSiteLinks(device, nullptr);
            Model->DeleteDevice(Model->IndexOfDevice(device));
        } else if (view == 0) {
            TElTreeItem *interfaceRow = row->Parent();
            TContainerInterface *interface = nullptr;
            FindInterfaceRow(interfaceRow, interface);
            if (!interface || !Confirm(link(interface->Name(), device->Name()), caption, 36))
                return;
            Model->RemoveInterfaceLinks(device, interface);
        } else {
            TElTreeItem *siteRow = row->Parent();
            TContainerSite *site = nullptr;
            FindSiteRow(siteRow, site);
            if (!site || !Confirm(link(site->Name(), device->Name()), caption, 36))
                return;
            Model->RemoveSiteLinks(device, site);
        }
    } else if (auto *site = dynamic_cast<TContainerSite *>(object)) {
        FindSiteRow(row, site);
        if (!row || view != 2 || !Confirm(entry(site->Name()), caption, 36))
            return;
        Model->RemoveSiteLinks(nullptr, site);
        Model->DeleteSite(Model->IndexOfSite(site));
    } else {
        return;
    }
    // An editor still open belongs to a row that is about to be destroyed, so it is ended first.
    if (ElTree->IsEditing())
        ElTree->EndInplaceEdit(true);
    // Takes the row and everything below it out of the tree; the other rows stay as they are, so
    // no rebuild is needed.
    delete row;
}

// Exchanges the focused interface with its neighbour in the same group, in the model and in the
// tree. Nothing moves when there is no neighbour on that side, as for the first interface when
// going up, or for a top-level interface, which has no parent row.
void TNetConfigForm::ChangePriority(bool Higher)
{
    ActionBack->setEnabled(true);
    TElTreeItem *row = nullptr;
    TContainerInterface *interface = nullptr;
    FindInterfaceRow(row, interface);
    if (!row)
        return;
    TElTreeItem *parent = row->Parent();
    const int index = row->Index();
    const int otherIndex = Higher ? index - 1 : index + 1;
    TElTreeItem *other = nullptr;
    if (parent && otherIndex >= 0 && otherIndex < parent->Count())
        other = parent->Child(otherIndex);
    auto *otherInterface = EntryOf<TContainerInterface>(other);
    if (!otherInterface || other->Tag != 3)
        return;
    TElTreeItem *deviceRow = nullptr;
    TContainerDevice *device = nullptr;
    FindDeviceRow(deviceRow, device);
    if (!device)
        return;
    const int first = Model->FindInterfaceLink(device, interface);
    const int second = Model->FindInterfaceLink(device, otherInterface);
    if (first < 0 || second < 0)
        return;
    // Both link positions were found before this, so model and tree change together or not at all.
    Model->ExchangeInterfaceLinks(first, second);
    const bool expanded = row->Expanded();
    // Taking the row out first makes the target position right in both directions: from A, B, C
    // with B at 1, going down leaves A, C and inserting at 2 gives A, C, B; going up inserts at 0
    // and gives B, A, C.
    parent->takeChild(index);
    parent->insertChild(otherIndex, row);
    row->SetExpanded(expanded);
    SelectRow(row);
    // SelectRow opens the row, so its former state is set once more.
    row->SetExpanded(expanded);
}

void TNetConfigForm::ActionHigherPriorityExecute()
{
    ChangePriority(true);
}

void TNetConfigForm::ActionLowerPriorityExecute()
{
    ChangePriority(false);
}

// Collects the focused entry and what lies above it, as far as the view has it: a device gives its
// interface in view 0 and its site in view 2, an interface gives its device and, in view 2, the
// site. Kind names the type of the focused entry, and Row becomes its entry row even when a
// property row had the focus.
TNetConfigForm::TFocusedElements TNetConfigForm::FocusedElements() const
{
    TFocusedElements found;
    TElTreeItem *focused = ElTree->ItemFocused();
    if (!focused)
        return found;
    TContainerItem *object = ObjectOf(focused);
    found.Row = focused;
    // The entries above are looked for from the parent of the entry row, so that the entry
    // itself is never taken for what lies above it.
    if (dynamic_cast<TContainerSite *>(object)) {
        FindSiteRow(found.Row, found.Site);
        found.Kind = TFocusedElements::fkSite;
    } else if (dynamic_cast<TContainerDevice *>(object)) {
        FindDeviceRow(found.Row, found.Device);
        if (found.Row && found.Row->Parent()) {
            TElTreeItem *above = found.Row->Parent();
            FindInterfaceRow(above, found.Interface);
            // Set back to the parent, because the search before it has moved the variable or made
            // it null.
            above = found.Row->Parent();
            FindSiteRow(above, found.Site);
        }
        found.Kind = TFocusedElements::fkDevice;
    } else if (dynamic_cast<TContainerInterface *>(object)) {
        FindInterfaceRow(found.Row, found.Interface);
        if (found.Row && found.Row->Parent()) {
            TElTreeItem *deviceRow = found.Row->Parent();
            FindDeviceRow(deviceRow, found.Device);
            if (deviceRow && deviceRow->Parent()) {
                TElTreeItem *above = deviceRow->Parent();
                FindSiteRow(above, found.Site);
            }
        }
        found.Kind = TFocusedElements::fkInterface;
    }
    if (!found.Row)
        found.Kind = TFocusedElements::fkNone;
    return found;
}

// The edit is ended before the focus is read, since accepting a new type rebuilds the tree and
// replaces the rows. With nothing focused the user gets a message; a focused row without an entry,
// such as a channel's state, gives false silently.
bool TNetConfigForm::ElementsOrMessage(TFocusedElements &Found)
{
    EndEdit();
    Found = FocusedElements();
    if (ElTree->ItemFocused())
        return Found.Kind != TFocusedElements::fkNone;
    QString caption;
    GetCaption(caption);
    TDeviceIdentification::ShowNothingSelected(caption);
    return false;
}

void TNetConfigForm::ActionTestConnectExecute()
{
    TFocusedElements found;
    if (!ElementsOrMessage(found))
        return;
    // Whatever lies above the entry narrows the links tested: the interface above a device
    // in the interfaces view, the device above an interface in the other two; a site only
    // when it is the entry itself.
    TContainerSite *site = found.Kind == TFocusedElements::fkSite ? found.Site : nullptr;
    // Identification may rename entries and change their types: the tree is built anew
    // around the entry row the command started from.
    TContainerItem *focus = ObjectOf(found.Row);
    TContainerItem *parent = ParentObjectOf(found.Row);
    TDeviceIdentification identification(*Model);
    identification.TestConnect(site, found.Device, found.Interface, [&] {
        RebuildTree(focus, parent);
        ActionBack->setEnabled(true);
    });
}

void TNetConfigForm::ActionSaveIdentificationExecute()
{
    TFocusedElements found;
    if (!ElementsOrMessage(found))
        return;
    // The proof of the access number holds for one run only.
    Remember = false;
    TDeviceIdentification identification(*Model);
    identification.SaveIdentificationCommand(found.Site, found.Device, found.Interface);
}

// Goes on only from a device row. The menus enable the command for concentrators, and the toolbar
// shares the same action and so the same state.
void TNetConfigForm::ActionAutoConfigExecute()
{
    TFocusedElements found;
    if (!ElementsOrMessage(found) || found.Kind != TFocusedElements::fkDevice)
        return;
    TDeviceIdentification identification(*Model);
    // Devices may have been deleted: no row may keep pointing at one.
    identification.AutoConfigCommand(found.Site, found.Device, found.Interface, [this] {
        RebuildTree(nullptr, nullptr);
        ActionBack->setEnabled(true);
    });
}

// Preview and printing make the same call and differ in the ninth argument alone: true here, false
// in ActionPrintExecute.
void TNetConfigForm::ActionPrintPreviewExecute()
{
    QString caption;
    GetCaption(caption);
    PrintElTree(ElTree, caption, QString(), QString(), QString(), 2, -1, false, true, false, 0,
                Model->RegistrySoftKey(), nullptr);
}

void TNetConfigForm::ActionPrintExecute()
{
    QString caption;
    GetCaption(caption);
    PrintElTree(ElTree, caption, QString(), QString(), QString(), 2, -1, false, false, false, 0,
                Model->RegistrySoftKey(), nullptr);
}

void TNetConfigForm::ActionPrintSetupExecute()
{
    PrintSetup(0, 0, Model->RegistrySoftKey());
}

void TNetConfigForm::tbPrintPopup(bool &, bool &, bool &, bool &, bool &, bool &AExportVisible)
{
    AExportVisible = false;
}

// Also true on the property and group rows of an interface, since they carry it as their entry.
// The submenus are therefore offered there too, and the commands climb to the entry row
// themselves.
bool TNetConfigForm::FocusedIsInterface() const
{
    return EntryOf<TContainerInterface>(ElTree->ItemFocused());
}

bool TNetConfigForm::FocusedIsDevice() const
{
    return EntryOf<TContainerDevice>(ElTree->ItemFocused());
}

bool TNetConfigForm::FocusedIsSite() const
{
    return EntryOf<TContainerSite>(ElTree->ItemFocused());
}

// Only a concentrator, a device with the code 240, knows the addresses from which an interface can
// be rebuilt.
bool TNetConfigForm::AutoConfigAllowed() const
{
    auto *device = EntryOf<TContainerDevice>(ElTree->ItemFocused());
    return device && device->DeviceCode() == dcConcentrator;
}

// Replaces the items by the current devices or interfaces, one per entry, so item i stands for
// entry i of the model. The handler is captured by value, because the reference passed in does not
// outlive this call while the items do.
void TNetConfigForm::FillExistMenu(QMenu *Menu, bool Devices,
                                   const std::function<void(int)> &OnClick)
{
    Menu->clear();
    const int count = Devices ? Model->DeviceCount() : Model->InterfaceCount();
    for (int i = 0; i < count; ++i) {
        QAction *item =
            Menu->addAction(Devices ? Model->Device(i)->Name() : Model->Interface(i)->Name());
        item->setData(i);
        connect(item, &QAction::triggered, this,
                [this, OnClick, i] { Guarded([&] { OnClick(i); }); });
    }
}

// The part the three popups have in common. It relies on the focus, so it runs each time a menu is
// about to open.
void TNetConfigForm::EnableCommonPopupItems()
{
    const bool selected = ElTree->ItemFocused() != nullptr;
    ActionDelete->setEnabled(selected);
    UpdateIdentificationActions();
}

void TNetConfigForm::pmAtInterfacePopup()
{
    FillExistMenu(pmAtIntExistDev, true, [this](int i) { pmAtIntExistDevClick(i); });
    EnableCommonPopupItems();
    pmAtIntAddDevice->menuAction()->setEnabled(FocusedIsInterface());
}

void TNetConfigForm::pmAtDevicePopup()
{
    // The handler for the site view is used here as well; it works for any view other than the one
    // by interfaces.
    FillExistMenu(pmAtDevExistInt, false, [this](int i) { pmAtSiteExistIntClick(i); });
    EnableCommonPopupItems();
    pmAtDevAddInterface->menuAction()->setEnabled(FocusedIsDevice());
    pmAtDevPriority->menuAction()->setEnabled(ElTree->ItemFocused() && Model->ViewType() != 0 &&
                                              FocusedIsInterface());
}

void TNetConfigForm::pmAtSitePopup()
{
    FillExistMenu(pmAtSiteExistInt, false, [this](int i) { pmAtSiteExistIntClick(i); });
    FillExistMenu(pmAtSiteExistDev, true, [this](int i) { SiteExistDeviceClick(i); });
    EnableCommonPopupItems();
    // A device row is accepted too, because SiteExistDeviceClick climbs from it to the site it is
    // listed under.
    pmAtSiteAddDevice->menuAction()->setEnabled(FocusedIsSite() || FocusedIsDevice());
    pmAtSiteAddInterface->menuAction()->setEnabled(FocusedIsDevice());
    pmAtSitePriority->menuAction()->setEnabled(ElTree->ItemFocused() && Model->ViewType() != 0 &&
                                               FocusedIsInterface());
}

void TNetConfigForm::ActionMainMenuBar1Popup(QMenu *Menu)
{
    if (!Menu || Menu->property("Tag").toInt() != 1)
        return;
    UpdateIdentificationActions();
}

void TNetConfigForm::UpdateIdentificationActions()
{
    ActionTestConnect->setEnabled(ElTree->ItemFocused() != nullptr);
    ActionAutoConfig->setEnabled(AutoConfigAllowed());
}

// The open edit is ended first, as accepting it can enable ActionBack and so make the question
// necessary. Without changes the window closes unasked. An exception from saving leaves through
// closeEvent, which then keeps the window open.
void TNetConfigForm::FormCloseQuery(QObject *, bool &CanClose)
{
    EndEdit();
    if (!CanClose || !ActionBack->isEnabled())
        return;
    switch (ShowMessageBox(QStringLiteral("Zapisać zmiany ustawień ?"), SSettingsCaption, 35)) {
    case IDCANCEL:
        CanClose = false;
        break;
    case IDYES:
        SaveToFileShown(*Model, QString());
        Saved = true;
        break;
    case IDNO:
        // The model belongs to the caller and outlives the window, so refused changes must be
        // taken out of it again.
        ReloadDefaultFile();
        break;
    default:
        break;
    }
}

void TNetConfigForm::FormClose(QObject *, TCloseAction &Action)
{
    // The form is freed by the one who ran it, once its modal loop is over.
    Action = caHide;
}

// The event is always passed on to the base class. With values 203 wide, a viewport of 603 gives
// the names 400; one of 350 would give 147, so they stay at 200.
bool TNetConfigForm::eventFilter(QObject *watched, QEvent *event)
{
    // A maximised or widened window widens the names, which are cut first; the values keep
    // the width they have.
    if (event->type() == QEvent::Resize && watched == ElTree->viewport())
        ElTree->Header()->SectionByIndex(0)->SetWidth(
            std::max(NameColumnWidth,
                     ElTree->viewport()->width() - ElTree->Header()->SectionByIndex(1)->Width()));
    return TqxSDIChildForm::eventFilter(watched, event);
}

// Handles exceptions itself instead of using Guarded, because it must know whether the query
// failed: a failure or an abort keeps the window open, so changes that could not be saved are not
// lost with it.
void TNetConfigForm::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    try {
        FormCloseQuery(this, canClose);
    } catch (const EAbort &) {
        canClose = false;
    } catch (const Exception &e) {
        ApplicationShowException(e);
        canClose = false;
    }
    if (!canClose) {
        event->ignore();
        return;
    }
    TqxSDIChildForm::closeEvent(event);
    // Emitted only for a close that went through; it is what ends the loop in ShowNetConfigForm.
    if (event->isAccepted())
        emit Closed();
}

// Runs the editor modally on a model that stays the caller's, and returns once the window is
// closed. The result tells whether the default file was saved at least once, by the save command
// or on closing.
bool ShowNetConfigForm(TContainerNet *Model)
{
    // Owned here for the application: freed on every path, once the loop is over.
    std::unique_ptr<TNetConfigForm> form(new TNetConfigForm(nullptr));
    form->Model = Model;
    // Set before the tree is built, so that a channel settling later finds the form ready to take
    // its rows over.
    Model->SetOnChannelSettled(
        [form = form.get()](TContainerInterface &Interface) { form->InterfaceSettled(Interface); });
    // Declared after the form and therefore run before the form is destroyed, also when something
    // raises. The callback holds a plain pointer to the form, which the model must not call
    // afterwards.
    const auto settledGoes = qScopeGuard([Model] { Model->SetOnChannelSettled(nullptr); });
    form->UpdateViewActions();
    form->SetCaption(QStringLiteral("%1; Ustawienia komunikacji").arg(ApplicationTitle()));
    form->RebuildTree(nullptr, nullptr);
    form->Saved = false;
    form->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // Connected before the form is shown, so that a close cannot slip by unnoticed.
    QObject::connect(form.get(), &TNetConfigForm::Closed, &loop, &QEventLoop::quit);
    form->show();
    // If the form is already closed or was never shown, no Closed signal would come any more and
    // the loop would not end.
    if (form->isVisible())
        loop.exec(QEventLoop::DialogExec);
    return form->Saved;
}

// For callers that don't need to know whether anything was saved.
void RunNetConfigEditor(TContainerNet &Net)
{
    ShowNetConfigForm(&Net);
}
