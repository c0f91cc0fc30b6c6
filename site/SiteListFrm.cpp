/*
 * Shows a network configuration as a tree by interfaces, devices or sites and runs the functions
 * behind its rows. Attach supplies the configuration and loads the stored look; FillTree builds
 * rows that carry a bare item pointer and a packed tag, which ItemPicture, RunnableAt and
 * ExecuteItem read back. The tree must therefore be emptied with ReleaseItems before the items go.
 * Dialogs and background waits let other events run, so long handlers keep a QPointer to the
 * window and ask StillShows before going on. Closing stores the off-line flags, closes the devices
 * and calls OnShutdown; the destructor stores the look.
 */
#include "SiteListFrm.h"

#include "ChannelKeeper.h"
#include "CommonNetUnit.h"
#include "ContainerNetForms.h"
#include "ForceWindow.h"
#include "Pennac_TLB.h"
#include "Portiva_TLB.h"
#include "Quillet_TLB.h"
#include "SiteListPictures.h"
#include "VORNTimeUnit.h"
#include "com/ComClient.h"
#include "com/ComObj.h"
#include "desktop/ApplicationWindow.h"
#include "desktop/ProgramStart.h"
#include "printing/FontDialog.h"
#include "printing/qxCustomizeToolBar.h"
#include "qxQuilletLib.h"
#include "vcl/AppException.h"
#include "vcl/CommaText.h"
#include "vcl/NumberText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <iostream>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// These three are tags in the layout of MakeTag with only the image byte filled: 0, 2 and 15.
// Their kind byte is 0, so IsExecutable is false for them and a click on such a row runs nothing.
constexpr qint32 SiteTag = 0x00000000;
constexpr qint32 InterfaceTag = 0x00020000;
constexpr qint32 DeviceTag = 0x000F0000;
// Values of the tag byte. They choose the picture in ItemPicture and the extra work in
// ExecuteItem; a device function with another value is still run, but has no special picture.
constexpr int TagOffline = 1;
constexpr int TagModem = 2;
constexpr int TagTime = 3;
// Read back as a signed byte this is -1, which is how ItemPicture tells it from a real picture
// index.
constexpr int ImageNone = 0xFF;
constexpr int ModemInterface = 1;
// Functions and options nest at most this deep; the parents' stack holds one level more.
constexpr int DeepestLevel = 8;
// In milliseconds.
constexpr int RepaintInterval = 2000;
constexpr int BannerHeight = 36;
// The relays' clock object.
constexpr int ClockIdent = 4;
// How many bytes of TDeviceTime SendTime copies and announces to the channel.
constexpr int DeviceTimeSize = 6;
const QString SenderClass = QStringLiteral("TSiteListForm");
constexpr int DefaultWidth = 290;
// A TColor holds red in its lowest byte, so this is red F0, green FB, blue FF.
constexpr TColor DefaultTreeColor = 0xFFFBF0;
constexpr int BoxYesNoQuestion = 36; // MB_YESNO | MB_ICONQUESTION
constexpr int BoxWarning = 48;       // MB_OK | MB_ICONEXCLAMATION
constexpr int BoxError = 16;         // MB_OK | MB_ICONHAND
constexpr int AnswerYes = 6;
const QString LayoutFilter = QStringLiteral("Wpisy rejestru (*.reg)");
// Without a dot, as QFileDialog puts the dot in itself.
const QString LayoutSuffix = QStringLiteral("reg");

// One clock shared by the whole program. Being a local static, it is made at its first use, so it
// can be set before any window exists.
TSiteListClock &Clock()
{
    static TSiteListClock clock;
    return clock;
}

TDateTime CurrentTime()
{
    return Clock() ? Clock()() : TDateTime::Now();
}

// The clock's time to every device on Channel's line.
void SendTime(IDCOMCustomModbus &Channel);

// AddItem stores the pointer as a TContainerItem, so it is read back as that very type; callers
// then find the kind of item with dynamic_cast. Rows that are only text have null here.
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
        // The application's handler takes an Exception, so the text of a standard exception is
        // wrapped in one, read as UTF-8.
        ApplicationHandleException(SenderClass, Exception(QString::fromUtf8(error.what())));
    }
}

} // namespace

// An empty function brings back the system time, because CurrentTime calls the clock only when one
// is set.
void SetSiteListClock(TSiteListClock Value)
{
    Clock() = std::move(Value);
}

