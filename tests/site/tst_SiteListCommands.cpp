/*
 * Triggers the list form's actions and checks what they leave behind: registry values, .reg files,
 * calls in the scripted devices' journal, message boxes and the arguments that started programs
 * receive. Build() fills a TFixture with a small net, and a test then works on the form that
 * Form() returns. The scripted library, the dialog recorder, the error list and the temporary
 * folder belong to the test object and outlive every fixture, so init() resets the registry, the
 * journals and the scripted answer before each test and data row. Values the list reads while it
 * appears must be written between Build(f, false) and ShowManager().
 */
#include "SiteListFrm.h"

#include "CommonNetUnit.h"
#include "SiteListPictures.h"
#include "desktop/ApplicationWindow.h"
#include "locale/Locales.h"
#include "printing/qxCustomizeToolBar.h"
#include "qxLocale.h"
#include "support/FifoWatch.h"
#include "support/ScriptedDevices.h"
#include "support/ScriptedQuillet.h"
#include "support/SiteListHost.h"
#include "support/TwoScreens.h"
#include "tresko/TreskoServer.h"
#include "vcl/AppException.h"
#include "vcl/IniFiles.h"

#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <functional>

// The device list's commands, menus and toolbar, the look it keeps in the registry, the device
// windows' layouts in .reg files and the outside viewers, on two offscreen screens with the
// device objects and dialogs scripted.

namespace {

// The leading backslash makes the path start at the root key, so the same constant serves the
// user's and the machine's hive. In the .reg texts below the same key is written after the root's
// name, as in HKEY_CURRENT_USER followed by this path.
const QString ProductKey = QStringLiteral("\\Software\\Kolmar\\Orvix");
const QString SiteListKey = ProductKey + QStringLiteral("\\SiteList");
const QString DeviceSettingsKey = ProductKey + QStringLiteral("\\DeviceSettings");

// The order of the members matters: Net is built from Owner and a pointer to Host, so both are
// declared before it and are destroyed after it. When a fixture goes out of scope the list goes
// too and stores its last settings, which settingsRoundTrip() makes use of.
struct TFixture {
    TSiteListHost Host;
    std::shared_ptr<TIdleRefCommIntf> Owner = std::make_shared<TIdleRefCommIntf>();
    TContainerNet Net{Owner, &Host};
    // Asks the net each time instead of keeping a pointer, so the result is right even if the net
    // holds another list by then. It is null when the net has no list or the list is of another
    // type.
    TSiteListForm *Form() const { return dynamic_cast<TSiteListForm *>(Net.SiteList()); }
};

// Names of a toolbar's actions, "|" for a separator.
QStringList ToolBarNames(QToolBar *Bar)
{
    // Separators have no name worth comparing, so a bar stands in for them and their places are
    // checked along with the buttons.
    QStringList names;
    for (QAction *action : Bar->actions())
        names << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    return names;
}

// A menu's entries in order, "|" for a separator, submenus as "Title>" with their entries
// indented; "[x]" marks a checked entry.
QStringList MenuTexts(const QMenu *Menu, const QString &Indent = QString())
{
    // The recursion passes the indent on, two blanks deeper for each level, so a nested entry
    // reads "  Zamknij wszystkie okna" and cannot be taken for one of the outer menu.
    QStringList texts;
    for (QAction *action : Menu->actions()) {
        if (action->isSeparator()) {
            texts << Indent + QStringLiteral("|");
        } else if (action->menu()) {
            texts << Indent + action->text() + QStringLiteral(">");
            texts << MenuTexts(action->menu(), Indent + QStringLiteral("  "));
        } else {
            texts << Indent + action->text() + (action->isChecked() ? QStringLiteral(" [x]") : "");
        }
    }
    return texts;
}

// Searches depth first in menu order and compares the whole text, so the first match wins. A
// submenu's own title is compared before its entries. The result is null when nothing matches, and
// the tests that trigger the entry at once count on it being there.
QAction *MenuEntry(const QMenu *Menu, const QString &Text)
{
    for (QAction *action : Menu->actions()) {
        if (action->text() == Text)
            return action;
        if (action->menu())
            if (QAction *found = MenuEntry(action->menu(), Text))
                return found;
    }
    return nullptr;
}

// A file that cannot be opened gives the text "<missing>", which keeps it apart from an empty
// file, so two snapshots compare equal only if the file stayed absent or kept its bytes.
QByteArray FileBytes(const QString &Name)
{
    QFile file(Name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString &Name, const QByteArray &Bytes)
{
    QFile file(Name);
    // QVERIFY leaves this function alone, not the test that called it: a failed open is recorded
    // as a failure, while the caller goes on to its next statement.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Bytes);
}

// The arguments a recording script got, one per entry; null until it ran.
std::optional<QStringList> RecordedArguments(const QString &Script)
{
    QFile file(Script + QStringLiteral(".args"));
    // The missing file means that the script has not finished yet. Callers poll on this null with
    // QTRY_VERIFY, since the program runs as a process of its own.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList arguments;
    for (const QByteArray &part : file.readAll().split('\0'))
        arguments << QString::fromUtf8(part);
    // The script ends every argument with a zero byte, so the split leaves one empty part at the
    // end. Arguments a and b are stored as "a\0b\0" and split into a, b and an empty part. A run
    // without arguments leaves an empty file, which splits into a single empty part, and the
    // result is then an empty list rather than null.
    arguments.removeLast();
    return arguments;
}

} // namespace

// Each test makes its own net and form, while the members below are shared by the whole run. The
// tests read them as the outside world: what the devices were told, which boxes came up, which
// errors reached the application's handler.
class tst_SiteListCommands : public QObject {
    Q_OBJECT

private:
    // One journal takes the calls of all devices, with lines such as "ActivateWindow 11 Z0". Tests
    // clear it just before the command they look at, because building and showing the list may
    // have written lines of their own.
    TScriptedDeviceLibrary FLibrary;
    // Calls lists the dialogs asked for, in order, and Result is the answer given to each of them
    // until a test sets another.
    TScriptedQuillet FQuillet;
    // Filled by the handler set in initTestCase(). An error that is caught and shown as a message
    // box does not turn up here, so the tests can tell the two ways of reporting apart.
    QStringList FErrors;
    // Lives as long as the test object, so a file of one data row is still there in the next.
    // Tests that check whether a file appears remove it first.
    QTemporaryDir FDir;