// The order of the steps counts. The pictures come first, since actions and toolbar take icons and
// sizes from them; the tree and the actions must exist before toolbar and menus are built;
// ResetLayout comes last because it changes the tree and goes through the toolbar's buttons. There
// is no configuration yet, so the tree stays empty until Attach and FillTree.
TSiteListForm::TSiteListForm(QWidget *Parent) : TqxBaseForm(Parent)
{
    setObjectName(QStringLiteral("SiteListForm"));
    SetCaption(tr("Orvix; Lista urządzeń"));
    resize(290, 600);

    // The pictures are added in index order, so that an sp constant is also the position in the
    // image list. A gap or another order would give rows and buttons each other's pictures.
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
    // The height does not follow the font by itself. The event filter installed below sets it
    // again whenever the tree's font changes.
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
    // The picture follows the window's width and never holds it wider.
    Banner->setMinimumWidth(1);
    Banner->setPixmap(SiteListBanner(290, BannerHeight));
    layout->addWidget(Banner);
    setCentralWidget(client);

    // Makes the checkable commands only. The lambda of the same name in BuildActions makes the
    // plain ones.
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
    // The group keeps exactly one of the three views checked once one has been chosen.
    // ActionAutoExpand stays outside it, as it is switched on and off independently of the view.
    FViewActions = new QActionGroup(this);
    FViewActions->setExclusive(true);
    FViewActions->addAction(ActionAtInterface);
    FViewActions->addAction(ActionAtDevice);
    FViewActions->addAction(ActionAtSite);
    // BuildToolBar needs the actions made by BuildActions, and BuildMenus hangs its menu on the
    // button that BuildToolBar stores in ListWindowButton.
    BuildActions();
    BuildToolBar();
    BuildMenus();

    // The dialogs are replaceable function members, and their callers test them for being empty.
    // This one answers false and leaves the colour alone when the user cancels, which Qt reports
    // as an invalid colour.
    ColorDialog = [this](TColor &Color) {
        const QColor chosen = QColorDialog::getColor(ColorToQColor(Color), this);
        if (!chosen.isValid())
            return false;
        Color = QColorToColor(chosen);
        return true;
    };
    FontDialog = [this](TFont &Font) { return RunFontDialog(Font, this); };
    // The title is the command's caption without its dots; text() returns a copy, so the command
    // itself keeps them. An empty result means the user cancelled.
    SaveDialog = [this](const QString &FileName, const QString &Folder) {
        QFileDialog dialog(this, ActionExportDeviceSettings->text().remove(QStringLiteral("...")),
                           Folder, LayoutFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(LayoutSuffix);
        if (!FileName.isEmpty())
            dialog.selectFile(FileName);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    OpenDialog = [this](const QString &FileName, const QString &Folder) {
        QFileDialog dialog(this, ActionImportDeviceSettings->text().remove(QStringLiteral("...")),
                           Folder, LayoutFilter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(LayoutSuffix);
        if (!FileName.isEmpty())
            dialog.selectFile(FileName);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    // Modem pictures follow the lines' state.
    Timer1 = new QTimer(this);
    Timer1->setInterval(RepaintInterval);
    // Channel rows, and so the modem pictures, stand only in the view by interfaces (type 0). The
    // repaint is enough to refresh them, because ItemPicture asks the channel's state each time a
    // row is painted.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (Net && Net->ViewType() == 0)
            ElTree1->viewport()->update();
    });
    Timer1->start();

    ExpandItemName.clear();
    // Gives the window a complete look before any configuration is attached; LoadSettings later
    // puts the stored values over it.
    ResetLayout();
    // The list stands for the program (its minimise takes every window along).
    SetMainWindow(this);
}

// Saving belongs in the body of the destructor, while the tree and the toolbar still exist. Net
// must be null or still alive at this point, as the view type and the registry key are read from
// it.
TSiteListForm::~TSiteListForm()
{
    FormDestroy(this);
}

// ---------------------------------------------------------------------------------------------
// Tags

qint32 TSiteListForm::MakeTag(int Kind, int Image, int Tag, int Index)
{
    // Four bytes from the top: kind, image, tag, index. MakeTag(1, 0xFF, 2, 5) gives 0x01FF0205.
    // Each part is cut to eight bits, so an index keeps its value only from 0 to 255. The work is
    // done unsigned so that a kind of 0x80 or more can be shifted into the top bit.
    return qint32((quint32(Kind & 0xFF) << 24) | (quint32(Image & 0xFF) << 16) |
                  (quint32(Tag & 0xFF) << 8) | quint32(Index & 0xFF));
}

void TSiteListForm::SplitTag(qint32 Value, int &Kind, int &Image, int &Tag, int &Index)
{
    // Unsigned, so that shifting down does not drag the sign along: a kind of 0x80 comes back as
    // 128 and not as a negative number.
    const quint32 value = quint32(Value);
    Kind = int(value >> 24);
    Image = int((value >> 16) & 0xFF);
    Tag = int((value >> 8) & 0xFF);
    Index = int(value & 0xFF);
}

bool TSiteListForm::IsExecutable(qint32 Value)
{
    // The shift binds tighter than the mask, so this tests the lowest bit of the kind byte.
    // 0x01FF0205 can be run, DeviceTag 0x000F0000 cannot; a kind of 3 would also run, a kind of 2
    // would not.
    return (quint32(Value) >> 24 & 1) != 0;
}

// ---------------------------------------------------------------------------------------------
// The window as the configuration drives it

void TSiteListForm::Attach(TContainerNet &Value)
{
    // The window only refers to the configuration and does not own it. LoadSettings may write the
    // stored view type and automatic expansion into it, so the tree should be filled after this
    // call; Attach itself does not fill it.
    Net = &Value;
    LoadSettings();
}

void TSiteListForm::ShowList()
{
    // A list that was closed and is shown again is no longer ending. Left set, the flag would make
    // StillShows answer false and cut short whatever runs a dialog.
    FEnding = false;
    show();
    raise();
    // Paints at once instead of at the next turn of the event loop, so the list is visible even
    // while the caller goes on working.
    repaint();
}

QRect TSiteListForm::FrameBounds() const
{
    return frameGeometry();
}

bool TSiteListForm::CloseList()
{
    close();
    // True while the configuration editor is open. In that state FormClose hides the window but
    // leaves the devices open and does not call OnShutdown.
    return ConfigRunning;
}

void TSiteListForm::OfflineChanged(TContainerDevice &)
{
    // The change is only noted and repainted here. The flags are written later by
    // StorePendingOfflineFlags: before the editor opens, when the window closes and when it is
    // destroyed.
    FOfflineChanged = true;
    ElTree1->viewport()->update();
}

void TSiteListForm::StorePendingOfflineFlags()
{
    if (!FOfflineChanged)
        return;
    WriteOfflineFlags();
    // Cleared after the writing, so that a write that raises leaves the change pending and the
    // next call tries again.
    FOfflineChanged = false;
}

void TSiteListForm::WriteOfflineFlags()
{
    if (Net)
        Net->StoreOfflineFlags();
}

void TSiteListForm::UpdateActions()
{
    if (!Net)
        return;
    // setChecked does not emit triggered, which is what the commands are connected to, so bringing
    // the marks in line does not start SetView or SetAutoExpand again.
    ActionAtInterface->setChecked(Net->ViewType() == 0);
    ActionAtDevice->setChecked(Net->ViewType() == 1);
    ActionAtSite->setChecked(Net->ViewType() == 2);
    ActionAutoExpand->setChecked(Net->AutoExpand());
    ElTree1->AutoExpand = Net->AutoExpand();
}

void TSiteListForm::RememberExpanded()
{
    // One name is kept, that of the first open top-level row with an item behind it; further open
    // branches are forgotten. With no open branch the name stays empty. The text is stored rather
    // than the pointer, because the rows and items may be replaced before ExpandByName looks for
    // it.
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
// Commands, toolbar and menus

void TSiteListForm::BuildActions()
{
    // A negative picture number means a command without an icon. Without a hint the caption serves
    // as the tooltip, and the status tip stays empty.
    const auto action = [this](const char *Name, const QString &Caption, const QString &Hint,
                               int Picture) {
        auto *result = new QAction(Caption, this);
        if (Picture >= 0)
            result->setIcon(QIcon(ImageList1.Image(Picture)));
        result->setObjectName(QString::fromLatin1(Name));
        result->setToolTip(Hint.isEmpty() ? Caption : Hint);
        result->setStatusTip(Hint);
        return result;
    };
    const QString noHint;
    ActionConfig = action("ActionConfig", tr("Konfiguracja sieci"),
                          tr("Menedżer konfiguracji sieci urządzeń VORN"), spConfig);
    ActionClose = action("ActionClose", tr("Zakończ"), tr("Zakończ aplikację"), spClose);
    ActionCloseAllWindow = action("ActionCloseAllWindow", tr("Zamknij wszystkie okna"), noHint, -1);
    actOption = action("actOption", tr("Opcje..."), tr("Opcje..."), spOptions);
    actTresko =
        action("actTresko", tr("Rejestracje zakłóceń"), tr("Rejestracje zakłóceń"), spRecordings);
    actQUEN = action("actQUEN", tr("Dziennik zdarzeń"), tr("Przeglądarka zdarzeń"), spEventLog);
    actAbout = action("actAbout", tr("Informacje..."), tr("Informacje..."), spAbout);
    ActionListWindow =
        action("ActionListWindow", tr("Układ okien"), tr("Lista aktywnych okien"), spWindows);
    ActionExportDeviceSettings =
        action("ActionExportDeviceSettings", tr("Zapisz układ okien jako..."), noHint, -1);
    ActionImportDeviceSettings =
        action("ActionImportDeviceSettings", tr("Pobierz układ okien z pliku..."), noHint, -1);
    ActionResetDeviceSettings =
        action("ActionResetDeviceSettings", tr("Przywróć domyślny układ okien"), noHint, -1);
    ActionBackgroundColor = action("ActionBackgroundColor", tr("Ustaw kolor tła..."), noHint, -1);
    ActionFont = action("ActionFont", tr("Wybierz czcionkę..."), noHint, -1);
    ActionResetSiteList = action("ActionResetSiteList", tr("Ustawienia domyślne"), noHint, -1);

    // Each command passes what it raises to the application's error handler.
    const auto run = [this](QAction *Action, auto Body) {
        connect(Action, &QAction::triggered, this, [Body] { Guarded(Body); });
    };
    run(ActionAtInterface, [this] { SetView(0); });
    run(ActionAtDevice, [this] { SetView(1); });
    run(ActionAtSite, [this] { SetView(2); });
    connect(ActionAutoExpand, &QAction::triggered, this,
            [this](bool Checked) { SetAutoExpand(Checked); });
    run(ActionConfig, [this] { ShowConfig(); });
    run(ActionClose, [this] {
        RememberExpanded();
        close();
    });
    run(ActionCloseAllWindow, [this] {
        if (Net)
            Net->CloseDeviceWindows();
        // With no window active, the next ListWindow starts again from the first one.
        ActiveWindowTag = 0;
    });
    run(actOption,
        [] { CoOptionIntf::Create()->Execute(ApplicationWindow(), ApplicationTitle()); });
    run(actAbout, [] { CoAboutIntf::Create()->Execute(ApplicationWindow()); });
    run(actTresko, [this] { ShowRecordings(); });
    run(actQUEN, [this] { ShowEventLog(); });
    run(ActionListWindow, [this] { ListWindow(); });
    run(ActionExportDeviceSettings, [this] { ExportDeviceSettings(); });
    run(ActionImportDeviceSettings, [this] { ImportDeviceSettings(); });
    run(ActionResetDeviceSettings, [this] { ResetDeviceSettings(); });
    run(ActionBackgroundColor, [this] { ChooseBackgroundColor(); });
    run(ActionFont, [this] { ChooseFont(); });
    run(ActionResetSiteList, [this] { ResetSiteList(); });
}

// Returns the toolbar's own action, not Command. With a null Command the button is described by
// Name and Picture instead, and the caller connects its click.
QAction *TSiteListForm::AddButton(QAction *Command, const char *Name, int Picture)
{
    // A button of its own for each command: the customisation hides the toolbar's action of
    // the button, and the command stays visible and enabled in the menus.
    auto *button = new QToolButton(ToolBar1);
    QAction *result;
    if (Command) {
        button->setDefaultAction(Command);
        result = ToolBar1->addWidget(button);
        // ResetLayout finds buttons by these names, for example "tbactOption", so renaming a
        // command here means changing the names there as well.
        result->setObjectName(QStringLiteral("tb") + Command->objectName());
        result->setText(Command->text());
        result->setIcon(Command->icon());
    } else {
        button->setIcon(QIcon(ImageList1.Image(Picture)));
        result = ToolBar1->addWidget(button);
        result->setObjectName(QString::fromLatin1(Name));
        result->setIcon(button->icon());
    }
    button->setObjectName(result->objectName() + QStringLiteral("Button"));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return result;
}

void TSiteListForm::BuildToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(ImageList1.Width(), ImageList1.Height()));
    ToolBar1->setStyleSheet(QStringLiteral(
        "QToolBar#ToolBar1 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 palette(light), stop:1 palette(button)); border-top: 1px solid palette(mid);"
        " border-bottom: 1px solid palette(mid); padding-left: 4px; }"));
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    AddButton(ActionClose);
    ToolBar1->addSeparator();
    AddButton(actTresko);
    AddButton(actQUEN);
    ToolBar1->addSeparator();
    AddButton(ActionConfig);
    ToolBar1->addSeparator();
    AddButton(ActionAtInterface);
    AddButton(ActionAtDevice);
    AddButton(ActionAtSite);
    AddButton(ActionAutoExpand);
    QAction *listWindow = AddButton(ActionListWindow);
    ListWindowButton = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(listWindow));
    // The button has two parts: a click on its face runs ActionListWindow, and the arrow opens the
    // menu that BuildMenus attaches.
    ListWindowButton->setPopupMode(QToolButton::MenuButtonPopup);
    ToolBar1->addSeparator();
    AddButton(actOption);
    AddButton(actAbout);
    FCustomizeButton = AddButton(nullptr, "tbCustomize", spCustomize);
    FCustomizeButton->setText(tr("Przyciski paska narzędzi"));
    auto *customize = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(FCustomizeButton));
    customize->setToolTip(FCustomizeButton->text());
    connect(customize, &QToolButton::clicked, this, [this] {
        const QPoint at = QCursor::pos();
        ToolBarCustomizer()->Popup(FCustomizeButton, at.x(), at.y());
    });
    // At the list's default width every button of the default set, and "Opcje..." beside
    // them, is in sight: the style's buttons are narrowed by its margin of 2 px a side, which
    // still frames a picture with room around it.
    for (QAction *action : ToolBar1->actions())
        if (auto *button = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(action))) {
            // The style sheet must have been applied before the size is asked for, or the width
            // would be measured without it. A hint of 30 pixels then gives a button 26 wide.
            button->ensurePolished();
            button->setFixedWidth(std::max(1, button->sizeHint().width() - 4));
        }
    ToolBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ToolBar1, &QWidget::customContextMenuRequested, this, [this](const QPoint &Pos) {
        const QPoint at = ToolBar1->mapToGlobal(Pos);
        ToolBarCustomizer()->Popup(nullptr, at.x(), at.y());
    });
}

void TSiteListForm::BuildMenus()
{
    // The menus hold the same action objects as the toolbar's buttons, so checked and enabled
    // states agree everywhere without further work.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(actAbout);
    PopupMenu1->addAction(actTresko);
    PopupMenu1->addAction(actQUEN);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ActionConfig);
    PopupMenu1->addSeparator();
    QMenu *layouts = PopupMenu1->addMenu(tr("Układ okien"));
    layouts->setObjectName(QStringLiteral("LayoutMenu"));
    layouts->addAction(ActionImportDeviceSettings);
    layouts->addAction(ActionExportDeviceSettings);
    layouts->addSeparator();
    layouts->addAction(ActionResetDeviceSettings);
    layouts->addSeparator();
    layouts->addAction(ActionCloseAllWindow);
    QMenu *look = PopupMenu1->addMenu(tr("Wygląd listy"));
    look->setObjectName(QStringLiteral("LookMenu"));
    look->addAction(ActionAtInterface);
    look->addAction(ActionAtDevice);
    look->addAction(ActionAtSite);
    look->addSeparator();
    look->addAction(ActionAutoExpand);
    look->addSeparator();
    look->addAction(ActionFont);
    look->addAction(ActionBackgroundColor);
    look->addSeparator();
    look->addAction(ActionResetSiteList);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(actOption);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ActionClose);
    ElTree1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ElTree1, &QWidget::customContextMenuRequested, this, [this](const QPoint &Pos) {
        PopupMenu1->popup(ElTree1->viewport()->mapToGlobal(Pos));
    });

    WindowMenu = new QMenu(this);
    WindowMenu->setObjectName(QStringLiteral("WindowMenu"));
    WindowMenu->addAction(ActionImportDeviceSettings);
    WindowMenu->addAction(ActionExportDeviceSettings);
    WindowMenu->addAction(ActionResetDeviceSettings);
    WindowMenu->addSeparator();
    WindowMenu->addAction(ActionCloseAllWindow);
    // Marks the last fixed entry. BuildWindowMenu removes whatever stands behind it, so a new
    // fixed entry has to be added in front of it.
    FWindowMenuEnd = ActionCloseAllWindow;
    // The list of windows is made anew each time the menu opens, as device windows come and go
    // between two openings.
    connect(WindowMenu, &QMenu::aboutToShow, this,
            [this] { Guarded([this] { BuildWindowMenu(); }); });
    ListWindowButton->setMenu(WindowMenu);
}

TqxCustomizeToolBar *TSiteListForm::ToolBarCustomizer()
{
    // Made at the first use and then kept. The registry key is set again on each call, because it
    // depends on the attached configuration: before Attach it lies under the program's general
    // key.
    if (!FToolBarCustomizer)
        FToolBarCustomizer = new TqxCustomizeToolBar(
            this, ToolBar1, QSize(ImageList1.Width(), ImageList1.Height()), false);
    FToolBarCustomizer->SetRegistryKey(SettingsKey() + QStringLiteral("\\") +
                                       ToolBar1->objectName());
    return FToolBarCustomizer;
}