    // Three devices with two window functions and one off-line function each, on one site,
    // the list shown by devices.
    void Build(TFixture &f, bool Show = true)
    {
        // The key is set before the list is shown because the list takes its settings from below
        // it. With Show false the caller gets the time between this set-up and ShowManager() to
        // put values in the registry or change the net.
        f.Net.SetRegistrySoftKey(ProductKey);
        TContainerSite *site = f.Net.AddSite();
        site->SetName(QStringLiteral("Stacja"));
        for (int i = 0; i < 3; ++i) {
            TContainerDevice *device = f.Net.AddDevice(1);
            device->SetName(QStringLiteral("Z%1").arg(i));
            f.Net.AddSiteLink(device, site);
        }
        // View 1 is the one by devices, in which the first item of the tree is Z0. The other
        // values are 0 for interfaces and 2 for sites, as viewCommand() shows.
        f.Net.SetViewType(1);
        if (Show)
            f.Net.ShowManager(nullptr);
    }
    static std::shared_ptr<TRecordingDevice> Object(TFixture &f, int Index)
    {
        // Null if the device's object is not a recording one. The callers use the result without a
        // check, so they depend on the scripted library having made the object.
        return std::dynamic_pointer_cast<TRecordingDevice>(f.Net.Device(Index)->DeviceObject());
    }
    // One device window on each of the three devices: "Okno 1=11", "Okno 2=12", "Okno 3=13".
    static void OpenWindows(TFixture &f)
    {
        for (int i = 0; i < 3; ++i) {
            const auto object = Object(f, i);
            // The list is comma-separated, each entry quoted as title=number. For i = 2 this gives
            // "Okno 3=13", and Tags holds the same 13, so the window named in the menu and the
            // device that owns it agree.
            object->WindowList = QStringLiteral("\"Okno %1=%2\"").arg(i + 1).arg(11 + i);
            object->Tags = {11 + i};
        }
    }
    QStringList Activations() const
    {
        return FLibrary.Journal.filter(QStringLiteral("ActivateWindow"));
    }
    static void ClearRegistry()
    {
        // Both hives are emptied, since several settings fall back to the machine's value when the
        // user has none, and one left over would change the result of a later test. The check with
        // KeyExists lets a hive without the key pass.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            TRegistry registry;
            registry.RootKey = root;
            if (registry.KeyExists(ProductKey))
                registry.DeleteKey(ProductKey);
        }
    }
    static void WriteString(HKEY Root, const QString &Key, const QString &Name,
                            const QString &Value)
    {
        TRegistry registry;
        registry.RootKey = Root;
        // The second argument creates the key where it is missing. As in WriteFile(), a failure
        // here ends the helper and not the test.
        QVERIFY(registry.OpenKey(Key, true));
        registry.WriteString(Name, Value);
    }
    // Writes a small shell program that records its arguments beside itself, and returns its path
    // for use as a viewer. The path is empty if the file cannot be written.
    QString Script(const QString &Name)
    {
        const QString path = FDir.filePath(Name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        // The arguments are gathered in a .tmp file and renamed at the end. A test polling for the
        // .args file therefore finds either nothing or the complete record, never half of it. The
        // zero byte as terminator keeps blanks, quotes and line breaks inside an argument intact.
        file.write("#!/bin/sh\n"
                   ": > \"$0.tmp\"\n"
                   "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$0.tmp\"; done\n"
                   "mv \"$0.tmp\" \"$0.args\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The record of an earlier run under the same name would satisfy the poll at once, before
        // the new program had started.
        QFile::remove(path + QStringLiteral(".args"));
        return path;
    }
    // The recorder keeps the options and about dialogs in the same list as the message boxes, so
    // the boxes are picked out by interface. Args holds the text, the title and the flags, in that
    // order.
    QList<TScriptedCall> Boxes() const
    {
        QList<TScriptedCall> boxes;
        for (const TScriptedCall &call : FQuillet.Calls)
            if (call.Interface == QStringLiteral("IMessageBox"))
                boxes << call;
        return boxes;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        // The positions expected further down need both screens that main() sets up, so the run
        // stops here if they are not in place.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        SetApplicationTitle(QStringLiteral("Orvix"));
        SetApplicationOnException(
            [this](const QString &, const Exception &E) { FErrors << E.Message; });
        // Must be set before the first device object is made. The three functions get the indexes
        // 0, 1 and 2, which are the numbers that the ActiveOptions values and the OptionExecute
        // lines use.
        FLibrary.OnCreateDevice = [](TRecordingDevice &Device) {
            Device.Options = {{QStringLiteral("Okno A"), 0, 0, 0, 1},
                              {QStringLiteral("Okno B"), 0, 0, 0, 1},
                              {QStringLiteral(u"Wyłącz z pracy"), 0, 0, 1, 1}};
        };
    }

    // Runs before every data row as well as every plain test. The registry has to be cleared here
    // because a list stores its settings when its fixture ends, after the last line of the test
    // before.
    void init()
    {
        ClearRegistry();
        FErrors.clear();
        FQuillet.Calls.clear();
        FQuillet.Result = 1;
        FLibrary.Journal.clear();
    }

    void actions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("picture");
        QTest::addColumn<bool>("checkable");
        // A picture of -1 stands for an action without an icon, and an empty hint for one without
        // a status tip. The action's object name also serves as the name of the data row.
        const auto row = [](const char *Name, const QString &Caption, const QString &Hint,
                            int Picture, bool Checkable = false) {
            QTest::newRow(Name) << QString::fromLatin1(Name) << Caption << Hint << Picture
                                << Checkable;
        };
        row("ActionAtInterface", u"Przeglądaj wg interfejsów"_qs,
            u"Ustawienie widoku konfiguracji wg interfejsów"_qs, 2, true);
        row("ActionAtDevice", u"Przeglądaj wg urządzeń"_qs,
            u"Ustawienie widoku konfiguracji wg urządzeń"_qs, 15, true);
        row("ActionAtSite", u"Przeglądaj wg lokalizacji"_qs,
            u"Ustawienie widoku konfiguracji wg lokalizacji urządzeń"_qs, 0, true);
        row("ActionAutoExpand", u"Rozwiń automatycznie"_qs, u"Rozwiń gałąź po kliknięciu"_qs, 14,
            true);
        row("ActionConfig", u"Konfiguracja sieci"_qs,
            u"Menedżer konfiguracji sieci urządzeń VORN"_qs, 10);
        row("ActionClose", u"Zakończ"_qs, u"Zakończ aplikację"_qs, 17);
        row("ActionCloseAllWindow", u"Zamknij wszystkie okna"_qs, QString(), -1);
        row("actOption", u"Opcje..."_qs, u"Opcje..."_qs, 8);
        row("actTresko", u"Rejestracje zakłóceń"_qs, u"Rejestracje zakłóceń"_qs, 22);
        row("actQUEN", u"Dziennik zdarzeń"_qs, u"Przeglądarka zdarzeń"_qs, 24);
        row("actAbout", u"Informacje..."_qs, u"Informacje..."_qs, 21);
        row("ActionListWindow", u"Układ okien"_qs, u"Lista aktywnych okien"_qs, 19);
        row("ActionExportDeviceSettings", u"Zapisz układ okien jako..."_qs, QString(), -1);
        row("ActionImportDeviceSettings", u"Pobierz układ okien z pliku..."_qs, QString(), -1);
        row("ActionResetDeviceSettings", u"Przywróć domyślny układ okien"_qs, QString(), -1);
        row("ActionBackgroundColor", u"Ustaw kolor tła..."_qs, QString(), -1);
        row("ActionFont", u"Wybierz czcionkę..."_qs, QString(), -1);
        row("ActionResetSiteList", u"Ustawienia domyślne"_qs, QString(), -1);
    }
    void actions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(int, picture);
        QFETCH(bool, checkable);
        // The form stands alone here, without a net, so the test sees the actions as the
        // constructor leaves them.
        TSiteListForm form;
        const QList<QAction *> found = form.findChildren<QAction *>(name);
        // Exactly one match is asked for, because a second object with the same name would leave
        // it open which of them findChild() gives to other code.
        QCOMPARE(found.size(), 1);
        QAction *action = found.first();
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->statusTip(), hint);
        QCOMPARE(action->isCheckable(), checkable);
        if (picture < 0)
            QVERIFY(action->icon().isNull());
        else
            QCOMPARE(action->icon().pixmap(16, 16).toImage(),
                     form.ImageList1.Image(picture).toImage());
    }

    void toolBar()
    {
        TSiteListForm form;
        QCOMPARE(ToolBarNames(form.ToolBar1),
                 QStringList({"tbActionClose", "|", "tbactTresko", "tbactQUEN", "|",
                              "tbActionConfig", "|", "tbActionAtInterface", "tbActionAtDevice",
                              "tbActionAtSite", "tbActionAutoExpand", "tbActionListWindow", "|",
                              "tbactOption", "tbactAbout", "tbCustomize"}));
        // Every button carries a caption and a picture for the customisation menu, and the
        // command's button runs the command.
        for (QAction *action : form.ToolBar1->actions()) {
            if (action->isSeparator())
                continue;
            QVERIFY2(!action->text().isEmpty() && !action->icon().isNull(),
                     qPrintable(action->objectName()));
            auto *button = qobject_cast<QToolButton *>(form.ToolBar1->widgetForAction(action));
            QVERIFY(button);
            // The rule tested is that a button is named "tb" followed by its action's name, so
            // tbactTresko has to run actTresko. The customising button has no such action and is
            // left out.
            if (action->objectName() != QStringLiteral("tbCustomize"))
                QCOMPARE(QStringLiteral("tb") + button->defaultAction()->objectName(),
                         action->objectName());
        }
        QCOMPARE(form.ListWindowButton->menu(), form.WindowMenu);
        // This mode splits the button: its face runs the default action, which steps through the
        // windows, and its arrow opens the menu.
        QCOMPARE(form.ListWindowButton->popupMode(), QToolButton::MenuButtonPopup);
    }

    // At the default width every button of the default set is in sight, none behind the
    // toolbar's overflow arrow; so is "Informacje..." once "Opcje..." is shown as well.
    void toolBarFitsDefaultWidth_data()
    {
        QTest::addColumn<bool>("options");
        QTest::newRow("default set") << false;
        QTest::newRow("with Opcje...") << true;
    }
    void toolBarFitsDefaultWidth()
    {
        QFETCH(bool, options);
        TFixture f;
        Build(f);
        TSiteListForm *form = f.Form();
        // Before the window is exposed the frame and the buttons may not have their final
        // geometry, and the measurements below would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // The window with its frame; the toolbar has what lies inside.
        QCOMPARE(form->frameGeometry().width(), 290);
        QToolBar *bar = form->ToolBar1;
        if (options)
            bar->findChild<QAction *>(QStringLiteral("tbactOption"))->setVisible(true);
        // Showing a button only asks for a new layout, which is done when the events are handled.
        // Without this the overflow arrow and the button positions could still be those of the
        // smaller set.
        QCoreApplication::processEvents();
        // This is the object name Qt itself gives the toolbar's extension button. The button
        // exists even when all fits, so it is the visibility that tells whether anything was
        // pushed out.
        auto *overflow = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(overflow);
        QVERIFY(!overflow->isVisible());
        int shown = 0;
        for (QAction *action : bar->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            ++shown;
            QWidget *button = bar->widgetForAction(action);
            QVERIFY2(button && button->isVisible(), qPrintable(action->objectName()));
            // A button can count as visible and still reach past the edge, so its rectangle must
            // lie wholly inside the toolbar.
            QVERIFY2(bar->rect().contains(button->geometry()), qPrintable(action->objectName()));
        }
        // The toolbar has twelve buttons besides the separators. The default layout hides
        // tbactOption and tbActionAutoExpand, which leaves 10, and the second row shows
        // tbactOption again, which gives 11.
        QCOMPARE(shown, options ? 11 : 10);
    }

    void menus()
    {
        TSiteListForm form;
        // The comparison covers order, nesting and separators at once. None of the expected texts
        // ends in " [x]", since without a net no view and no automatic expansion is marked yet.
        QCOMPARE(MenuTexts(form.PopupMenu1), QStringList({u"Informacje..."_qs,
                                                          u"Rejestracje zakłóceń"_qs,
                                                          u"Dziennik zdarzeń"_qs,
                                                          u"|"_qs,
                                                          u"Konfiguracja sieci"_qs,
                                                          u"|"_qs,
                                                          u"Układ okien>"_qs,
                                                          u"  Pobierz układ okien z pliku..."_qs,
                                                          u"  Zapisz układ okien jako..."_qs,
                                                          u"  |"_qs,
                                                          u"  Przywróć domyślny układ okien"_qs,
                                                          u"  |"_qs,
                                                          u"  Zamknij wszystkie okna"_qs,
                                                          u"Wygląd listy>"_qs,
                                                          u"  Przeglądaj wg interfejsów"_qs,
                                                          u"  Przeglądaj wg urządzeń"_qs,
                                                          u"  Przeglądaj wg lokalizacji"_qs,
                                                          u"  |"_qs,
                                                          u"  Rozwiń automatycznie"_qs,
                                                          u"  |"_qs,
                                                          u"  Wybierz czcionkę..."_qs,
                                                          u"  Ustaw kolor tła..."_qs,
                                                          u"  |"_qs,
                                                          u"  Ustawienia domyślne"_qs,
                                                          u"|"_qs,
                                                          u"Opcje..."_qs,
                                                          u"|"_qs,
                                                          u"Zakończ"_qs}));
    }

    void windowMenu()
    {
        TFixture f;
        Build(f);
        OpenWindows(f);
        // The last device reports a second window whose part after the equals sign is no number.
        // It must still be listed under its title, but cannot be activated.
        Object(f, 2)->WindowList = QStringLiteral("\"Okno 3=13\",\"Bez numeru=x\"");
        // Set before the menu is built, because the mark is put on the entry whose number equals
        // this tag, here 12 and so "Okno 2".
        f.Form()->ActiveWindowTag = 12;
        f.Form()->BuildWindowMenu();
        f.Form()->BuildWindowMenu(); // the entries are replaced, not added
        QCOMPARE(
            MenuTexts(f.Form()->WindowMenu),
            QStringList({u"Pobierz układ okien z pliku..."_qs, u"Zapisz układ okien jako..."_qs,
                         u"Przywróć domyślny układ okien"_qs, u"|"_qs, u"Zamknij wszystkie okna"_qs,
                         u"|"_qs, u"Okno 1"_qs, u"Okno 2 [x]"_qs, u"Okno 3"_qs, u"Bez numeru"_qs}));
        // An entry without a number does nothing; one with a number activates its window.
        FLibrary.Journal.clear();
        MenuEntry(f.Form()->WindowMenu, QStringLiteral("Bez numeru"))->trigger();
        QVERIFY(Activations().isEmpty());
        QCOMPARE(f.Form()->ActiveWindowTag, 12);
        MenuEntry(f.Form()->WindowMenu, QStringLiteral("Okno 1"))->trigger();
        // The line names both the window and the device that got the call. Window 11 belongs to
        // Z0, so the entry has to lead back to the right device and not just to a number.
        QCOMPARE(Activations().value(0), QStringLiteral("ActivateWindow 11 Z0"));
        QCOMPARE(f.Form()->ActiveWindowTag, 11);
    }

    // The command steps through the windows in device order, 11, 12, 13, and starts again after
    // the last: 12 leads to 13, and 13 wraps round to 11. A tag of 0 means no marked window, and
    // the first one is taken.
    void listWindow_data()
    {
        QTest::addColumn<int>("marked");
        QTest::addColumn<int>("activated");
        QTest::newRow("second marked: the third") << 12 << 13;
        QTest::newRow("third marked: the first") << 13 << 11;
        QTest::newRow("none marked: the first") << 0 << 11;
    }
    void listWindow()
    {
        QFETCH(int, marked);
        QFETCH(int, activated);
        TFixture f;
        Build(f);
        OpenWindows(f);
        f.Form()->ActiveWindowTag = marked;
        FLibrary.Journal.clear();
        f.Form()->ActionListWindow->trigger();
        QCOMPARE(f.Form()->ActiveWindowTag, activated);
        // The blank and the device name after the number are left out of the comparison; the
        // window's number is what the row decides.
        QVERIFY(
            Activations().last().startsWith(QStringLiteral("ActivateWindow %1").arg(activated)));
        // With windows open the command moves to one of them and must not open the menu as well.
        QVERIFY(!f.Form()->WindowMenu->isVisible());
    }

    // No device reports a window here, so there is nothing to step to and the command opens the
    // menu instead.
    void listWindowWithoutWindows()
    {
        TFixture f;
        Build(f);
        f.Form()->ActionListWindow->trigger();
        // Polled, so that it makes no difference whether the menu opens during the call or a
        // little later from the event loop.
        QTRY_VERIFY(f.Form()->WindowMenu->isVisible());
        f.Form()->WindowMenu->close();
        QVERIFY(Activations().isEmpty());
    }

    void closeAllWindows()
    {
        TFixture f;
        Build(f);
        OpenWindows(f);
        f.Form()->ActiveWindowTag = 12;
        FLibrary.Journal.clear();
        f.Form()->ActionCloseAllWindow->trigger();
        // One line for each of the three devices. The filter matches any line that contains the
        // word.
        QCOMPARE(FLibrary.Journal.filter(QStringLiteral("Close")).size(), 3);
        // The tag must go back to 0, or the next step through the windows would start from one
        // that is closed.
        QCOMPARE(f.Form()->ActiveWindowTag, 0);
    }

    void viewCommand()
    {
        TFixture f;
        Build(f);
        TSiteListForm *form = f.Form();
        // A branch is open before the first change of view, so the switch has to cope with a tree
        // that is partly expanded.
        form->ElTree1->Item(0)->SetExpanded(true);
        form->ActionAtInterface->trigger();
        // Starts at -1, which is no view, so a read that leaves the variable alone cannot pass for
        // the view number 0.
        int stored = -1;
        // The new view is in the registry as soon as the command returns; the test neither saves
        // the settings nor closes the list first.
        QVERIFY(RegReadInteger(SiteListKey, QStringLiteral("SiteListViewType"), stored));
        QCOMPARE(stored, 0);
        QCOMPARE(f.Net.ViewType(), 0);
        QVERIFY(form->ActionAtInterface->isChecked());
        form->ActionAtSite->trigger();
        QVERIFY(RegReadInteger(SiteListKey, QStringLiteral("SiteListViewType"), stored));
        QCOMPARE(stored, 2);
        // The branch open in the view by devices is the one remembered.
        form->ActionAtDevice->trigger();
        form->ElTree1->Item(0)->SetExpanded(true);
        form->ActionAtSite->trigger();
        QCOMPARE(form->ExpandItemName, QStringLiteral("Z0"));
        // Automatic expansion is on at the start, in the net and in the action alike. That makes
        // the trigger below a change to off, which has to reach both the net and the tree.
        QVERIFY(f.Net.AutoExpand() && form->ActionAutoExpand->isChecked());
        form->ActionAutoExpand->trigger();
        QVERIFY(!f.Net.AutoExpand());
        QVERIFY(!form->ElTree1->AutoExpand);
    }

    // The first fixture changes the look and goes away, the second reads it back from the
    // registry. Nothing else connects the two, so what the second list shows can only come from
    // the stored values.
    void settingsRoundTrip()
    {
        TFont font;
        font.SetName(QStringLiteral("DejaVu Serif"));
        font.SetSize(13);
        font.SetStyle(fsBold | fsItalic);
        font.SetColor(0x0000C0);
        {
            TFixture f;
            Build(f);
            TSiteListForm *form = f.Form();
            // The rectangle lies on the second screen, which begins at x = 800, and fits into it.
            // It therefore has to come back unchanged instead of being moved to the first screen.
            SetWindowBounds(form, QRect(900, 40, 330, 500));
            f.Net.SetViewType(0);
            f.Net.SetAutoExpand(false);
            // The form calls this hook in place of a real dialog. The colour is passed by
            // reference and counts when the hook returns true, which stands for OK.
            form->ColorDialog = [](TColor &Color) {
                Color = 0x102030;
                return true;
            };
            form->FontDialog = [&](TFont &Font) {
                Font = font;
                return true;
            };
            form->ActionBackgroundColor->trigger();
            form->ActionFont->trigger();
            // Stores the settings while no branch named Z1 has been opened by the test. The
            // expansion below comes after it, so that name can only be stored by what happens when
            // the fixture ends.
            form->SaveSettings();
            // The branch open when the list goes is the one stored.
            for (int i = 0; i < form->ElTree1->Count(); ++i)
                if (form->ElTree1->Item(i)->Text() == QStringLiteral("Z1"))
                    form->ElTree1->Item(i)->SetExpanded(true);
        }
        TFixture f;
        Build(f, false);
        // The opposite of the stored value is set before the list appears. If the stored false
        // were not read, the check below would find true. The view works the same way: Build()
        // sets 1, and 0 has to come back.
        f.Net.SetAutoExpand(true);
        f.Net.ShowManager(nullptr);
        TSiteListForm *form = f.Form();
        QCOMPARE(form->frameGeometry(), QRect(900, 40, 330, 500));
        QCOMPARE(f.Net.ViewType(), 0);
        QCOMPARE(f.Net.AutoExpand(), false);
        QVERIFY(!form->ActionAutoExpand->isChecked());
        QCOMPARE(form->ElTree1->BkColor, TColor(0x102030));
        // This attribute tells that the tree has a font of its own. Without it the tree would
        // merely show the font inherited from the form.
        QVERIFY(form->ElTree1->testAttribute(Qt::WA_SetFont));
        QCOMPARE(form->ElTree1->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(form->ElTree1->font().pointSize(), 13);
        QVERIFY(form->ElTree1->font().bold() && form->ElTree1->font().italic());
        QCOMPARE(form->ElTree1->TextColor, TColor(0x0000C0));
        QCOMPARE(form->ExpandItemName, QStringLiteral("Z1"));
    }

    // Settings are taken in order until the first bad one. A colour of the wrong type stops the
    // reading there, so the view, the expansion and the branch name are kept while the colour and
    // the font stay at their defaults. A bad charset comes so late that the colour and the font
    // size have been taken already.
    void damagedSettings_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("colourTaken");
        QTest::newRow("colour of the wrong type") << "color" << false;
        QTest::newRow("charset 300") << "charset" << true;
    }
    void damagedSettings()
    {
        QFETCH(QString, damage);
        QFETCH(bool, colourTaken);
        {
            // The block closes the registry object before the list reads the same key.
            TRegistry registry;
            QVERIFY(registry.OpenKey(SiteListKey, true));
            registry.WriteInteger(QStringLiteral("SiteListViewType"), 0);
            registry.WriteBool(QStringLiteral("SiteListAutoExpand"), false);
            registry.WriteString(QStringLiteral("SiteListExpandItemName"), QStringLiteral("Z2"));
            if (damage == QStringLiteral("color"))
                registry.WriteString(QStringLiteral("SiteListColor"), QStringLiteral("red"));
            else
                registry.WriteInteger(QStringLiteral("SiteListColor"), 0x405060);
            // False says that the tree has its own font, so the font values that follow are to be
            // used.
            registry.WriteBool(QStringLiteral("SiteListParentFont"), false);
            TFont font;
            font.SetName(QStringLiteral("DejaVu Serif"));
            font.SetSize(15);
            RegWriteFont(registry, QStringLiteral("SiteListFont"), font);
            // Written after RegWriteFont(), which stores the whole font and would otherwise put a
            // proper charset over the damaged one. The 300 lies outside the 0 to 255 that a
            // charset can hold.
            if (damage == QStringLiteral("charset"))
                registry.WriteInteger(QStringLiteral("SiteListFontCharset"), 300);
        }
        TFixture f;
        Build(f, false);
        // As in settingsRoundTrip(), the net starts with the opposite value, so the false below
        // shows that the entries before the damaged one were taken.
        f.Net.SetAutoExpand(true);
        f.Net.ShowManager(nullptr);
        TSiteListForm *form = f.Form();
        QCOMPARE(f.Net.ViewType(), 0);
        QCOMPARE(f.Net.AutoExpand(), false);
        QCOMPARE(form->ExpandItemName, QStringLiteral("Z2"));
        QCOMPARE(form->ElTree1->BkColor == TColor(0x405060), colourTaken);
        // The two comparisons belong together: the background is either the stored colour or the
        // default one, so a half-read third value fails in both rows.
        QCOMPARE(form->ElTree1->BkColor == TColor(0xFFFBF0), !colourTaken);
        // The charset comes last of the font: what came before it is on the font.
        QCOMPARE(form->ElTree1->font().pointSize() == 15, damage == QStringLiteral("charset"));
    }

    // The first screen covers 800 by 600 from the origin; the second begins at x = 800 and reaches
    // to x = 1824 and y = 768. The expected values follow from these edges.
    void fitToMonitor_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("fitted");
        // The position is beyond the first screen but wholly on the second, so nothing changes.
        QTest::newRow("inside") << QRect(900, 50, 300, 400) << QRect(900, 50, 300, 400);
        // The right edge would be at 610 + 290 = 900. The window moves left until it ends at 800,
        // so left becomes 800 - 290 = 510, and the width stays.
        QTest::newRow("100 beyond the right edge")
            << QRect(610, 0, 290, 500) << QRect(510, 0, 290, 500);
        // Here the top stays and the height gives way: from y = 200 to the lower edge at 600 there
        // is room for 400.
        QTest::newRow("beyond the bottom")
            << QRect(100, 200, 290, 600) << QRect(100, 200, 290, 400);
        // With the top at 700 no height would be left, so the window is moved up with its height
        // kept: 600 - 300 = 300.
        QTest::newRow("top below the bottom")
            << QRect(100, 700, 290, 300) << QRect(100, 300, 290, 300);
        // A window that touches no screen gets the default place, against the right edge of the
        // first screen and over its full height.
        QTest::newRow("on no screen") << QRect(-5000, -5000, 290, 400) << QRect(510, 0, 290, 600);
        // Both rules apply at once against the second screen's edges: left becomes 1824 - 290 =
        // 1534, and the height is cut to 768 - 100 = 668.
        QTest::newRow("second screen") << QRect(1700, 100, 290, 700) << QRect(1534, 100, 290, 668);
    }
    void fitToMonitor()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, fitted);
        TSiteListForm form;
        int left = stored.left(), top = stored.top(), width = stored.width(),
            height = stored.height();
        // The four values are passed by reference and changed in place, so they must be variables
        // and the result is read from them.
        form.FitToMonitor(left, top, width, height);
        QCOMPARE(QRect(left, top, width, height), fitted);
    }

    void resetLayout()
    {
        TFixture f;
        Build(f);
        TSiteListForm *form = f.Form();
        SetWindowBounds(form, QRect(10, 10, 400, 300));
        form->setWindowOpacity(0.5);
        TFont font;
        font.SetSize(20);
        font.SetColor(0x00FF00);
        form->FontDialog = [&](TFont &Font) {
            Font = font;
            return true;
        };
        form->ActionFont->trigger();
        const auto visible = [&](const QString &Name) {
            return form->ToolBar1->findChild<QAction *>(Name) &&
                   form->ToolBar1->findChild<QAction *>(Name)->isVisible();
        };
        // Turns the default layout round: tbactAbout is hidden, and the two buttons that the
        // default hides are shown. The reset then has to change buttons in both directions.
        for (QAction *button : form->ToolBar1->actions())
            button->setVisible(button->objectName() != QStringLiteral("tbactAbout"));

        // With 7 the question is answered No. The frame, the text colour and the hidden button are
        // checked to show that nothing was reset before the answer came.
        FQuillet.Result = 7;
        form->ActionResetSiteList->trigger();
        QCOMPARE(form->frameGeometry(), QRect(10, 10, 400, 300));
        QCOMPARE(form->ElTree1->TextColor, TColor(0x00FF00));
        QVERIFY(!visible(QStringLiteral("tbactAbout")));

        // With 6 the answer is Yes. The question has then been asked twice in all, once for each
        // trigger.
        FQuillet.Result = 6;
        form->ActionResetSiteList->trigger();
        QCOMPARE(Boxes().size(), 2);
        QCOMPARE(Boxes().last().Args, QVariantList({u"Przywrócić domyślne ustawienia listy ?"_qs,
                                                    u"Orvix; Lista urządzeń"_qs, 36}));
        // The default place again: 800 - 290 = 510 from the left and the full 600 in height.
        QCOMPARE(form->frameGeometry(), QRect(510, 0, 290, 600));
        QCOMPARE(form->ElTree1->BkColor, TColor(0xFFFBF0));
        QCOMPARE(form->ElTree1->TextColor, clWindowText);
        // It is not enough that the fonts look alike. The tree must give up its own font, so that
        // it follows the form's from here on.
        QVERIFY(!form->ElTree1->testAttribute(Qt::WA_SetFont));
        QCOMPARE(form->ElTree1->font(), form->font());
        QCOMPARE(form->windowOpacity(), 1.0);
        QVERIFY(visible(QStringLiteral("tbactAbout")));
        QVERIFY(visible(QStringLiteral("tbActionClose")));
        QVERIFY(!visible(QStringLiteral("tbactOption")));
        QVERIFY(!visible(QStringLiteral("tbActionAutoExpand")));
    }

    void hiddenButton()
    {
        {
            TFixture f;
            Build(f);
            TqxCustomizeToolBar *customizer = f.Form()->ToolBarCustomizer();
            // Opening the menu fills it with the toolbar's buttons. Triggering an entry switches
            // that button's visibility, which here hides a button that was shown.
            customizer->Popup(nullptr, 10, 10);
            QAction *about = MenuEntry(customizer->PopupMenu(), QStringLiteral("Informacje..."));
            QVERIFY(about);
            QVERIFY(!about->icon().isNull());
            about->trigger();
            customizer->PopupMenu()->close();
        }
        // Starts as true, the opposite of the expected value, so that only a real read can give
        // false.
        bool stored = true;
        QVERIFY(RegReadBool(SiteListKey + QStringLiteral("\\ToolBar1"),
                            QStringLiteral("tbactAbout.Visible"), stored));
        QVERIFY(!stored);
        TFixture f;
        Build(f);
        TSiteListForm *form = f.Form();
        QVERIFY(!form->ToolBar1->findChild<QAction *>(QStringLiteral("tbactAbout"))->isVisible());
        // The command stays in the pop-up menu and runs from there; so does a command whose
        // button the default layout hides.
        for (const QString &text : {u"Informacje..."_qs, u"Opcje..."_qs}) {
            QAction *entry = MenuEntry(form->PopupMenu1, text);
            QVERIFY(entry && entry->isVisible() && entry->isEnabled());
        }
        MenuEntry(form->PopupMenu1, QStringLiteral("Informacje..."))->trigger();
        QCOMPARE(FQuillet.Calls.last().Interface, QStringLiteral("IAboutIntf"));
    }

    // The scripted dialogs change the value they are given in both rows and differ only in what
    // they return. On Cancel the changed colour and font must therefore be dropped, not just left
    // unread.
    void colourAndFont_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void colourAndFont()
    {
        QFETCH(bool, ok);
        TFixture f;
        Build(f);
        TSiteListForm *form = f.Form();
        TColor offered = 0;
        TFont fontOffered;
        form->ColorDialog = [&](TColor &Color) {
            // Copied before the value is overwritten, to check that the dialog opens with the
            // present colour.
            offered = Color;
            Color = 0x00AA00;
            return ok;
        };
        form->FontDialog = [&](TFont &Font) {
            fontOffered = Font;
            Font.SetSize(17);
            Font.SetColor(0x0000AA);
            return ok;
        };
        form->ActionBackgroundColor->trigger();
        form->ActionFont->trigger();
        QCOMPARE(offered, TColor(0xFFFBF0));
        // The tree has no font of its own yet, so the dialog has to be offered the one it takes
        // from the form.
        QCOMPARE(fontOffered.Name(), form->font().family());
        QCOMPARE(form->ElTree1->BkColor, ok ? TColor(0x00AA00) : TColor(0xFFFBF0));
        QCOMPARE(form->ElTree1->TextColor, ok ? TColor(0x0000AA) : clWindowText);
        QCOMPARE(form->ElTree1->font().pointSize() == 17, ok);
        QCOMPARE(form->ElTree1->testAttribute(Qt::WA_SetFont), ok);
    }

    // The standard dialogs of "Wygląd listy" and "Układ okien" as the program shows them after
    // its language set-up: Qt's own labels and buttons in Polish too, not only the titles.
    void standardDialogsInPolish_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("colour") << "ActionBackgroundColor"
                                << QStringList{u"&Barwa:"_qs, u"&Czerwień:"_qs,
                                               u"&Kolory podstawowe"_qs, u"Anuluj"_qs};
        QTest::newRow("font") << "ActionFont"
                              << QStringList{u"&Czcionka"_qs, u"St&yl czcionki"_qs, u"&Rozmiar"_qs,
                                             u"Efekty"_qs, u"Anuluj"_qs};
        QTest::newRow("layout file")
            << "ActionExportDeviceSettings"
            << QStringList{u"Nazwa &pliku:"_qs, u"Pliki rodzaju:"_qs, u"Anuluj"_qs};
    }
    // No hook is set for these dialogs, so the real ones open. The action does not return while
    // its dialog is open, and a timer has to read the dialog and close it from inside the dialog's
    // own event loop.
    void standardDialogsInPolish()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, texts);
        // The registry was cleared by init(), so no language is stored, and the call is expected
        // to return false.
        QVERIFY(!LoadLocaleFromRegistry(lsCheckResourceFiles));
        // Takes the translation out again on every way out of the test, a failed check included,
        // so that later tests do not run with Qt's texts in Polish.
        const auto restore = qScopeGuard([] { InstallQtTranslation(0); });
        TFixture f;
        Build(f);
        QStringList shown;
        auto *timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [&shown, timer] {
            QWidget *dialog = QApplication::activeModalWidget();
            // The timer may fire before the dialog is up; it then tries again after 20 ms.
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before anything else, so the texts are gathered once and Escape is sent to
            // this dialog alone.
            timer->stop();
            for (QLabel *label : dialog->findChildren<QLabel *>())
                shown << label->text();
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                shown << button->text();
            for (QGroupBox *group : dialog->findChildren<QGroupBox *>())
                shown << group->title();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        timer->start();
        f.Form()->findChild<QAction *>(command)->trigger();
        // The timer's function holds a reference to the local list of texts, so the timer has to
        // be gone before the test ends. This also stops it if no dialog ever came up.
        delete timer;
        for (const QString &text : std::as_const(texts))
            QVERIFY2(shown.contains(text), qPrintable(text + QStringLiteral(" not in: ") +
                                                      shown.join(QStringLiteral(", "))));
    }

    void optionsAndAbout()
    {
        TFixture f;
        Build(f);
        f.Form()->actOption->trigger();
        f.Form()->actAbout->trigger();
        QCOMPARE(FQuillet.Calls.size(), 2);
        QCOMPARE(FQuillet.Calls[0].Interface, QStringLiteral("IOptionIntf"));
        QCOMPARE(FQuillet.Calls[0].Args, QVariantList({u"Orvix"_qs}));
        QCOMPARE(FQuillet.Calls[1].Interface, QStringLiteral("IAboutIntf"));
        // Both dialogs are given a parent window.
        QVERIFY(FQuillet.Calls[0].HasParent && FQuillet.Calls[1].HasParent);
    }

    void configCommand_data()
    {
        QTest::addColumn<bool>("raises");
        QTest::newRow("editor ends") << false;
        QTest::newRow("editor raises") << true;
    }
    // The editor runs in place of the list: the settings and the net are stored, the list is
    // hidden, the editor is called and the list is shown again. An exception from the editor must
    // end in the same state as a normal return, with the one difference that the error is
    // reported.
    void configCommand()
    {
        QFETCH(bool, raises);
        TFixture f;
        Build(f, false);
        // Puts the net into its file while no device is off-line. The 1 read in the editor can
        // then only come from a second save, made by the command itself.
        f.Net.SaveToFile(QString());
        f.Net.ShowManager(nullptr);
        TSiteListForm *form = f.Form();
        // The off-line function is the third one of the device but the fourth child of its item,
        // so positions in the tree are not function indexes. Running it makes OfflineChanged()
        // true.
        form->ExecuteItem(form->ElTree1->Item(0)->Child(3)); // "Wyłącz z pracy" of Z0
        QVERIFY(form->OfflineChanged());
        f.Net.Device(0)->SetOffline(true);
        // The starting values are the opposite of what is expected, so the checks fail if the
        // editor hook is never called.
        bool runningInEditor = false, shownInEditor = true;
        QString offlineInEditor;
        f.Host.OnEditor = [&](TContainerNet &Net) {
            auto *list = dynamic_cast<TSiteListForm *>(Net.SiteList());
            runningInEditor = list && list->ConfigRunning;
            shownInEditor = list && list->isVisible();
            // The file is read from inside the hook, because it has to be up to date before the
            // editor works with it, not merely afterwards.
            offlineInEditor =
                TMemIniFile(Net.DefaultFileName())
                    .ReadString(QStringLiteral("Device0"), QStringLiteral("Offline"), QString());
            if (raises)
                throw Exception(QStringLiteral("editor failed"));
        };
        form->ActionConfig->trigger();
        QVERIFY(runningInEditor);
        QVERIFY(!shownInEditor);
        QCOMPARE(offlineInEditor, QStringLiteral("1"));
        // The list is asked for again through Form() instead of using the earlier pointer, so the
        // checks do not depend on the editor having left the same form in place.
        QVERIFY(f.Form());
        QVERIFY(!f.Form()->ConfigRunning);
        QVERIFY(f.Form()->isVisible());
        // While the editor runs no list is in sight, and that must not be taken for the end of the
        // program.
        QVERIFY(!f.Host.Journal.contains(QStringLiteral("Shutdown")));
        QCOMPARE(FErrors, raises ? QStringList({u"editor failed"_qs}) : QStringList());
        int stored = -1;
        // The key was empty at the start, so the presence of the value is enough to show that the
        // settings were stored on the way to the editor.
        QVERIFY(RegReadInteger(SiteListKey, QStringLiteral("SiteListWidth"), stored));
    }

    // A store that cannot be written: the reason is shown before the editor, which opens all
    // the same; when the list goes it is only reported on standard error.
    void settingsNotStored()
    {
        TFixture f;
        Build(f, false);
        f.Net.SaveToFile(QString());
        f.Net.ShowManager(nullptr);
        // The hive file is overwritten with text that is no hive, after the list has read its
        // settings. From here on a write to the user's settings fails.
        WriteFile(RegistryHiveFile(HKEY_CURRENT_USER), "no hive\n");
        f.Form()->ActionConfig->trigger();
        // The editor's entry is the only one in the host's journal, so the failure neither kept it
        // from running nor ended the program.
        QCOMPARE(f.Host.Journal, QStringList({u"RunEditor"_qs}));
        QCOMPARE(FErrors.size(), 1);
        QVERIFY(Boxes().isEmpty());
        QVERIFY(f.Form() && f.Form()->isVisible());
        // Removed so that the registry can be used again by init() before the next test.
        QFile::remove(RegistryHiveFile(HKEY_CURRENT_USER));
    }

    void reopenDeviceWindows_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("runs");
        // Of "2,x,5" only the 2 is run: x is no number, and 5 is past the last of the device's
        // functions, 0 to 2. A bad entry is passed over and does not end the list.
        QTest::newRow("2,x,5") << "2,x,5"
                               << "" << QStringList({"OptionExecute 2"});
        QTest::newRow("function 0") << "0"
                                    << "" << QStringList({"OptionExecute 0"});
        QTest::newRow("the user's value wins") << "1"
                                               << "0" << QStringList({"OptionExecute 1"});
        // The machine's value is taken whole and in its own order, so 1 runs before 0. The row
        // above it shows that the two values are not merged.
        QTest::newRow("the machine's when no user's")
            << ""
            << "1,0" << QStringList({"OptionExecute 1", "OptionExecute 0"});
    }
    void reopenDeviceWindows()
    {
        QFETCH(QString, user);
        QFETCH(QString, machine);
        QFETCH(QStringList, runs);
        TFixture f;
        Build(f, false);
        // Layouts are kept under the device's GUID. The second device is used, so running the
        // functions of whichever device comes first would not pass for the right result.
        const QString key = DeviceSettingsKey + QStringLiteral("\\") + f.Net.Device(1)->GUID();
        // An empty column means that the value is not written at all, which is different from a
        // value that is there and empty.
        if (!user.isEmpty())
            WriteString(HKEY_CURRENT_USER, key, QStringLiteral("ActiveOptions"), user);
        if (!machine.isEmpty())
            WriteString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ActiveOptions"), machine);
        f.Net.ShowManager(nullptr);
        QStringList executed;
        for (const QString &line : FLibrary.Journal.filter(QStringLiteral("OptionExecute")))
            executed << line.section(u' ', 0, 1);
        QCOMPARE(executed, runs);
        QCOMPARE(FLibrary.Journal.filter(QStringLiteral("OptionExecute")).size(), runs.size());
    }

    void reopenAfterARebuild()
    {
        TFixture f;
        Build(f, false);
        WriteString(HKEY_CURRENT_USER,
                    DeviceSettingsKey + QStringLiteral("\\") + f.Net.Device(0)->GUID(),
                    QStringLiteral("ActiveOptions"), QStringLiteral("0,1"));
        f.Net.ShowManager(nullptr);
        // Showing the list has already run both functions once. The journal starts afresh so that
        // the 2 below counts the explicit call alone.
        FLibrary.Journal.clear();
        // The first function's run rebuilds the tree: the second is found in the new one.
        Object(f, 0)->OnOptionExecute = [&](int Index) {
            if (Index == 0)
                f.Form()->FillTree(nullptr);
        };
        // Items of the old tree must not be held from one function to the next, as the first run
        // replaces them all. The second call in the journal shows that the walk went on.
        f.Form()->ReopenDeviceWindows();
        QCOMPARE(FLibrary.Journal.filter(QStringLiteral("OptionExecute")).size(), 2);
    }

    void layoutsRoundTrip()
    {
        TFixture f;
        Build(f);
        TSiteListForm *form = f.Form();
        // The first and the third device get a layout and the second none, so the import has to
        // match layouts to devices by GUID and not by position.
        const QString keyA = DeviceSettingsKey + QStringLiteral("\\") + f.Net.Device(0)->GUID();
        const QString keyB = DeviceSettingsKey + QStringLiteral("\\") + f.Net.Device(2)->GUID();
        WriteString(HKEY_CURRENT_USER, keyA, QStringLiteral("ActiveOptions"), QStringLiteral("1"));
        WriteString(HKEY_CURRENT_USER, keyB, QStringLiteral("ActiveOptions"),
                    QStringLiteral("0,1"));
        const QString file = FDir.filePath(QStringLiteral("layout.reg"));
        // Removed so that the existence check below speaks of this export.
        QFile::remove(file);
        QString proposedFolder;
        form->SaveDialog = [&](const QString &, const QString &Folder) {
            proposedFolder = Folder;
            return file;
        };
        FLibrary.Journal.clear();
        form->ActionExportDeviceSettings->trigger();
        // The export asks each of the three devices for its windows.
        QCOMPARE(FLibrary.Journal.filter(QStringLiteral("GetWindowList")).size(), 3);
        QVERIFY(QFileInfo::exists(file));
        QString appData;
        bool a = false, b = false;
        GetPathSetting(ProductKey, QStringLiteral("AppDataPath"), a, b, appData);
        QCOMPARE(proposedFolder, appData);

        // Reset with No changes nothing; with Yes the windows close and the layouts go.
        FQuillet.Result = 7;
        form->ActionResetDeviceSettings->trigger();
        QString value;
        // After No the value can still be read, so neither the windows' layouts nor their key were
        // touched.
        QVERIFY(RegReadString(keyA, QStringLiteral("ActiveOptions"), value));
        FQuillet.Result = 6;
        FLibrary.Journal.clear();
        form->ActionResetDeviceSettings->trigger();
        QCOMPARE(Boxes().last().Args, QVariantList({u"Przywrócić domyślne ustawienia okien ?"_qs,
                                                    u"Orvix; Lista urządzeń"_qs, 36}));
        QCOMPARE(FLibrary.Journal.filter(QStringLiteral("Close")).size(), 3);
        TRegistry registry(KEY_READ);
        // The whole key is gone, not just the values. The import below then starts from nothing,
        // and all it finds must come from the file.
        QVERIFY(!registry.KeyExists(DeviceSettingsKey));

        QString proposedName;
        form->OpenDialog = [&](const QString &FileName, const QString &) {
            proposedName = FileName;
            return file;
        };
        FLibrary.Journal.clear();
        form->ActionImportDeviceSettings->trigger();
        // The dialog for opening proposes the file that was last exported, with its full path.
        QCOMPARE(proposedName, file);
        QVERIFY(RegReadString(keyA, QStringLiteral("ActiveOptions"), value));
        QCOMPARE(value, QStringLiteral("1"));
        QVERIFY(RegReadString(keyB, QStringLiteral("ActiveOptions"), value));
        QCOMPARE(value, QStringLiteral("0,1"));
        QStringList executed;
        for (const QString &line : FLibrary.Journal.filter(QStringLiteral("OptionExecute")))
            executed << line.section(u' ', 0, 1);
        // After the import the stored functions are run as at start-up: 1 for the first device,
        // then 0 and 1 for the third.
        QCOMPARE(executed, QStringList({"OptionExecute 1", "OptionExecute 0", "OptionExecute 1"}));
        // Both boxes are the questions of the reset, so export and import went through without a
        // message.
        QVERIFY(Boxes().size() == 2);
    }

    void exportFailures_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("target");
        QTest::newRow("no DeviceSettings key") << false << "old.reg";
        QTest::newRow("folder that does not exist") << true << "missing/layout.reg";
    }
    // A failed export must leave the target as it was. In the first row an older file keeps its
    // bytes, and in the second no file comes into being.
    void exportFailures()
    {
        QFETCH(bool, withKey);
        QFETCH(QString, target);
        TFixture f;
        Build(f);
        if (withKey)
            WriteString(HKEY_CURRENT_USER, DeviceSettingsKey + QStringLiteral("\\{X}"),
                        QStringLiteral("ActiveOptions"), QStringLiteral("1"));
        const QString file = FDir.filePath(target);
        const QByteArray old = "old layout, kept byte for byte\r\n";
        if (!withKey)
            WriteFile(file, old);
        f.Form()->SaveDialog = [&](const QString &, const QString &) { return file; };
        f.Form()->ActionExportDeviceSettings->trigger();
        QCOMPARE(Boxes().size(), 1);
        const QStringList lines = Boxes()[0].Args[0].toString().split(u'\n');
        QCOMPARE(lines.mid(0, 2), QStringList({u"Operacja zakończona niepowodzeniem"_qs,
                                               u"Nie zapisano układu okien"_qs}));
        // The third line is the reason. Its wording depends on the cause, so it is only required
        // to be there.
        QVERIFY(lines.size() == 3 && !lines[2].isEmpty());
        QCOMPARE(Boxes()[0].Args.mid(1), QVariantList({u"Orvix; Lista urządzeń"_qs, 48}));
        QCOMPARE(FileBytes(file), withKey ? QByteArray("<missing>") : old);
    }

    void rejectedImports_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray header = "Windows Registry Editor Version 5.00\r\n\r\n";
        // A proper section that comes first in the damaged files. If sections were applied while
        // reading, this one would already be in the hive when the bad part is met.
        const QByteArray inside =
            "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettings\\{A}]\r\n"
            "\"ActiveOptions\"=\"1\"\r\n\r\n";
        QTest::newRow("machine key")
            << header + inside +
                   "[HKEY_LOCAL_MACHINE\\Software\\Kolmar\\Orvix\\DeviceSettings\\{A}]\r\n"
                   "\"ActiveOptions\"=\"1\"\r\n";
        QTest::newRow("the product key with Locale")
            << header + inside +
                   "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix]\r\n\"Locale\"=dword:00000409\r\n";
        // The key begins with the allowed key's name but is not below it. Comparing the beginning
        // of the text would not do; the name has to end there or go on with a backslash.
        QTest::newRow("DeviceSettingsX")
            << header + inside +
                   "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettingsX]\r\n\"a\"="
                   "\"b\"\r\n";
        QTest::newRow("deleting the product key")
            << header + inside + "[-HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix]\r\n";
        QTest::newRow("does not parse") << header + inside + "this is no registry line\r\n";
        // Empty content means that no file is written, so the dialog names one that does not
        // exist.
        QTest::newRow("cannot be read") << QByteArray();
    }
    void rejectedImports()
    {
        QFETCH(QByteArray, content);
        TFixture f;
        Build(f);
        OpenWindows(f);
        // These values give each bad section something to damage: a Locale that could be
        // overwritten or deleted, and a machine value of 0 that the file would turn into 1.
        WriteString(HKEY_CURRENT_USER, ProductKey, QStringLiteral("Locale"), QStringLiteral("x"));
        WriteString(HKEY_LOCAL_MACHINE, DeviceSettingsKey + QStringLiteral("\\{A}"),
                    QStringLiteral("ActiveOptions"), QStringLiteral("0"));
        // Whole hive files are compared, so any change at all is noticed, even in keys that the
        // test does not name.
        const QByteArray user = FileBytes(RegistryHiveFile(HKEY_CURRENT_USER));
        const QByteArray machine = FileBytes(RegistryHiveFile(HKEY_LOCAL_MACHINE));
        const QString file = FDir.filePath(QStringLiteral("rejected.reg"));
        QFile::remove(file);
        if (!content.isEmpty())
            WriteFile(file, content);
        f.Form()->OpenDialog = [&](const QString &, const QString &) { return file; };
        FLibrary.Journal.clear();
        f.Form()->ActionImportDeviceSettings->trigger();
        QCOMPARE(FileBytes(RegistryHiveFile(HKEY_CURRENT_USER)), user);
        QCOMPARE(FileBytes(RegistryHiveFile(HKEY_LOCAL_MACHINE)), machine);
        QCOMPARE(Boxes().size(), 1);
        QCOMPARE(Boxes()[0].Args,
                 QVariantList({u"Operacja zakończona niepowodzeniem\nAnulowano polecenie importu "
                               u"ustawień"_qs,
                               u"Orvix; Lista urządzeń"_qs, 48}));
        // The windows were closed although the import was refused, and no stored function was run
        // to open them again.
        QCOMPARE(FLibrary.Journal.filter(QStringLiteral("Close")).size(), 3);
        QVERIFY(FLibrary.Journal.filter(QStringLiteral("OptionExecute")).isEmpty());
    }

    // A layout file that is no regular file is refused by its kind, never opened: a FIFO
    // would hold the user's thread until something writes to it.
    void importOfNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void importOfNoRegularFile()
    {
        QFETCH(QString, kind);
        TFixture f;
        Build(f);
        OpenWindows(f);
        const QByteArray user = FileBytes(RegistryHiveFile(HKEY_CURRENT_USER));
        const QString file = FDir.filePath(QStringLiteral("none.reg"));
        std::unique_ptr<TFifoWatch> fifo;
        // Runs on every way out. The watch is ended before the name is removed, and rmdir() is the
        // second attempt because QFile::remove() does not take away a folder.
        const auto removed = qScopeGuard([&] {
            fifo.reset();
            if (!QFile::remove(file))
                QDir().rmdir(file);
        });
        if (kind == "fifo") {
            fifo = std::make_unique<TFifoWatch>(file);
            QVERIFY(fifo->Made());
        } else {
            QVERIFY(QDir().mkdir(file));
        }
        f.Form()->OpenDialog = [&](const QString &, const QString &) { return file; };
        f.Form()->ActionImportDeviceSettings->trigger();
        QCOMPARE(FileBytes(RegistryHiveFile(HKEY_CURRENT_USER)), user);
        QCOMPARE(Boxes().size(), 1);
        QCOMPARE(Boxes()[0].Args.value(0).toString(),
                 u"Operacja zakończona niepowodzeniem\nAnulowano polecenie importu ustawień"_qs);
        if (fifo)
            QVERIFY(!fifo->Opened());
    }

    void acceptedImports_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        const QString text =
            QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettings\\{A}]\r\n"
                           "\"ActiveOptions\"=\"1,2\"\r\n");
        // The length is given because these are raw bytes and not text. Each character follows
        // with its low byte first, so W, which is 0x57, becomes 57 00.
        QByteArray utf16("\xFF\xFE", 2);
        for (const QChar c : text) {
            utf16.append(char(c.unicode() & 0xFF));
            utf16.append(char(c.unicode() >> 8));
        }
        QTest::newRow("UTF-16 LE with a byte-order mark") << utf16 << "1,2";
        // This file uses plain line feeds and spells the key in capitals, since registry key names
        // do not depend on case. It deletes one key and, in another, a single value.
        QTest::newRow("deletions under DeviceSettings")
            << QByteArray("Windows Registry Editor Version 5.00\n\n"
                          "[-HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettings\\{B}]\n"
                          "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DEVICESETTINGS\\{A}]\n"
                          "\"ActiveOptions\"=-\n")
            << "";
    }
    void acceptedImports()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        TFixture f;
        Build(f);
        WriteString(HKEY_CURRENT_USER, DeviceSettingsKey + QStringLiteral("\\{A}"),
                    QStringLiteral("ActiveOptions"), QStringLiteral("0"));
        WriteString(HKEY_CURRENT_USER, DeviceSettingsKey + QStringLiteral("\\{B}"),
                    QStringLiteral("ActiveOptions"), QStringLiteral("0"));
        const QString file = FDir.filePath(QStringLiteral("accepted.reg"));
        WriteFile(file, content);
        f.Form()->OpenDialog = [&](const QString &, const QString &) { return file; };
        f.Form()->ActionImportDeviceSettings->trigger();
        QVERIFY(Boxes().isEmpty());
        QString value;
        // The result of the read is not checked, because in the second row the value has been
        // deleted. The string then stays empty, which is what the row expects.
        RegReadString(DeviceSettingsKey + QStringLiteral("\\{A}"), QStringLiteral("ActiveOptions"),
                      value);
        QCOMPARE(value, expected);
        TRegistry registry(KEY_READ);
        // The content itself tells the rows apart: the file with the byte-order mark leaves {B}
        // alone, and the other one deletes it.
        QCOMPARE(registry.KeyExists(DeviceSettingsKey + QStringLiteral("\\{B}")),
                 content.startsWith("\xFF\xFE"));
    }

    // Before any registration of the viewer's class.
    void recordingViewerUnregistered()
    {
        TFixture f;
        Build(f);
        const QString tresko = Script(QStringLiteral("tresko-first"));
        WriteString(HKEY_CURRENT_USER, ProductKey, QStringLiteral("TreskoProgram"), tresko);
        f.Form()->actTresko->trigger();
        QCOMPARE(FErrors.size(), 1);
        // The failed attempt must not leave anything behind that would keep the next one from
        // making the object.
        QVERIFY(!f.Form()->RecordingViewer);
        RegisterTreskoServer();
        f.Form()->actTresko->trigger();
        QTRY_VERIFY(RecordedArguments(tresko));
        // Still the one error from the first attempt.
        QCOMPARE(FErrors.size(), 1);
    }

    void recordingViewer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("machineOnly");
        // The path has to arrive as one argument, character for character. Were it passed through
        // a shell, the quotes would vanish and the two touch commands would create a file named x.
        QTest::newRow("blanks, quotes and a command")
            << "/srv/rec \"a\" 'b'; $(touch x) `touch x`" << false;
        // The program's name is in the user's hive and the path only in the machine's, so the
        // fallback works for each value and not for the key as a whole.
        QTest::newRow("only in the machine hive") << "/srv/recordings" << true;
        // An empty path leads to no argument at all, not to an empty one.
        QTest::newRow("empty") << "" << false;
    }
    void recordingViewer()
    {
        QFETCH(QString, path);
        QFETCH(bool, machineOnly);
        RegisterTreskoServer();
        TFixture f;
        Build(f);
        const QString tresko = Script(QStringLiteral("tresko"));
        WriteString(HKEY_CURRENT_USER, ProductKey, QStringLiteral("TreskoProgram"), tresko);
        WriteString(machineOnly ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, ProductKey,
                    QStringLiteral("LibraryPath"), path);
        f.Form()->actTresko->trigger();
        QTRY_VERIFY(RecordedArguments(tresko));
        QCOMPARE(*RecordedArguments(tresko), path.isEmpty() ? QStringList() : QStringList({path}));
        // Looks for the file that touch would have made, in the working folder and beside the
        // script.
        QVERIFY(!QFileInfo::exists(QStringLiteral("x")));
        QVERIFY(!QFileInfo::exists(FDir.filePath(QStringLiteral("x"))));
        // The viewer object stays for the next use.
        const std::shared_ptr<IOleTresko> viewer = f.Form()->RecordingViewer;
        QVERIFY(viewer);
        // Without this the poll below would be met by the record of the first run.
        QFile::remove(tresko + QStringLiteral(".args"));
        f.Form()->actTresko->trigger();
        QTRY_VERIFY(RecordedArguments(tresko));
        QCOMPARE(f.Form()->RecordingViewer, viewer);
        QVERIFY(FErrors.isEmpty());
    }

    // A viewer that cannot be started is named, with the reason: the event-log viewer in a
    // box of its own, the recording viewer in the error the viewer's object raises.
    void viewerNotStarted_data()
    {
        QTest::addColumn<QString>("viewer"); // "actQUEN" or "actTresko"
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        // Both viewers go through the same five causes, so ten rows come out, named after the
        // viewer and the cause.
        for (const char *viewer : {"actQUEN", "actTresko"}) {
            const QString name = QString::fromLatin1(viewer);
            QTest::addRow("%s, no file", viewer) << name << "missing"
                                                 << "nie ma takiego pliku";
            QTest::addRow("%s, a folder", viewer) << name << "folder"
                                                  << "to jest folder, nie program";
            // The file lacks the right to run, while in the next row it has the right but holds no
            // program, so there the refusal comes from the system at the start.
            QTest::addRow("%s, not executable", viewer) << name << "plain"
                                                        << "plik nie ma prawa do uruchamiania";
            QTest::addRow("%s, not a program", viewer) << name << "garbage"
                                                       << "system odmówił uruchomienia";
            // A name without a folder is looked up along PATH, so the message speaks of the search
            // and not of a missing file.
            QTest::addRow("%s, not in PATH", viewer)
                << name << "name"
                << "nie znaleziono programu w folderach ścieżki PATH";
        }
    }
    void viewerNotStarted()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        // With the class registered the recording viewer's object can be made, and the failure is
        // then that of starting the program.
        RegisterTreskoServer();
        TFixture f;
        Build(f);
        QString program = FDir.filePath(QStringLiteral("viewer-") + cause);
        if (cause == QLatin1String("folder")) {
            // The folder is used by the rows of both viewers. mkpath() also succeeds if it is
            // already there, where mkdir() would fail.
            QVERIFY(QDir().mkpath(program));
        } else if (cause == QLatin1String("plain") || cause == QLatin1String("garbage")) {
            // The literal is split because a hexadecimal escape takes in every hex digit that
            // follows, and the E would otherwise become part of it.
            WriteFile(program, "\x7f"
                               "ELF not really");
            if (cause == QLatin1String("garbage"))
                QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        } else if (cause == QLatin1String("name")) {
            program = QStringLiteral("orvix-no-such-viewer");
        }
        const bool events = viewer == QLatin1String("actQUEN");
        WriteString(HKEY_CURRENT_USER, ProductKey,
                    events ? QStringLiteral("LumenoProgram") : QStringLiteral("TreskoProgram"),
                    program);
        (events ? f.Form()->actQUEN : f.Form()->actTresko)->trigger();
        // Both viewers' failures are the list's own error box: one title, one look.
        QVERIFY(FErrors.isEmpty());
        QCOMPARE(Boxes().size(), 1);
        QCOMPARE(Boxes()[0].Args.mid(1), QVariantList({u"Orvix; Lista urządzeń"_qs, 16}));
        const QString shown = Boxes()[0].Args[0].toString();
        const QString kind = events ? u"przeglądarki zdarzeń"_qs : u"przeglądarki rejestracji"_qs;
        QVERIFY2(shown.contains(kind), qPrintable(shown));
        // The program is named as it was configured, so the user can find the entry that has to be
        // put right.
        QVERIFY2(shown.contains(program), qPrintable(shown));
        QVERIFY2(shown.contains(reason), qPrintable(shown));
    }

    void eventLogViewer()
    {
        TFixture f;
        Build(f);
        const QString lumeno = Script(QStringLiteral("lumeno"));
        // Written to the machine's hive alone, so the viewer's program is found there when the
        // user has no value of his own.
        WriteString(HKEY_LOCAL_MACHINE, ProductKey, QStringLiteral("LumenoProgram"), lumeno);
        f.Form()->actQUEN->trigger();
        QTRY_VERIFY(RecordedArguments(lumeno));
        // The event viewer is started without arguments, while the recording viewer is handed a
        // path.
        QCOMPARE(*RecordedArguments(lumeno), QStringList());
    }
};

int main(int argc, char **argv)
{
    // Declared first, so the folder given to the screen set-up outlives the application object.
    QTemporaryDir dir;
    // Comes before QApplication, because Qt chooses and configures its platform plugin while that
    // object is built. A failure ends the program with 1, before any test runs.
    if (!UseTwoOffscreenScreens(dir))
        return 1;
    QApplication app(argc, argv);
    tst_SiteListCommands test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SiteListCommands.moc"