// The open branch is remembered before anything changes, since FillTree with a null device does
// not do it. The view type is stored at once, while the rest of the look waits for SaveSettings.
void TSiteListForm::SetView(int ViewType)
{
    if (!Net)
        return;
    RememberExpanded();
    Net->SetViewType(ViewType);
    RegWriteInteger(SettingsKey(), QStringLiteral("SiteListViewType"), ViewType);
    UpdateActions();
    FillTree(nullptr);
}

void TSiteListForm::SetAutoExpand(bool Value)
{
    if (Net)
        Net->SetAutoExpand(Value);
    ElTree1->AutoExpand = Value;
}

void TSiteListForm::ShowConfig()
{
    if (!Net)
        return;
    // The editor runs its own event loop, and the window may be destroyed before it returns. The
    // guard therefore clears ConfigRunning through the QPointer, and it does so on an exception
    // too; a flag left set would keep FormClose from ever ending the program.
    const QPointer<TSiteListForm> self(this);
    ConfigRunning = true;
    const auto clear = qScopeGuard([self] {
        if (self)
            self->ConfigRunning = false;
    });
    // An error here ends the command before the editor opens, unlike a failure to store the look
    // below.
    StorePendingOfflineFlags();
    RememberExpanded();
    // The editor opens even when the look could not be stored: the user learns why first.
    Guarded([this] { SaveSettings(); });
    ::ShowConfig(*Net);
}

void TSiteListForm::ChooseBackgroundColor()
{
    // A copy: the tree keeps its colour unless the dialog confirms a new one.
    TColor color = ElTree1->BkColor;
    if (ColorDialog && ColorDialog(color))
        SetTreeColor(color);
}

void TSiteListForm::ChooseFont()
{
    TFont font = TreeFont();
    if (FontDialog && FontDialog(font))
        SetTreeFont(font);
}

void TSiteListForm::ResetSiteList()
{
    if (ShowMessageBox(tr("Przywrócić domyślne ustawienia listy ?"), windowTitle(),
                       BoxYesNoQuestion) == AnswerYes)
        ResetLayout();
}

// ---------------------------------------------------------------------------------------------
// The look of the list

QString TSiteListForm::SettingsKey() const
{
    // The settings lie under the attached configuration's own key, and under the general one as
    // long as there is none. The result can change with Attach, so it is asked for anew and not
    // kept.
    return (Net ? Net->RegistrySoftKey() : OrvixRegistryKey) + QStringLiteral("\\SiteList");
}

QString TSiteListForm::DeviceSettingsKey() const
{
    return (Net ? Net->RegistrySoftKey() : OrvixRegistryKey) + QStringLiteral("\\DeviceSettings");
}

void TSiteListForm::SetBounds(const QRect &Bounds)
{
    SetWindowBounds(this, Bounds);
}

// A strip of full height at the right edge of the primary screen's work area. With an area of 1920
// by 1040 and a width of 290 it starts at x 1630 and is 1040 high.
QRect TSiteListForm::DefaultBounds(int Width) const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    return QRect(area.width() - Width, 0, Width, area.height());
}

// A QFont has no colour, so the text colour is added from the tree's own field. SetTreeFont takes
// the result apart in the same way.
TFont TSiteListForm::TreeFont() const
{
    TFont font;
    font.SetFont(ElTree1->font());
    font.SetColor(ElTree1->TextColor);
    return font;
}

void TSiteListForm::SetTreeFont(const TFont &Font)
{
    QFont font = Font.Font();
    // A size of 0 or less is no point size for Qt; the font then keeps the one it already has.
    font.setPointSize(Font.Size() > 0 ? Font.Size() : font.pointSize());
    // A font of its own: the tree no longer follows the window's.
    ElTree1->setFont(font);
    // Set by hand, because setFont clears the attribute for a font in which nothing was set
    // explicitly. TreeParentFont reads it to tell whether the tree has a font of its own.
    ElTree1->setAttribute(Qt::WA_SetFont, true);
    ElTree1->TextColor = Font.Color();
    QPalette palette = ElTree1->palette();
    palette.setColor(QPalette::Text, ColorToQColor(Font.Color()));
    ElTree1->setPalette(palette);
    ElTree1->viewport()->update();
}

void TSiteListForm::SetTreeColor(TColor Color)
{
    // The colour is kept twice: BkColor is what SaveSettings and the colour dialog read, and the
    // palette is what Qt paints the background with. Changing one alone would let the stored and
    // the visible colour drift apart.
    ElTree1->BkColor = Color;
    QPalette palette = ElTree1->palette();
    palette.setColor(QPalette::Base, ColorToQColor(Color));
    ElTree1->setPalette(palette);
    ElTree1->viewport()->update();
}

bool TSiteListForm::TreeParentFont() const
{
    return !ElTree1->testAttribute(Qt::WA_SetFont);
}

void TSiteListForm::SetTreeParentFont(bool Value)
{
    if (!Value) {
        // Only marks the tree as having a font of its own; the font in use stays. LoadSettings
        // relies on the mark to decide whether a stored font is to be read.
        ElTree1->setAttribute(Qt::WA_SetFont, true);
        return;
    }
    // The window's font, and its colour.
    ElTree1->setFont(QFont());
    // The attribute goes off so that TreeParentFont answers true again and the tree follows the
    // window.
    ElTree1->setAttribute(Qt::WA_SetFont, false);
    ElTree1->TextColor = clWindowText;
    QPalette palette = ElTree1->palette();
    palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    ElTree1->setPalette(palette);
}

void TSiteListForm::FitToMonitor(int &Left, int &Top, int &Width, int &Height) const
{
    const QRect fitted = FitToWorkArea(QRect(Left, Top, Width, Height), QSize(),
                                       DefaultBounds(frameGeometry().width()));
    Left = fitted.left();
    Top = fitted.top();
    Width = fitted.width();
    Height = fitted.height();
}

void TSiteListForm::LoadSettings()
{
    const QRect defaults = DefaultBounds(frameGeometry().width());
    // The default place is taken first, so a missing key or a failure before the bounds are read
    // still leaves the window in a sensible position.
    SetBounds(defaults);
    // The look is a convenience: a damaged store ends the reading, and what was read stays.
    try {
        TRegistry registry(KEY_READ);
        registry.RootKey = HKEY_CURRENT_USER;
        const QString key = SettingsKey();
        if (registry.KeyExists(key) && registry.OpenKeyReadOnly(key)) {
            // A value that is not stored falls back on its own default, so an incomplete key still
            // gives a full rectangle.
            const auto integer = [&](const QString &Name, int Default) {
                return registry.ValueExists(Name) ? registry.ReadInteger(Name) : Default;
            };
            int top = integer(QStringLiteral("SiteListTop"), 0);
            int left = integer(QStringLiteral("SiteListLeft"), defaults.left());
            int width = integer(QStringLiteral("SiteListWidth"), defaults.width());
            int height = integer(QStringLiteral("SiteListHeight"), defaults.height());
            FitToMonitor(left, top, width, height);
            SetBounds(QRect(left, top, width, height));
            // View type and automatic expansion belong to the configuration. They are put there
            // first, and UpdateActions below carries them on to the commands and the tree.
            if (Net && registry.ValueExists(QStringLiteral("SiteListViewType")))
                Net->SetViewType(registry.ReadInteger(QStringLiteral("SiteListViewType")));
            if (Net && registry.ValueExists(QStringLiteral("SiteListAutoExpand")))
                Net->SetAutoExpand(registry.ReadBool(QStringLiteral("SiteListAutoExpand")));
            if (registry.ValueExists(QStringLiteral("SiteListExpandItemName")))
                ExpandItemName = registry.ReadString(QStringLiteral("SiteListExpandItemName"));
            if (registry.ValueExists(QStringLiteral("SiteListColor")))
                SetTreeColor(registry.ReadInteger(QStringLiteral("SiteListColor")));
            if (registry.ValueExists(QStringLiteral("SiteListParentFont")))
                SetTreeParentFont(registry.ReadBool(QStringLiteral("SiteListParentFont")));
            // Asked after SiteListParentFont was applied: only a tree with a font of its own has
            // one worth reading.
            if (!TreeParentFont()) {
                TFont font = TreeFont();
                // Values set before a failure stay on the font, as far as it was read.
                const auto apply = qScopeGuard([&] { SetTreeFont(font); });
                RegReadFont(registry, QStringLiteral("SiteListFont"), font);
            }
        }
    } catch (const std::exception &) {
    }
    // Reached after a failed reading too, so the commands match whatever values were taken over.
    UpdateActions();
    ToolBarCustomizer()->LoadSettings();
}

// Raises when the key cannot be opened, and the callers treat that differently: ShowConfig lets
// the error handler tell the user, FormDestroy only writes it to the error output. ExpandItemName
// is stored as it stands, so RememberExpanded has to run before. Without a configuration nothing
// is stored.
void TSiteListForm::SaveSettings()
{
    if (!Net)
        return;
    TRegistry registry(KEY_ALL_ACCESS);
    registry.RootKey = HKEY_CURRENT_USER;
    const QString key = SettingsKey();
    if (!registry.OpenKey(key, true))
        throw ERegistryException(tr("Nie można otworzyć klucza %1").arg(key));
    const QRect bounds = frameGeometry();
    registry.WriteInteger(QStringLiteral("SiteListTop"), bounds.top());
    registry.WriteInteger(QStringLiteral("SiteListLeft"), bounds.left());
    registry.WriteInteger(QStringLiteral("SiteListWidth"), bounds.width());
    registry.WriteInteger(QStringLiteral("SiteListHeight"), bounds.height());
    registry.WriteInteger(QStringLiteral("SiteListViewType"), Net->ViewType());
    registry.WriteBool(QStringLiteral("SiteListAutoExpand"), Net->AutoExpand());
    registry.WriteString(QStringLiteral("SiteListExpandItemName"), ExpandItemName);
    registry.WriteInteger(QStringLiteral("SiteListColor"), ElTree1->BkColor);
    registry.WriteBool(QStringLiteral("SiteListParentFont"), TreeParentFont());
    RegWriteFont(registry, QStringLiteral("SiteListFont"), TreeFont());
    ToolBarCustomizer()->SaveSettings();
}

// Changes only what is on the screen: bounds, colours, font, opacity and buttons. The
// configuration's view type and automatic expansion stay, and nothing is written to the registry
// until the next SaveSettings.
void TSiteListForm::ResetLayout()
{
    SetBounds(DefaultBounds(DefaultWidth));
    SetTreeColor(DefaultTreeColor);
    SetTreeParentFont(true);
    setWindowOpacity(1.0);
    for (QAction *button : ToolBar1->actions())
        button->setVisible(true);
    // After every button was made visible, the two that are not in the default set are hidden
    // again. The names are those AddButton composes from "tb" and the command's object name.
    for (QAction *button : ToolBar1->actions()) {
        const QString name = button->objectName();
        if (name == QStringLiteral("tbactOption") || name == QStringLiteral("tbActionAutoExpand"))
            button->setVisible(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Device windows and their layouts

void TSiteListForm::BuildWindowMenu()
{
    // A copy of the list, so that removing entries from the menu does not disturb the loop.
    const QList<QAction *> entries = WindowMenu->actions();
    const qsizetype end = entries.indexOf(FWindowMenuEnd);
    for (qsizetype i = end + 1; i < entries.size(); ++i) {
        WindowMenu->removeAction(entries[i]);
        // Only entries the menu itself owns are deleted, and later rather than now, since one of
        // them may still be in the middle of its own triggered signal.
        if (entries[i]->parent() == WindowMenu)
            entries[i]->deleteLater();
    }
    if (!Net)
        return;
    QStringList windows;
    Net->GetWindowList(&windows);
    if (windows.isEmpty())
        return;
    WindowMenu->addSeparator();
    for (const QString &window : windows) {
        // Each line reads name=tag, split at the first equals sign: "Pole 3=17" becomes an entry
        // "Pole 3" with tag 17. A line without the sign, or with something other than a number
        // behind it, gets tag 0, which ActivateWindowEntry does not act on.
        const qsizetype equals = window.indexOf(u'=');
        int tag = 0;
        if (!TryStrToInt(equals < 0 ? QString() : window.mid(equals + 1), tag))
            tag = 0;
        QAction *entry = WindowMenu->addAction(equals < 0 ? window : window.left(equals));
        entry->setData(tag);
        entry->setCheckable(true);
        entry->setChecked(tag == ActiveWindowTag);
        connect(entry, &QAction::triggered, this,
                [this, entry] { Guarded([&] { ActivateWindowEntry(entry); }); });
    }
}

void TSiteListForm::ActivateWindowEntry(QAction *Entry)
{
    // Read before the window is activated, because the entry may be replaced meanwhile.
    // ActiveWindowTag is set afterwards, so an activation that raises leaves the old mark.
    const int tag = Entry->data().toInt();
    if (tag <= 0 || !Net)
        return;
    Net->ActivateWindow(tag);
    ActiveWindowTag = tag;
}

// Steps through the device windows, one per call. With tags 3, 7 and 9 and 7 marked it activates
// 9; with the last one marked, or none, it goes to the first entry that has a tag above 0. When
// there are no windows it opens the menu instead.
void TSiteListForm::ListWindow()
{
    BuildWindowMenu();
    const QList<QAction *> all = WindowMenu->actions();
    QList<QAction *> entries;
    for (qsizetype i = all.indexOf(FWindowMenuEnd) + 1; i < all.size(); ++i)
        if (!all[i]->isSeparator())
            entries << all[i];
    if (entries.isEmpty()) {
        // The customisation can hide the button; the menu then opens at the mouse pointer.
        const bool onBar = ListWindowButton->isVisible();
        WindowMenu->popup(onBar
                              ? ListWindowButton->mapToGlobal(ListWindowButton->rect().bottomLeft())
                              : QCursor::pos());
        return;
    }
    qsizetype marked = -1;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i]->isChecked()) {
            marked = i;
            break;
        }
    if (marked >= 0 && marked + 1 < entries.size()) {
        ActivateWindowEntry(entries[marked + 1]);
        return;
    }
    for (QAction *entry : entries)
        if (entry->data().toInt() > 0) {
            ActivateWindowEntry(entry);
            return;
        }
}

void TSiteListForm::ReopenDeviceWindows()
{
    if (!Net)
        return;
    TContainerNet *net = Net;
    const QPointer<TSiteListForm> self(this);
    // The identifiers are copied first, since running a function may change the configuration's
    // list of devices.
    QStringList guids;
    for (int i = 0; i < net->DeviceCount(); ++i)
        guids << net->Device(i)->GUID();
    const QString base = DeviceSettingsKey() + QStringLiteral("\\");
    for (const QString &guid : guids) {
        QString options;
        RegReadString(base + guid, QStringLiteral("ActiveOptions"), options);
        // The value lists function numbers, so "2,5" runs the functions with index 2 and 5. The
        // first entry that is not a number ends the list of this device, and the loop goes on with
        // the next device.
        for (const QString &entry : CommaTextToStrings(options)) {
            int number = 0;
            if (!TryStrToInt(entry, number))
                break;
            // Found anew for every entry: a function's run may rebuild the tree. Only items
            // that run are taken, or the device's own item would stand for function 0.
            TElTreeItem *found = nullptr;
            // A device linked to several interfaces has rows under each of them. The search stops
            // at the first match, so the function is run once.
            for (int i = 0; i < ElTree1->Count() && !found; ++i) {
                TElTreeItem *item = ElTree1->Item(i);
                auto *device = dynamic_cast<TContainerDevice *>(ItemData(item));
                // The low byte of the tag is the function's index, as AddDeviceItems packed it.
                // Rows of plain text have no item, for which dynamic_cast gives null.
                if (device && IsExecutable(item->Tag) && (item->Tag & 0xFF) == number &&
                    device->GUID().compare(guid, Qt::CaseInsensitive) == 0)
                    found = item;
            }
            if (found)
                Guarded([&] { ExecuteItem(found); });
            // The function may have closed the window or replaced the configuration; net and the
            // remaining rows must not be used then.
            if (!StillShows(self, net))
                return;
        }
    }
}

QString TSiteListForm::StartFolder(QString &Folder) const
{
    // The stored path is asked for only as long as Folder is empty. Folder is the caller's member,
    // so saving and opening each remember a folder of their own.
    if (Folder.isEmpty() && Net) {
        bool siteNames = false, deviceNames = false;
        GetPathSetting(Net->RegistrySoftKey(), QStringLiteral("AppDataPath"), siteNames,
                       deviceNames, Folder);
    }
    return Folder;
}

void TSiteListForm::ExportDeviceSettings()
{
    if (!Net)
        return;
    const QString file =
        SaveDialog ? SaveDialog(FExportFileName, StartFolder(FSaveFolder)) : QString();
    // Net is tested a second time because the dialog ran the event loop and the configuration may
    // have been taken away meanwhile.
    if (file.isEmpty() || !Net)
        return;
    // Also proposed by the next import, which uses the same member.
    FExportFileName = file;
    // The device objects store their windows' settings when asked for their windows.
    Net->GetWindowList(nullptr);
    try {
        RegExportKey(HKEY_CURRENT_USER, DeviceSettingsKey(), file);
    } catch (const Exception &error) {
        ShowMessageBox(tr("Operacja zakończona niepowodzeniem\nNie zapisano układu okien") +
                           QStringLiteral("\n") + error.Message,
                       windowTitle(), BoxWarning);
    }
}

void TSiteListForm::ImportDeviceSettings()
{
    if (!Net)
        return;
    const QString file =
        OpenDialog ? OpenDialog(FExportFileName, StartFolder(FOpenFolder)) : QString();
    if (file.isEmpty() || !Net)
        return;
    TContainerNet *net = Net;
    const QPointer<TSiteListForm> self(this);
    net->CloseDeviceWindows();
    // The closed windows go before the new settings come: a window that went later would
    // store its old layout over them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (!StillShows(self, net))
        return;
    // Only the device windows' settings may come from a file: one naming any other key
    // (another program's, the product's own folders) is refused whole.
    bool imported = true;
    try {
        RegImportFile(file, HKEY_CURRENT_USER, DeviceSettingsKey());
    } catch (const Exception &) {
        imported = false;
    }
    if (imported) {
        // The windows to open are those the imported ActiveOptions values name. After a refused
        // import the windows stay closed.
        ReopenDeviceWindows();
        return;
    }
    BringWindowToForeground(this);
    ShowMessageBox(tr("Operacja zakończona niepowodzeniem\nAnulowano polecenie importu ustawień"),
                   windowTitle(), BoxWarning);
}

void TSiteListForm::ResetDeviceSettings()
{
    if (ShowMessageBox(tr("Przywrócić domyślne ustawienia okien ?"), windowTitle(),
                       BoxYesNoQuestion) != AnswerYes)
        return;
    if (Net)
        Net->CloseDeviceWindows();
    TRegistry registry(KEY_ALL_ACCESS);
    registry.RootKey = HKEY_CURRENT_USER;
    // Only the device windows' settings are deleted. The look of the list lies under the separate
    // SiteList key and stays.
    const QString key = DeviceSettingsKey();
    if (registry.KeyExists(key))
        registry.DeleteKey(key);
}

// ---------------------------------------------------------------------------------------------
// Outside viewers

void TSiteListForm::ShowRecordings()
{
    // The viewer object is made at the first call and kept for the later ones.
    if (!RecordingViewer)
        RecordingViewer = CoOleTresko::Create();
    QString path;
    RegReadString(OrvixRegistryKey, QStringLiteral("LibraryPath"), path);
    int result = 0;
    // A viewer that cannot be started says why in the list's own box, as the event-log
    // viewer's failure does, rather than in the program's error box.
    try {
        RecordingViewer->ShowRecordings(0, path, 0, result);
    } catch (const EOleException &E) {
        ShowMessageBox(E.Message, windowTitle(), BoxError);
    }
}

void TSiteListForm::ShowEventLog()
{
    QString program;
    RegReadString(OrvixRegistryKey, QStringLiteral("LumenoProgram"), program);
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + QStringLiteral("/lumeno");
    // A command that does nothing at all leaves the user guessing: a viewer that cannot be
    // started is named, with the reason.
    QString reason;
    if (!StartProgram(program, QStringList(), reason))
        ShowMessageBox(
            tr("Nie można uruchomić przeglądarki zdarzeń\n%1\n\nPowód: %2.").arg(program, reason),
            windowTitle(), BoxError);
}

// ---------------------------------------------------------------------------------------------
// Filling

bool TSiteListForm::ReleaseItems()
{
    // The rows point at the items; the branch the user opened is opened again on the new ones.
    if (ElTree1->Count() > 0)
        RememberExpanded();
    // RememberExpanded had to come first, as it reads the rows. It is skipped for an empty tree,
    // where it would wipe the name kept from an earlier release before the refill could use it.
    ElTree1->clear();
    return isVisible();
}

// Device names a device whose branch is to be open after the filling; FillBySites takes none. When
// it is given, the open branch is remembered here; a caller that passes null has to have done so
// itself, as SetView and ReleaseItems do.
void TSiteListForm::FillTree(TContainerDevice *Device)
{
    if (!Net)
        return;
    if (Device)
        RememberExpanded();
    UpdateActions();
    ElTree1->BeginUpdate();
    // Pairs BeginUpdate with EndUpdate even when a device library raises during the filling;
    // otherwise the tree would stay frozen.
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
    // Used for interface and site rows, not in the view by devices. The comparison ignores case,
    // and if several rows share the name, each is opened and the last one has the focus.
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
        // The interface's own rows come before its devices; InterfaceChanged restores this same
        // order.
        AddInterfaceRows(item, interface);
        // The configuration is asked link by link until it answers null, and a device with two
        // links to this interface would come twice. The vector keeps it to one row.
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
        // Kind 1 makes the row runnable, and its data is the site itself, so ExecuteItem reaches
        // its branch for sites and sends the time to the site's interfaces.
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
    // A missing library costs only the function rows: the description above stays, and the filling
    // goes on with the next device.
    if (!object) {
        AddItem(Item, tr("Biblioteka urządzenia niedostępna"), nullptr, 0);
        return;
    }
    // parents[n] is the row under which an option of level n is hung. Levels 0, 1, 1, 0 put the
    // first row under Item, the next two under the first row, and the last under Item again. A row
    // of level 8 writes parents[9], hence the size of 10.
    TElTreeItem *parents[DeepestLevel + 2] = {Item};
    const int count = object->OptionCount();
    for (int i = 0; i < count; ++i) {
        QString text;
        int powers = 0, level = 0, tag = 0, mode = 0;
        object->OptionProperty(i, text, powers, level, tag, mode);
        // The level comes from the device library; one outside the stack is taken as the
        // nearer end.
        level = std::clamp(level, 0, DeepestLevel);
        // The option's number i goes into the index byte and is later handed to OptionExecute. The
        // library's mode becomes the kind byte, so its lowest bit decides whether a click runs the
        // row.
        TElTreeItem *item = AddItem(parents[level], text, Device, MakeTag(mode, ImageNone, tag, i));
        parents[level + 1] = item;
    }
}

void TSiteListForm::AddInterfaceRows(TElTreeItem *Item, TContainerInterface *Interface)
{
    AddChannelItems(Item, Interface);
    const QString state = Interface->ChannelState();
    // A host's name and the reason are often longer than the list is wide.
    if (!state.isEmpty())
        AddItem(Item, state, nullptr, 0)->Hint = state;
}

void TSiteListForm::InterfaceChanged(TContainerInterface &Interface)
{
    // Only the view by interfaces shows them; their devices' branches stay as the user left
    // them, the interface's own rows are made anew in front of them.
    if (!Net || Net->ViewType() != 0)
        return;
    for (int i = 0; i < ElTree1->topLevelItemCount(); ++i) {
        auto *item = static_cast<TElTreeItem *>(ElTree1->topLevelItem(i));
        if (item->Data != &Interface)
            continue;
        // Backwards, because taking a child out moves the later ones up. takeChild passes
        // ownership to the caller, so the row is deleted here. Device rows are told apart by
        // DeviceTag and stay in place with their branches.
        for (int child = item->Count() - 1; child >= 0; --child)
            if (item->Child(child)->Tag != DeviceTag)
                delete item->takeChild(child);
        const int devices = item->Count();
        AddInterfaceRows(item, &Interface);
        // AddInterfaceRows appends at the end, behind the devices. With two devices and three new
        // rows R1, R2, R3 the loop takes R3, R2, R1 and prepends each, so the rows go to the front
        // in their original order.
        const int rows = item->Count() - devices;
        QList<QTreeWidgetItem *> added;
        for (int row = 0; row < rows; ++row)
            added.prepend(item->takeChild(item->Count() - 1));
        item->insertChildren(0, added);
    }
}

void TSiteListForm::AddChannelItems(TElTreeItem *Item, TContainerInterface *Interface)
{
    // A channel on another host shows what is known of it: its host is not asked here.
    const std::vector<TContainerInterface::TOption> options = Interface->ChannelOptions();
    TElTreeItem *parents[DeepestLevel + 2] = {Item};
    for (int i = 0; i < int(options.size()); ++i) {
        const TContainerInterface::TOption &option = options[std::size_t(i)];
        const int level = std::clamp(option.Level, 0, DeepestLevel);
        TElTreeItem *item = AddItem(
            parents[level], option.Text, Interface,
            MakeTag(option.Mode, option.Tag == TagTime ? spClock : ImageNone, option.Tag, i));
        // The powers are compared as unsigned levels: a user with 2 does not see an option that
        // asks for 3, while -1 counts as the greatest number and sees them all. The row is hidden
        // rather than left out, so it can still serve as a parent and the numbering stays that of
        // the channel.
        item->SetHidden(quint32(Net->UserPowers()) < quint32(option.Powers));
        parents[level + 1] = item;
    }
}

// ---------------------------------------------------------------------------------------------
// Pictures and mouse

void TSiteListForm::ItemPicture(TElTreeItem *Item, int &ImageIndex)
{
    // Runs while the tree is painted and asks the current state each time, so OfflineChanged and
    // the timer need only request a repaint. Rows without an item keep the picture they came with.
    TContainerItem *data = ItemData(Item);
    if (!data)
        return;
    int kind, image, tag, index;
    SplitTag(Item->Tag, kind, image, tag, index);
    // A channel that does not answer keeps the picture as it was: a box from painting would
    // come back with every repaint.
    try {
        // A runnable row gets its picture from the tag byte and the state of its item; the other
        // rows go by the image byte.
        if (IsExecutable(Item->Tag)) {
            if (tag == TagOffline) {
                if (auto *device = dynamic_cast<TContainerDevice *>(data))
                    ImageIndex = device->Offline() ? spFunctionOffline : spFunction;
            } else if (tag == TagModem) {
                auto *interface = dynamic_cast<TContainerInterface *>(data);
                if (interface && interface->Channel())
                    ImageIndex = interface->ChannelIsOpen() ? spModemConnected : spModemIdle;
            } else if (tag == TagTime) {
                // A device's own time function carries ImageNone, which turns into -1 here; the
                // rows for sites and channels carry the clock.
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
    // The hand cursor and the click both ask this method, so the hand shows exactly where a click
    // would run something. The row's text and pictures count; its expand button and the lines
    // beside it do not.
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
    // The function may end with the window destroyed, so the tree is touched afterwards only if
    // the window is still there. The clicked row is not used again, as it may be gone too.
    const QPointer<TSiteListForm> self(this);
    Guarded([&] { ExecuteItem(item); });
    if (self)
        ElTree1->viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Running

bool TSiteListForm::StillShows(const QPointer<TSiteListForm> &Self, const TContainerNet *Net)
{
    // Net is only compared, not followed, so the caller may pass a pointer to a configuration that
    // has been freed meanwhile. Self must be tested first, as the other two read the window's
    // members.
    return Self && !Self->FEnding && Self->Net == Net;
}

void TSiteListForm::ExecuteItem(TElTreeItem *Item)
{
    // Runs a device function, a channel's dial or time command, or a site's time command,
    // according to the item behind the row. Errors are raised, and both callers wrap the call in
    // Guarded.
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
        // The order counts: StillShows first proves that net is still the live configuration, and
        // only then may it be asked. device is looked up by its pointer and not followed, since a
        // reload may have freed it.
        if (!StillShows(self, net) || net->IndexOfDevice(device) < 0)
            return;
        // The off-line function may have switched the device's state, so the flags are marked to
        // be stored later.
        if (tag == TagOffline)
            FOfflineChanged = true;
    } else if (auto *interface = dynamic_cast<TContainerInterface *>(data)) {
        const std::shared_ptr<IDCOMCustomModbus> channel = interface->Channel();
        if (!channel)
            return;
        if (tag == TagModem) {
            // The type a channel on another host was made of is known.
            const int type =
                interface->ChannelOnOtherHost() ? interface->TypeI() : channel->Get_TypeInterface();
            // The dial command means something only for a modem; on another type of line the click
            // does nothing.
            if (type != ModemInterface)
                return;
            const auto modem = std::dynamic_pointer_cast<IDCOMModbusOnModem>(channel);
            if (!modem)
                throw EOleSysError(QString(), E_NOINTERFACE);
            // What the thread reads lives as long as the thread: a wait cut short by the
            // program's end returns before the read does.
            struct TModemState {
                bool Connected = false;
                int ConnectedTime = 0;
                bool IsOpen = false;
                QString Number;
                std::exception_ptr Failure;
            };
            // The lambda holds the state and the modem by shared pointers of its own, so neither
            // depends on this call still being there.
            const auto state = std::make_shared<TModemState>();
            const auto read = [modem, state] {
                try {
                    state->Connected = modem->Connected();
                    state->ConnectedTime = modem->ConnectedTime();
                    state->IsOpen = modem->IsOpen();
                    state->Number = modem->Get_DialNumber();
                } catch (...) {
                    // An exception must not leave the thread it was raised in. It is carried over
                    // in the state and raised again on the window's thread.
                    state->Failure = std::current_exception();
                }
            };
            // A modem on another host is asked off this thread, the list waiting meanwhile.
            if (interface->ChannelOnOtherHost()) {
                // After the wait everything is checked again, from the outside in: the wait ran to
                // its end, the window still shows this configuration, the interface is still in
                // it, and it still has the channel that was asked.
                const bool ended = ChannelKeeper::WaitInBackground(read);
                if (!ended || !StillShows(self, net) || net->IndexOfInterface(interface) < 0 ||
                    interface->Channel() != channel)
                    return;
            } else {
                read();
            }
            if (state->Failure)
                std::rethrow_exception(state->Failure);
            const int answer =
                ShowDialBox(tr("Orvix; ") + tr("Połączenie modemowe"), state->Number,
                            state->IsOpen, state->Connected, state->ConnectedTime);
            // The box let other events run, so the same checks are needed before dialling. A
            // cancelled box ends the command without a dial.
            if (answer == IDCANCEL || !StillShows(self, net) ||
                net->IndexOfInterface(interface) < 0 || interface->Channel() != channel)
                return;
            // The dial of a modem on another host is made there, off this thread as well.
            const auto failure = std::make_shared<std::exception_ptr>();
            // Powers, user name, password and bounds are copied into the lambda, because the
            // configuration may go away while a background dial is still running. The failure is
            // shared for the same reason.
            const auto dial = [channel, failure, index, powers = net->UserPowers(),
                               user = net->UserName(), password = net->UserPassword(), left, top,
                               width, height] {
                try {
                    channel->OptionExecute(index, powers, user, password, left, top, width,
                                           height);
                } catch (...) {
                    *failure = std::current_exception();
                }
            };
            if (interface->ChannelOnOtherHost()) {
                if (!ChannelKeeper::WaitInBackground(dial) || !StillShows(self, net))
                    return;
            } else {
                dial();
            }
            if (*failure)
                std::rethrow_exception(*failure);
        } else if (tag == TagTime) {
            const int answer = ShowSynchroBox(interface->Name());
            // The time is sent only on the channel the user was asked about: if the interface went
            // or got another channel while the box was open, nothing is sent.
            if (answer == IDCANCEL || !StillShows(self, net) ||
                net->IndexOfInterface(interface) < 0 || interface->Channel() != channel)
                return;
            SynchronizeInterfaceTime(channel);
        }
    } else if (auto *site = dynamic_cast<TContainerSite *>(data)) {
        if (tag != TagTime)
            return;
        const int answer = ShowSynchroBox(site->Name());
        // The site is looked up by its pointer before it is used, as the configuration may have
        // changed while the box was open.
        if (answer == IDCANCEL || !StillShows(self, net) || net->IndexOfSite(site) < 0)
            return;
        SynchronizeSiteTime(site);
    }
}

void TSiteListForm::SynchronizeInterfaceTime(const std::shared_ptr<IDCOMCustomModbus> &Channel)
{
    if (!Channel)
        return;
    // Nobody waits for the answer, which is the line's: a channel on another host sends the
    // time from a thread of the channel keeper, the list going on meanwhile.
    if (!IsLocalMachine(Channel->MachineName())) {
        // The lambda takes a copy of the shared pointer, so the channel lives until the background
        // call has ended.
        ChannelKeeper::RunInBackground([Channel] { SendTime(*Channel); });
        return;
    }
    SendTime(*Channel);
}

namespace {

// Takes the time from CurrentTime, so a clock set with SetSiteListClock is also what the devices
// receive. The structure is copied as it lies in memory, which makes its layout and byte order
// part of what is sent.
void SendTime(IDCOMCustomModbus &Channel)
{
    TDeviceTime time;
    DateTimeToUnixTime(CurrentTime(), time.Seconds, time.MSec);
    // The buffer is zero-filled and one byte longer than the time; size below tells the channel
    // that six bytes count.
    QByteArray data(DeviceTimeSize + 1, '\0');
    std::memcpy(data.data(), &time, DeviceTimeSize);
    int size = DeviceTimeSize;
    // Address 0 reaches every device on the line; the result is the line's, not the call's.
    Channel.SetObject(QStringLiteral("Synchronizacja czasu"), 0, ClockIdent, data, size, 1);
}

} // namespace

void TSiteListForm::SynchronizeSiteTime(TContainerSite *Site)
{
    if (!Net || !Site)
        return;
    // The interfaces are collected before anything is sent, each of them once. One message reaches
    // every device on a line, so three devices on one interface, one of them linked to a second
    // interface as well, make two messages and not four.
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
    // The window is hidden and not destroyed, so ShowList can bring it back.
    Action = caHide;
    Guarded([&] { StorePendingOfflineFlags(); });
    // While the editor is open the list only goes out of sight: the devices stay open and the
    // program goes on.
    if (ConfigRunning)
        return;
    // Whatever fails here, the program ends all the same.
    Guarded([&] {
        if (Net)
            Net->CloseDevices();
    });
    // Set before OnShutdown, so that a handler still waiting further up the stack, in a dialog or
    // a background wait, finds StillShows false when it resumes and stops.
    FEnding = true;
    if (OnShutdown)
        Guarded([&] { OnShutdown(); });
}

void TSiteListForm::FormDestroy(QObject *)
{
    Guarded([&] { StorePendingOfflineFlags(); });
    // Has to come before SaveSettings, which stores the name found here.
    RememberExpanded();
    // No box while the window goes: the program may be ending.
    try {
        SaveSettings();
    } catch (const std::exception &error) {
        std::cerr << "maldren: " << error.what() << std::endl;
    }
}

void TSiteListForm::changeEvent(QEvent *event)
{
    TqxBaseForm::changeEvent(event);
    // Only the change to minimised is passed on; restoring the list does not restore the other
    // windows.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // The list stands for the program: minimising it minimises every window of it.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Hidden windows are left out because showMinimized would make them appear.
        if (window == this || !window->isVisible() || window->isMinimized())
            continue;
        const Qt::WindowType type = window->windowType();
        // The type is compared exactly, so tool windows, popups and tooltips are left as they are.
        if (type == Qt::Window || type == Qt::Dialog)
            window->showMinimized();
    }
}

bool TSiteListForm::eventFilter(QObject *watched, QEvent *event)
{
    // Covers both a font set on the tree and one inherited from the window. The event is passed
    // on, so the tree still handles it itself.
    if (watched == ElTree1 && event->type() == QEvent::FontChange)
        ElTree1->SetItemHeight(ElTree1->fontMetrics().lineSpacing());
    return TqxBaseForm::eventFilter(watched, event);
}

// The caller owns the window. It comes without a configuration, so Attach has to follow before the
// views and the configuration command do anything.
std::unique_ptr<TSiteListWindow> CreateSiteListForm(std::function<void()> OnShutdown)
{
    auto form = std::make_unique<TSiteListForm>();
    form->OnShutdown = std::move(OnShutdown);
    return form;
}
