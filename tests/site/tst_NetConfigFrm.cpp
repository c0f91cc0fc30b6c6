/*
 * Drives the network configuration editor through QtTest and checks the model, the tree, the
 * questions asked and the printed output. Many cases call Open, which builds one fixed model,
 * binds a fresh form to it and builds the tree for one of three views. The case then acts through
 * keys, mouse, synthetic drag events or actions, and compares indexes, row texts and Snapshot
 * lines with that model. ActionBack being enabled serves throughout as the sign that the form
 * holds unsaved changes. Message boxes are answered from FBoxes and error texts gather in FErrors,
 * while the printer and its dialog hooks are shared by the process and must be put back by each
 * printing case.
 */
#include "CommonNetUnit.h"
#include "NetConfigFrm.h"
#include "NetConfigPictures.h"
#include "Portiva_TLB.h"
#include "SiteListPictures.h"
#include "bravel/BravelServer.h"
#include "desktop/ApplicationWindow.h"
#include "desktop/MessageBoxFlags.h"
#include "printing/PrintFormatPageDialog.h"
#include "printing/PrintFormatPagePreview.h"
#include "printing/PrintFormatPageUnit.h"
#include "printing/ToolButtonPrint.h"
#include "registry/Registry.h"
#include "support/CupsFixture.h"
#include "support/EditorRows.h"
#include "support/NetSnapshot.h"
#include "support/PrivateBus.h"
#include "support/ScriptedQuillet.h"
#include "support/ToolRun.h"
#include "vcl/AppException.h"
#include "vcl/CommaText.h"
#include "vcl/IniFiles.h"
#include "widgets/StdCtrls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <memory>

// The network configuration editor on real channels of the communication server (activated
// on the test's own bus) and the real device-library stand-in, the dialog server scripted:
// the rows of the three views, in-place editing through the grid's own combo, drags as the
// grid receives them, and the commands with their questions.

namespace {

// Open, DefaultFile and WriteDefaultFile give this same key to their models, so they agree on
// where the default file lies.
const QString SoftKey = OrvixRegistryKey + QStringLiteral("\\Maldren");

// The tree as text, one line per row indented by level: "caption=value [code,image]", a "+"
// for an expanded row; an interface's property rows as one line of their codes.
QStringList Outline(TElTree *Tree)
{
    // The result is compared as a whole list, so a missing, extra or moved row fails the test
    // along with a wrong text.
    QStringList lines;
    for (int i = 0; i < Tree->Count(); ++i) {
        TElTreeItem *row = Tree->Item(i);
        const QString indent(row->Level(), u' ');
        // Tag 3 is the interface's own row and tag 0 a group heading, and both are printed in
        // full. The other rows that resolve to an interface are its channel settings, whose texts
        // depend on the channel and are checked elsewhere.
        const bool property = dynamic_cast<TContainerInterface *>(TNetConfigForm::ObjectOf(row)) &&
                              row->Tag != 3 && row->Tag != 0;
        if (property) {
            // The indent is part of the comparison, so codes join only with neighbours of the same
            // level. A TCP interface at level 0 thus yields the one line " #1,2,-4,13,12,14", and
            // a property row at another level starts a line of its own.
            if (!lines.isEmpty() && lines.last().startsWith(indent + u'#'))
                lines.last() += u',' + QString::number(row->Tag);
            else
                lines << indent + u'#' + QString::number(row->Tag);
            continue;
        }
        // The first arg call fills %1 to %3 together, and each later call fills the lowest marker
        // left, so the order of the calls matters. A collapsed site row with an empty second
        // column comes out as "Rozdzielnia= [2,0]".
        lines << QStringLiteral("%1%2=%3 [%4,%5]%6")
                     .arg(indent, row->Text(), row->ColumnText.value(0))
                     .arg(row->Tag)
                     .arg(row->ImageIndex)
                     .arg(row->Expanded() ? QStringLiteral(" +") : QString());
    }
    return lines;
}

// Builds the six lines that Outline gives for one device: the name at Level and five fields one
// level deeper. Keep the order and the codes in step with the form; the code -3 marks the device
// code row, which whichRowsEdit finds closed to editing.
QStringList DeviceRows(int Level, const QString &Name, int Address, const QString &Type,
                       const QString &Code, const QString &Id, const QString &Description)
{
    const QString in(Level, u' '), field(Level + 1, u' ');
    return {in + Name + QStringLiteral("= [2,1]"),
            field + QStringLiteral("Adres w sieci Modbus=%1 [6,-1]").arg(Address),
            field + QStringLiteral("Typ zespołu=%1 [4,-1]").arg(Type),
            field + QStringLiteral("Kod zespołu=%1 [-3,-1]").arg(Code),
            field + QStringLiteral("Nr fabryczny=%1 [7,-1]").arg(Id),
            field + QStringLiteral("Opis=%1 [5,-1]").arg(Description)};
}

// The tags of the property rows in tree order, six for TCP/IP and ten for serial. Without its sign
// a tag is the channel's property index, so -4 stands for property 4, the protocol row that
// refuses editing.
const QString TcpProps = QStringLiteral("#1,2,-4,13,12,14");
const QString SerialProps = QStringLiteral("#1,2,-4,5,6,7,8,9,10,11");

// The expected rows of the first device of BuildModel. Its code 160 is A0 in hexadecimal, padded
// to eight digits.
QStringList DeviceA(int Level)
{
    return DeviceRows(Level, QStringLiteral("Zespół A"), 5, QStringLiteral("Urządzenie nazwane"),
                      QStringLiteral("000000A0"), QStringLiteral("F-1"), QStringLiteral("Główny"));
}

// BuildModel gives this device a name and the code 80 (hexadecimal 50) but no address, so 248 here
// is the address a new device starts with. The factory number and the description stay empty for
// the same reason.
QStringList DeviceB(int Level)
{
    return DeviceRows(Level, QStringLiteral("Zespół B"), 248,
                      QStringLiteral("Sterownik rejestrowy"), QStringLiteral("00000050"), QString(),
                      QString());
}

// The name line carries no "+", so interfaces are expected collapsed. Their property rows are in
// the outline all the same, because Outline walks the rows whether or not they are shown.
QStringList Interface(int Level, const QString &Name, const QString &Props)
{
    return {QString(Level, u' ') + Name + QStringLiteral("= [3,2]"),
            QString(Level + 1, u' ') + Props};
}

} // namespace

// Holds the fixture that the cases share. The form keeps a plain pointer to the model, so the
// model has to outlive the form; Open and cleanup both release them in that order.
class tst_NetConfigFrm : public QObject {
    Q_OBJECT

private:
    // Started once for the whole run, since the communication server is activated on it and the
    // cases share that server.
    TPrivateBus FBus;
    // Supplies the answer to message boxes through Result and records the arguments of each box in
    // Calls. Made anew for each test, so the calls counted are the test's own.
    std::unique_ptr<TScriptedQuillet> FBoxes;
    std::unique_ptr<TContainerNet> FNet;
    std::unique_ptr<TNetConfigForm> FForm;
    // Filled by the handler that initTestCase installs in place of the application's error box. A
    // case that expects an error clears the list before going on to a step that must stay silent.
    QStringList FErrors;

    // Two interfaces (TCP/IP, serial), three devices (A on both interfaces, B on TCP/IP, C
    // on none), two sites (A and B at the first).
    void BuildModel(TContainerNet &Net)
    {
        // Clearing first makes the result the same whatever the model held before, so the indexes
        // used by the tests hold: interfaces 0 and 1, devices 0 to 2, sites 0 and 1.
        Net.Clear();
        TContainerInterface *tcp = Net.AddInterface(2);
        tcp->SetName(QStringLiteral("Łącze TCP"));
        TContainerInterface *serial = Net.AddInterface(0);
        serial->SetName(QStringLiteral("Linia szeregowa"));
        // Device codes are given in decimal and shown in the tree as eight hexadecimal digits: 160
        // as 000000A0, 80 as 00000050 and 1 as 00000001.
        TContainerDevice *a = Net.AddDevice(160);
        a->SetName(QStringLiteral("Zespół A"));
        a->SetModbusAddress(5);
        a->SetDeviceID(QStringLiteral("F-1"));
        a->SetDescription(QStringLiteral("Główny"));
        TContainerDevice *b = Net.AddDevice(80);
        b->SetName(QStringLiteral("Zespół B"));
        TContainerDevice *c = Net.AddDevice(1);
        c->SetName(QStringLiteral("Zespół C"));
        TContainerSite *s0 = Net.AddSite();
        s0->SetName(QStringLiteral("Rozdzielnia"));
        s0->SetDescription(QStringLiteral("Pole 1"));
        TContainerSite *s1 = Net.AddSite();
        s1->SetName(QStringLiteral("Stacja"));
        // The order of the links is data as well: a device's first interface link is its highest
        // priority. In a Snapshot these five calls read "DI 0 0", "DI 0 1", "DI 1 0", "DS 0 0" and
        // "DS 1 0", and the drag tests expect changes of exactly that list.
        Net.AddInterfaceLink(a, tcp);
        Net.AddInterfaceLink(a, serial);
        Net.AddInterfaceLink(b, tcp);
        Net.AddSiteLink(a, s0);
        Net.AddSiteLink(b, s0);
    }

    // Sets the editor up step by step instead of through ShowNetConfigForm, whose modal run would
    // hold the test until the form closed. Show may be false where a case needs neither focus nor
    // mouse nor visibility. FForm owns the returned form, so the pointer is good until the next
    // Open or cleanup.
    TNetConfigForm *Open(int View, bool Show = true)
    {
        // The old form still points at the old model, so it has to go before FNet is replaced.
        FForm.reset();
        FNet = std::make_unique<TContainerNet>();
        FNet->SetRegistrySoftKey(SoftKey);
        BuildModel(*FNet);
        FNet->SetViewType(View);
        FForm = std::make_unique<TNetConfigForm>();
        // The view type and the model must be in place before the next two calls, which set the
        // view actions and fill the tree from them.
        FForm->Model = FNet.get();
        FForm->UpdateViewActions();
        FForm->RebuildTree(nullptr, nullptr);
        if (Show) {
            FForm->show();
            // A warning rather than a check, because QVERIFY returns without a value and cannot
            // stand in a function that returns one.
            if (!QTest::qWaitForWindowExposed(FForm.get()))
                qWarning("editor not exposed");
        }
        return FForm.get();
    }

    // Gives null when the grid has no editor or one of another class. Fetch it again for each edit
    // rather than keeping it, as the rows and the edit may be gone after a commit.
    TComboBox *Editor() const { return qobject_cast<TComboBox *>(FForm->ElTree->InplaceEditor()); }

    // Gives the row and the grid the focus, so that the next key click reaches that row.
    void Focus(TElTreeItem *Row)
    {
        // RowAt gives null for a path that is not in the tree. The check ends this helper alone:
        // the test is marked as failed, but the caller runs on.
        QVERIFY(Row);
        FForm->ElTree->SetItemFocused(Row);
        FForm->ElTree->setFocus();
    }

    // Enter on the focused row, the text typed over the editor's, Enter again.
    void TypeInto(const QString &Text)
    {
        // The text has to fit Latin-1, because keyClicks passes each character on as a single
        // byte; letters such as "ł" go through TypeText instead.
        QTest::keyClick(FForm->ElTree, Qt::Key_Return);
        TComboBox *combo = Editor();
        QVERIFY(combo && combo->lineEdit());
        // Without the selection the typed text would be added to the old value instead of
        // replacing it.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), Text);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    }

    // Asks a throwaway model for the path, so it works while FNet is still empty, as in init and
    // before Open.
    QString DefaultFile() const
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        return net.DefaultFileName();
    }

    void WriteDefaultFile()
    {
        // The folder need not exist yet on a fresh profile, so it is made before the file is
        // written.
        QDir().mkpath(QFileInfo(DefaultFile()).absolutePath());
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        // Writes the same configuration that Open builds. A reload after a rename or a drag
        // therefore brings "Zespół A" back as device 0, which closeQuestions relies on.
        BuildModel(net);
        net.WriteConfiguration(DefaultFile());
    }

    // Drag-move and drop events on the viewport, as the grid gets them from its own drag.
    bool Drag(TElTreeItem *Dragged, TElTreeItem *Target, bool DropAnyway)
    {
        TElTree *tree = FForm->ElTree;
        // DragData takes no row and describes the tree's own state, so the dragged row is made the
        // focused one before it is called.
        tree->SetItemFocused(Dragged);
        // The target may lie in a collapsed branch or outside the viewport, where its rectangle
        // gives no usable point.
        Target->MakeVisible();
        const QPoint at = tree->visualItemRect(Target).center();
        // An event sent to a wrong point would test another row without anyone noticing, so the
        // run is aborted. QVERIFY is no choice here, since the function returns a value.
        if (at.isNull() || tree->itemAt(at) != Target)
            qFatal("drop target not shown");
        QMimeData mime;
        mime.setData(ElTreeDragMimeType(), tree->DragData());
        // The enter event comes before the move, in the order in which Qt delivers a real drag.
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &move);
        const bool accepted = move.isAccepted();
        // Without DropAnyway a refused move is followed by no drop, as in a real drag. With it the
        // drop handler is reached as well and has to refuse on its own.
        if (accepted || DropAnyway) {
            QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &drop);
        }
        // Tells what the move event answered, not what the drop did; callers check the model for
        // that.
        return accepted;
    }

private slots:
    // Order matters here: the bus must run before a service is written for it, and it must be the
    // session bus before the server library is registered and anything asks for a channel.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
        // Names the program that the bus starts when the service is first called, with the
        // arguments it is given. The binary comes from the build directory, so it has to be built
        // before this test runs.
        FBus.WriteService(
            QStringLiteral("pl.kolmar.Orvix.Portiva"),
            {QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"), QStringLiteral("EMBEDDING")});
        FBus.UseAsSessionBus();
        RegisterBravelServer();
        // Errors that would open a box and wait for a click are collected instead, so a failing
        // command cannot hang the run.
        SetApplicationErrorBox([this](const QString &Text) { FErrors << Text; });
    }

    // Gives each test, and each data row of it, fresh scripted boxes, an empty error list and no
    // default file. A case that needs the file on disk calls WriteDefaultFile itself.
    void init()
    {
        FBoxes = std::make_unique<TScriptedQuillet>();
        FErrors.clear();
        QFile::remove(DefaultFile());
    }

    // The form goes first because it points at the model, and the scripted boxes go last so that
    // they are still in place while the form is destroyed.
    void cleanup()
    {
        FForm.reset();
        FNet.reset();
        FBoxes.reset();
    }

    // The handler captures this object, so it is taken out before the object is destroyed.
    void cleanupTestCase() { SetApplicationErrorBox({}); }

    // Expected outlines of the one model in each view. The levels shift from view to view, which
    // is why the row helpers take a level.
    void viewRows_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("rows");
        const QString tcp = QStringLiteral("Łącze TCP"), serial = QStringLiteral("Linia szeregowa");
        // Device A is linked to both interfaces and so appears twice; device C has no link and
        // does not appear at all.
        QTest::newRow("interfaces")
            << 0 << "Konfiguracja wg interfejsów"
            << Interface(0, tcp, TcpProps) + QStringList{" Przyłączone urządzenia:= [0,-1] +"} +
                   DeviceA(2) + DeviceB(2) + Interface(0, serial, SerialProps) +
                   QStringList{" Przyłączone urządzenia:= [0,-1] +"} + DeviceA(2);
        // Each device is a top row here, device C included. Its "Interfejs:" heading is present
        // and expanded even though there is nothing beneath it.
        QTest::newRow("devices") << 1 << "Konfiguracja wg urządzeń"
                                 << DeviceA(0) + QStringList{" Interfejs:= [0,-1] +"} +
                                        Interface(2, tcp, TcpProps) +
                                        Interface(2, serial, SerialProps) + DeviceB(0) +
                                        QStringList{" Interfejs:= [0,-1] +"} +
                                        Interface(2, tcp, TcpProps) +
                                        DeviceRows(0, QStringLiteral("Zespół C"), 248,
                                                   QStringLiteral("Zabezpieczenie pola"),
                                                   QStringLiteral("00000001"), QString(),
                                                   QString()) +
                                        QStringList{" Interfejs:= [0,-1] +"};
        // Device C belongs to no site and is missing from this view. "Stacja" has no devices and
        // no description, so it shows just an empty "Opis" row.
        QTest::newRow("sites") << 2 << "Konfiguracja wg lokalizacji"
                               << QStringList{"Rozdzielnia= [2,0]", " Opis=Pole 1 [3,-1]"} +
                                      DeviceA(1) + QStringList{"  Interfejs:= [0,-1] +"} +
                                      Interface(3, tcp, TcpProps) +
                                      Interface(3, serial, SerialProps) + DeviceB(1) +
                                      QStringList{"  Interfejs:= [0,-1] +"} +
                                      Interface(3, tcp, TcpProps) +
                                      QStringList{"Stacja= [2,0]", " Opis= [3,-1]"};
    }
    // The form stays hidden, since the tree is built by RebuildTree and not by showing the window.
    // The last check makes sure that building the tree left the view type as it was set.
    void viewRows()
    {
        QFETCH(int, view);
        QFETCH(QString, caption);
        QFETCH(QStringList, rows);
        TNetConfigForm *form = Open(view, false);
        QCOMPARE(Outline(form->ElTree), rows);
        QCOMPARE(form->ElTree->Header()->Sections(0)->Text(), caption);
        QCOMPARE(form->ElTree->Header()->Sections(1)->Text(), QString());
        QCOMPARE(FNet->ViewType(), view);
    }

    // The property rows show the channel's own descriptions and current items.
    void propertyRowsFromTheChannel()
    {
        // Compares the first six rows under the TCP/IP interface, its property rows, with what the
        // channel answers, so the texts need not be repeated in the test.
        TNetConfigForm *form = Open(0, false);
        TElTreeItem *entry = RowAt(form->ElTree, {QStringLiteral("Łącze TCP")});
        QVERIFY(entry);
        const auto channel = FNet->Interface(0)->Channel();
        for (int i = 0; i < 6; ++i) {
            TElTreeItem *row = entry->Child(i);
            // The sign of the tag concerns editing and not the channel: the row tagged -4 shows
            // property 4.
            const int index = std::abs(int(row->Tag));
            QCOMPARE(row->Text(), channel->GetPropertyDescription(index));
            QString list;
            int item = 0, style = 0;
            // The channel returns its choices as one comma text together with the index of the
            // current one, and the cell shows that choice. For a list "a,b" and item 1 the row
            // would read "b".
            channel->GetProperty(index, list, item, style);
            QCOMPARE(row->ColumnText.value(0), CommaTextToStrings(list).value(item));
        }
        // A fixed value beside the comparison above, so that the test would notice if channel and
        // tree both gave an empty text.
        QCOMPARE(entry->Child(1)->ColumnText.value(0), QStringLiteral("TCP/IP"));
    }

    // The rule under test: a row that stands for an object edits its name in the first column too,
    // while a field row edits in the second column alone. Group headings and the device code do
    // not edit.
    void whichRowsEdit_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("edits");
        const QString tcp = QStringLiteral("Łącze TCP");
        const QString group = QStringLiteral("Przyłączone urządzenia:");
        const QString a = QStringLiteral("Zespół A");
        QTest::newRow("interface name, first column") << 0 << QStringList{tcp} << 0 << true;
        QTest::newRow("interface name, second column") << 0 << QStringList{tcp} << 1 << true;
        QTest::newRow("device group") << 0 << QStringList{tcp, group} << 1 << false;
        QTest::newRow("device name, first column") << 0 << QStringList{tcp, group, a} << 0 << true;
        QTest::newRow("address") << 0 << QStringList{tcp, group, a, "Adres w sieci Modbus"} << 1
                                 << true;
        QTest::newRow("address, first column")
            << 0 << QStringList{tcp, group, a, "Adres w sieci Modbus"} << 0 << false;
        QTest::newRow("device code")
            << 0 << QStringList{tcp, group, a, "Kod zespołu"} << 1 << false;
        QTest::newRow("device type") << 0 << QStringList{tcp, group, a, "Typ zespołu"} << 1 << true;
        QTest::newRow("site name") << 2 << QStringList{"Rozdzielnia"} << 0 << true;
        QTest::newRow("site description") << 2 << QStringList{"Rozdzielnia", "Opis"} << 1 << true;
        QTest::newRow("site description, first column")
            << 2 << QStringList{"Rozdzielnia", "Opis"} << 0 << false;
        QTest::newRow("interface group") << 1 << QStringList{a, "Interfejs:"} << 1 << false;
    }
    void whichRowsEdit()
    {
        QFETCH(int, view);
        QFETCH(QStringList, path);
        QFETCH(int, column);
        QFETCH(bool, edits);
        TNetConfigForm *form = Open(view);
        TElTreeItem *row = RowAt(form->ElTree, path);
        QVERIFY(row);
        // Asks the grid directly, without a key or a click, so the outcome depends on what the
        // form allows for this row and column.
        form->ElTree->EditItem(row, column);
        QCOMPARE(form->ElTree->IsEditing(), edits);
    }

    void protocolRowNeverEdits()
    {
        TNetConfigForm *form = Open(0);
        // The third child is the protocol row, going by the order in TcpProps. The tag is checked
        // first, so a changed row order shows up as that and not as a false pass.
        TElTreeItem *protocol = RowAt(form->ElTree, {QStringLiteral("Łącze TCP")})->Child(2);
        QCOMPARE(int(protocol->Tag), -4);
        form->ElTree->EditItem(protocol, 1);
        QVERIFY(!form->ElTree->IsEditing());
    }

    // The same name is edited from either column, so both rows expect the same editor text.
    void clickOnFocusedRowEdits_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("first column") << 0;
        QTest::newRow("second column") << 1;
    }
    void clickOnFocusedRowEdits()
    {
        QFETCH(int, column);
        TNetConfigForm *form = Open(0);
        TElTree *tree = form->ElTree;
        TElTreeItem *row = RowAt(tree, {QStringLiteral("Łącze TCP")});
        // The focus is put on another row, otherwise the first click would already land on a
        // focused row and start the edit.
        tree->SetItemFocused(RowAt(tree, {QStringLiteral("Linia szeregowa")}));
        QRect cell = tree->visualItemRect(row);
        // A hundred pixels into the column keeps the point clear of the indent and the expander at
        // the start of the first one.
        const int x = tree->header()->sectionViewportPosition(column) + 100;
        const QPoint at(x, cell.center().y());
        // The first click only selects.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        // Waits past the double click time for two reasons: the next click must not count as the
        // second half of a double click, and an edit started late by the first click would be
        // seen.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QVERIFY(!tree->IsEditing());
        QCOMPARE(tree->ItemFocused(), row);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        // The edit may begin some time after the click, so the condition is polled.
        QTRY_VERIFY(tree->IsEditing());
        QCOMPARE(Editor()->Text(), QStringLiteral("Łącze TCP"));
    }

    // Device A has a row under each interface, so one rename in the tree has to show in two
    // places.
    void renameShownTwice()
    {
        TNetConfigForm *form = Open(0);
        // A model built by calls does not count as read, which makes the change of this flag after
        // the edit visible.
        QVERIFY(!FNet->ConfigurationRead());
        const QString group = QStringLiteral("Przyłączone urządzenia:");
        Focus(
            RowAt(form->ElTree, {QStringLiteral("Łącze TCP"), group, QStringLiteral("Zespół A")}));
        TypeInto(QStringLiteral("Nowy zespol"));
        // Changed by the user, the configuration is theirs to save, read or not.
        QVERIFY(FNet->ConfigurationRead());
        QVERIFY(!form->ElTree->IsEditing());
        QCOMPARE(FNet->Device(0)->Name(), QStringLiteral("Nowy zespol"));
        // Both rows are looked up by the new name, so a row left with the old text gives null and
        // fails.
        QVERIFY(RowAt(form->ElTree, {QStringLiteral("Łącze TCP"), group, "Nowy zespol"}));
        QVERIFY(RowAt(form->ElTree, {QStringLiteral("Linia szeregowa"), group, "Nowy zespol"}));
        QVERIFY(form->ActionBack->isEnabled());
    }

    void typeChangeShowsNewCode()
    {
        // In the devices view each device has one row, so the rows found by path are unambiguous.
        TNetConfigForm *form = Open(1);
        Focus(RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Typ zespołu")}));
        QTest::keyClick(form->ElTree, Qt::Key_Return);
        TComboBox *combo = Editor();
        QVERIFY(combo);
        // Chosen by its text, since the position in the list is up to the device library. The code
        // it stands for is 240, hexadecimal F0, which the code row must show afterwards.
        combo->SetItemIndex(combo->findText(QStringLiteral("Koncentrator zabezpieczeń")));
        QTest::keyClick(combo, Qt::Key_Return);
        QCOMPARE(FNet->Device(0)->DeviceCode(), 240);
        // Looked up after the commit, because rebuilding the tree replaces the rows and a pointer
        // from before would be stale.
        TElTreeItem *code =
            RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Kod zespołu")});
        QVERIFY(code);
        QCOMPARE(code->ColumnText.value(0), QStringLiteral("000000F0"));
        // The tree was built again around the device, which stays focused and open.
        QCOMPARE(form->ElTree->ItemFocused(), RowAt(form->ElTree, {QStringLiteral("Zespół A")}));
        QVERIFY(form->ElTree->ItemFocused()->Expanded());
    }

    // A device of a code the device library does not list: its type list opens with nothing
    // chosen, and accepting it so ends the edit with nothing changed.
    void typeAcceptedWithNothingChosen()
    {
        TNetConfigForm *form = Open(1);
        // The code is set behind the form's back, so the tree has to be rebuilt before its rows
        // agree with the model.
        FNet->SetDeviceCode(FNet->Device(2), 0);
        form->RebuildTree(nullptr, nullptr);
        Focus(RowAt(form->ElTree, {QStringLiteral("Zespół C"), QStringLiteral("Typ zespołu")}));
        QTest::keyClick(form->ElTree, Qt::Key_Return);
        TComboBox *combo = Editor();
        QVERIFY(combo);
        // An index of -1 means that no entry is chosen. Enter then has to leave the code at 0 and
        // must not take an entry from the list.
        QCOMPARE(combo->ItemIndex(), -1);
        QTest::keyClick(combo, Qt::Key_Return);
        QCOMPARE(FErrors, QStringList());
        QVERIFY(!form->ElTree->IsEditing());
        QCOMPARE(FNet->Device(2)->DeviceCode(), 0);
        // No change was made, so Back stays disabled and closing asks nothing.
        QVERIFY(!form->ActionBack->isEnabled());
        form->ActionClose->trigger();
        QVERIFY(!form->isVisible());
        QCOMPARE(FBoxes->MessageBoxes(), QStringList());
    }

    // Changing the type swaps the channel and with it the set of property rows; the name and the
    // first property row have to survive that.
    void interfaceTypeChangeKeepsNameAndHost()
    {
        TNetConfigForm *form = Open(0);
        TElTreeItem *entry = RowAt(form->ElTree, {QStringLiteral("Łącze TCP")});
        // Read before the change, to be compared with the first row of the rebuilt entry.
        const QString host = entry->Child(0)->ColumnText.value(0);
        Focus(entry->Child(1));
        QTest::keyClick(form->ElTree, Qt::Key_Return);
        TComboBox *combo = Editor();
        QVERIFY(combo);
        // The first entry of the type list gives interface type 0, the serial one.
        combo->SetItemIndex(0);
        QTest::keyClick(combo, Qt::Key_Return);
        QCOMPARE(FNet->Interface(0)->TypeI(), 0);
        QCOMPARE(FNet->Interface(0)->Name(), QStringLiteral("Łącze TCP"));
        // Found anew by name, since the old entry belonged to the tree as it was before the
        // change.
        entry = RowAt(form->ElTree, {QStringLiteral("Łącze TCP")});
        QVERIFY(entry);
        QCOMPARE(entry->Child(0)->ColumnText.value(0), host);
        QCOMPARE(entry->Count(), 11); // the serial rows and the group
    }

    // Two kinds of refusal, text that is no integer and an integer outside 0..255, each with its
    // own message.
    void refusedAddressShown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a number")
            << "abc" << QStringLiteral(u"'abc' nie jest poprawną liczbą całkowitą");
        QTest::newRow("out of range")
            << "300" << QStringLiteral(u"Adres w sieci Modbus 300 spoza zakresu 0..255");
    }
    void refusedAddressShown()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        TNetConfigForm *form = Open(1);
        Focus(RowAt(form->ElTree,
                    {QStringLiteral("Zespół A"), QStringLiteral("Adres w sieci Modbus")}));
        TypeInto(text);
        // One refusal must give exactly one message; the text is then searched and not compared
        // whole, because the error box may add words of its own.
        QCOMPARE(FErrors.size(), 1);
        QVERIFY2(FErrors[0].contains(error), qPrintable(FErrors[0]));
        // The editor stays open with the refused text so that the user can correct it, and the
        // model keeps the old address 5.
        QVERIFY(form->ElTree->IsEditing());
        QCOMPARE(Editor()->Text(), text);
        QCOMPARE(FNet->Device(0)->ModbusAddress(), 5);
    }

    // Each character typed as a key whose text it is, as the keyboard of any language gives it.
    static void TypeText(QWidget *Widget, const QString &Text)
    {
        // The character travels as the text of an event with an unknown key, which a line edit
        // inserts just the same. This gets round the limit of keyClicks to Latin-1.
        for (const QChar c : Text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(Widget, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(Widget, &release);
        }
    }

    // A character that the configuration file cannot hold is refused where it is typed; one
    // the name already had (read from a UTF-8 file) may stay while the rest is mended.
    void charactersOutsideTheCodePage()
    {
        TNetConfigForm *form = Open(1);
        // This name cannot be typed in the editor, so it is put straight into the model and the
        // tree is rebuilt to show it.
        FNet->Device(1)->SetName(QStringLiteral(u"Київ"));
        form->RebuildTree(nullptr, nullptr);
        Focus(RowAt(form->ElTree, {QStringLiteral("Zespół A")}));
        QTest::keyClick(form->ElTree, Qt::Key_Return);
        TComboBox *named = Editor();
        QVERIFY(named && named->lineEdit());
        named->lineEdit()->selectAll();
        // "Ω", "→" and "Ж" are dropped one by one while the Polish letters, the space and the
        // digit stay, which leaves "Łódź 1". Refusing a character does not end the edit or report
        // an error.
        TypeText(named->lineEdit(), QStringLiteral(u"ΩŁódź→ 1Ж"));
        QCOMPARE(named->lineEdit()->text(), QStringLiteral(u"Łódź 1"));
        QTest::keyClick(named->lineEdit(), Qt::Key_Return);
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(FNet->Device(0)->Name(), QStringLiteral(u"Łódź 1"));
        Focus(RowAt(form->ElTree, {QStringLiteral(u"Київ")}));
        QTest::keyClick(form->ElTree, Qt::Key_Return);
        TComboBox *combo = Editor();
        QVERIFY(combo && combo->lineEdit());
        // Moves the cursor to the end and clears the selection. Backspace then takes away just the
        // last letter, "Ж" is refused and "w" accepted, so "Київ" becomes "Киїw" with its first
        // three letters untouched.
        combo->lineEdit()->end(false);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Backspace);
        TypeText(combo->lineEdit(), QStringLiteral(u"Жw"));
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        QCOMPARE(FNet->Device(1)->Name(), QStringLiteral(u"Киїw"));
    }

    // Text is typed before Escape, so the test shows that a pending change is thrown away and that
    // Back does not light up for it.
    void escapeChangesNothing()
    {
        TNetConfigForm *form = Open(1);
        Focus(RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Opis")}));
        QTest::keyClick(form->ElTree, Qt::Key_Return);
        TComboBox *combo = Editor();
        QVERIFY(combo);
        QTest::keyClicks(combo->lineEdit(), QStringLiteral("xyz"));
        QTest::keyClick(combo->lineEdit(), Qt::Key_Escape);
        QVERIFY(!form->ElTree->IsEditing());
        QCOMPARE(FNet->Device(0)->Description(), QStringLiteral("Główny"));
        QVERIFY(!form->ActionBack->isEnabled());
    }

    void deleteAndArrowKeys()
    {
        TNetConfigForm *form = Open(1);
        TElTreeItem *b = RowAt(form->ElTree, {QStringLiteral("Zespół B")});
        Focus(b);
        // An arrow key leaves the focus on the row in this grid, and so the delete below still
        // concerns device B.
        QTest::keyClick(form->ElTree, Qt::Key_Down);
        QCOMPARE(form->ElTree->ItemFocused(), b);
        // The answer has to be set before the key, as the question is asked and answered within
        // the key click.
        FBoxes->Result = IDYES;
        QTest::keyClick(form->ElTree, Qt::Key_Delete);
        QCOMPARE(FBoxes->Calls.size(), 1);
        QCOMPARE(FBoxes->Calls[0].Args,
                 (QVariantList{"Usuwanie obiektu \"Zespół B\"; Wykonać ?", "Usuwanie...", 36}));
        QCOMPARE(FNet->DeviceCount(), 2);
        QVERIFY(!RowAt(form->ElTree, {QStringLiteral("Zespół B")}));
        // Deleting a device takes its links along: of three interface links B held one and of two
        // site links one, so two and one remain.
        QCOMPARE(FNet->InterfaceLinkCount(), 2);
        QCOMPARE(FNet->SiteLinkCount(), 1);
    }

    // Each row gives the expected answer to the drag move and the whole Snapshot after the drop. A
    // refused drag expects the unchanged lists.
    void drags_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("dragged");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("model");
        const QString a = QStringLiteral("Zespół A"), b = QStringLiteral("Zespół B");
        const QString tcp = QStringLiteral("Łącze TCP"), serial = QStringLiteral("Linia szeregowa");
        const QString g = QStringLiteral("Interfejs:");
        // A Snapshot lists interfaces, devices and sites in model order, followed by the links:
        // "DI d i" joins device d to interface i and "DS d s" joins device d to site s, by index.
        const QStringList items = {"I Łącze TCP", "I Linia szeregowa", "D Zespół A", "D Zespół B",
                                   "D Zespół C",  "S Rozdzielnia",     "S Stacja"};
        const QStringList links = {"DI 0 0", "DI 0 1", "DI 1 0", "DS 0 0", "DS 1 0"};
        // Within one device the interfaces change priority: the two links of device 0 swap places
        // while the interfaces themselves keep their order.
        QTest::newRow("interface priority")
            << 1 << QStringList{a, g, serial} << QStringList{a, g, tcp} << true
            << items + QStringList{"DI 0 1", "DI 0 0", "DI 1 0", "DS 0 0", "DS 1 0"};
        // The target belongs to device B, and an interface can be moved only among the links of
        // its own device.
        QTest::newRow("interface of another device")
            << 1 << QStringList{a, g, serial} << QStringList{b, g, tcp} << false << items + links;
        // The link is pointed at the new site and not added: "DS 1 0" becomes "DS 1 1" and there
        // are still two site links.
        QTest::newRow("device onto another site")
            << 2 << QStringList{"Rozdzielnia", b} << QStringList{"Stacja"} << true
            << items + QStringList{"DI 0 0", "DI 0 1", "DI 1 0", "DS 0 0", "DS 1 1"};
        // Accepted although nothing moves, so Back becomes enabled with the model unchanged.
        QTest::newRow("device onto its own site")
            << 2 << QStringList{"Rozdzielnia", b} << QStringList{"Rozdzielnia"} << true
            << items + links;
        // Both devices lie at the same site, and dropping B on A puts B's site link ahead of A's.
        // The devices keep their own order in the model.
        QTest::newRow("device onto a device")
            << 2 << QStringList{"Rozdzielnia", b} << QStringList{"Rozdzielnia", a} << true
            << items + QStringList{"DI 0 0", "DI 0 1", "DI 1 0", "DS 1 0", "DS 0 0"};
        // B becomes device 0 and A device 1. The links stay in their places in the list and only
        // their device numbers change, so "DI 0 0" turns into "DI 1 0".
        QTest::newRow("devices reordered") << 1 << QStringList{b} << QStringList{a} << true
                                           << QStringList{"I Łącze TCP", "I Linia szeregowa",
                                                          "D Zespół B",  "D Zespół A",
                                                          "D Zespół C",  "S Rozdzielnia",
                                                          "S Stacja",    "DI 1 0",
                                                          "DI 1 1",      "DI 0 0",
                                                          "DS 1 0",      "DS 0 0"};
        // The interfaces trade their indexes, so the links read the other way round although each
        // device is still joined to the same interfaces in the same order of priority.
        QTest::newRow("interfaces reordered") << 0 << QStringList{serial} << QStringList{tcp}
                                              << true << QStringList{"I Linia szeregowa",
                                                                     "I Łącze TCP",
                                                                     "D Zespół A",
                                                                     "D Zespół B",
                                                                     "D Zespół C",
                                                                     "S Rozdzielnia",
                                                                     "S Stacja",
                                                                     "DI 0 1",
                                                                     "DI 0 0",
                                                                     "DI 1 1",
                                                                     "DS 0 0",
                                                                     "DS 1 0"};
        // "Rozdzielnia" moves from index 0 to 1, and both site links follow it.
        QTest::newRow("sites reordered")
            << 2 << QStringList{"Stacja"} << QStringList{"Rozdzielnia"} << true
            << QStringList{"I Łącze TCP",   "I Linia szeregowa",
                           "D Zespół A",    "D Zespół B",
                           "D Zespół C",    "S Stacja",
                           "S Rozdzielnia", "DI 0 0",
                           "DI 0 1",        "DI 1 0",
                           "DS 0 1",        "DS 1 1"};
        // Moving device B onto an interface row would have to make a link, which a drag in this
        // view does not do.
        QTest::newRow("device onto an interface in the devices view")
            << 1 << QStringList{b} << QStringList{a, g, tcp} << false << items + links;
        QTest::newRow("site onto a device")
            << 2 << QStringList{"Stacja"} << QStringList{"Rozdzielnia", a} << false
            << items + links;
    }
    void drags()
    {
        QFETCH(int, view);
        QFETCH(QStringList, dragged);
        QFETCH(QStringList, target);
        QFETCH(bool, accepted);
        QFETCH(QStringList, model);
        TNetConfigForm *form = Open(view);
        TElTreeItem *from = RowAt(form->ElTree, dragged);
        TElTreeItem *to = RowAt(form->ElTree, target);
        QVERIFY(from && to);
        // Dropped even when refused: the grid calls the drop whatever the drag-over said.
        QCOMPARE(Drag(from, to, true), accepted);
        // Compares the whole model, so a side effect on other items or links fails the case too.
        QCOMPARE(Snapshot(*FNet), model);
        // Back follows acceptance and not an actual difference in the model, as the case of a
        // device dropped on its own site shows.
        QCOMPARE(form->ActionBack->isEnabled(), accepted);
        if (accepted) {
            // Rebuilt around the dragged entry: the tree shows the model's order.
            QCOMPARE(form->ElTree->ItemFocused()->Text(), dragged.last());
        }
    }

    void dragFromElsewhereRefused()
    {
        TNetConfigForm *form = Open(1);
        TElTree *tree = form->ElTree;
        // With B focused, a drop that went by the focus and ignored the data would put B first.
        // Device 0 still being A therefore shows that the data were looked at.
        tree->SetItemFocused(RowAt(tree, {QStringLiteral("Zespół B")}));
        const QPoint at = tree->visualItemRect(RowAt(tree, {QStringLiteral("Zespół A")})).center();
        QMimeData mime;
        // The grid's own data type, but with content that this tree did not produce.
        mime.setData(ElTreeDragMimeType(), QByteArray("1:2"));
        QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &drop);
        QCOMPARE(FNet->Device(0)->Name(), QStringLiteral("Zespół A"));
        QVERIFY(!form->ActionBack->isEnabled());
    }

    // Columns: the change made first, the answer given to the question, whether a default file
    // exists, and then whether the question comes, whether the form closes and how many devices
    // are left.
    void closeQuestions_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("defaultFile");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("devicesAfter");
        // The answer has no part in this row, since no question is expected.
        QTest::newRow("no change asks nothing") << "" << IDNO << true << false << true << 3;
        QTest::newRow("rename, No reloads") << "rename" << IDNO << true << true << true << 3;
        QTest::newRow("drag, No reloads") << "drag" << IDNO << true << true << true << 3;
        // Cancel keeps the form open and the model as the user left it, so the three devices are
        // still there.
        QTest::newRow("rename, Cancel stays") << "rename" << IDCANCEL << true << true << false << 3;
        QTest::newRow("rename, Yes saves") << "rename" << IDYES << true << true << true << 3;
        // No means going back to the saved settings; with no file to read, that leaves an empty
        // configuration.
        QTest::newRow("No without default file empties")
            << "rename" << IDNO << false << true << true << 0;
    }
    void closeQuestions()
    {
        QFETCH(QString, change);
        QFETCH(int, answer);
        QFETCH(bool, defaultFile);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        QFETCH(int, devicesAfter);
        // Written before Open, so the file holds the names as they were before the change.
        if (defaultFile)
            WriteDefaultFile();
        TNetConfigForm *form = Open(1);
        if (change == QStringLiteral("rename")) {
            Focus(RowAt(form->ElTree, {QStringLiteral("Zespół A")}));
            TypeInto(QStringLiteral("Inna nazwa"));
        } else if (change == QStringLiteral("drag")) {
            QVERIFY(Drag(RowAt(form->ElTree, {QStringLiteral("Zespół B")}),
                         RowAt(form->ElTree, {QStringLiteral("Zespół A")}), false));
        }
        // Set just before closing, so the answer belongs to the closing question.
        FBoxes->Result = answer;
        form->close();
        QCOMPARE(FBoxes->Calls.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(FBoxes->Calls[0].Args,
                     (QVariantList{"Zapisać zmiany ustawień ?", "Ustawienia komunikacji", 35}));
        QCOMPARE(form->isVisible(), !closed);
        QCOMPARE(FNet->DeviceCount(), devicesAfter);
        // Shows that No really read the file: after the rename the old name is back, and after the
        // drag, which had put B first, A is device 0 again.
        if (devicesAfter > 0 && answer == IDNO)
            QCOMPARE(FNet->Device(0)->Name(), QStringLiteral("Zespół A"));
        if (answer == IDYES) {
            QVERIFY(form->Saved);
            // Reads the file into a second model, so that the check does not rest on what the form
            // still holds in memory.
            TContainerNet read;
            read.SetRegistrySoftKey(SoftKey);
            read.ReadConfiguration(DefaultFile(), false);
            QCOMPARE(read.Device(0)->Name(), QStringLiteral("Inna nazwa"));
        }
    }

    void failedSaveOnCloseKeepsTheForm()
    {
        QTemporaryDir dir;
        // An ordinary file stands where a folder would be needed, so no path below it can be
        // created. This makes the save fail for any user, whatever their rights.
        const QString blocker = dir.filePath(QStringLiteral("plik"));
        QFile(blocker).open(QIODevice::WriteOnly);
        const QString key = OrvixRegistryKey + QStringLiteral("\\Zablokowany");
        {
            // The block closes the registry key before the model looks the path up.
            TRegistry reg;
            QVERIFY(reg.OpenKey(key, true));
            reg.WriteString(QStringLiteral("AppDataPath"), blocker + QStringLiteral("/dane"));
        }
        TNetConfigForm *form = Open(1);
        // The key is changed after Open, so the model was built as usual and only the save meets
        // the blocked path.
        FNet->SetRegistrySoftKey(key);
        // Stands in for an edit: closing asks its question when Back is enabled.
        form->ActionBack->setEnabled(true);
        FBoxes->Result = IDYES;
        form->close();
        QCOMPARE(FErrors.size(), 1);
        QVERIFY2(FErrors[0].contains(
                     QStringLiteral(u"Nie można utworzyć pliku \"%1/dane/").arg(blocker)),
                 qPrintable(FErrors[0]));
        QVERIFY(form->isVisible());
        QVERIFY(!form->Saved);
        // After the failed save the user can still leave by answering No. There is no file to go
        // back to under this key, hence zero devices.
        FBoxes->Result = IDNO;
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(FNet->DeviceCount(), 0);
    }

    void treeThatCannotBeBuiltReachesTheCaller()
    {
        TContainerNet net;
        // Interface type -1 has no channel to show rows for, and view 0 is the one that puts
        // interfaces at the top, so building the tree throws.
        net.AddInterface(-1);
        net.SetViewType(0);
        // Should the tree be built after all, the editor closes at once rather than wait.
        QTimer::singleShot(0, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        QVERIFY_THROWS_EXCEPTION(Exception, ShowNetConfigForm(&net));
        // A form released through deleteLater would still be listed as a window, so pending
        // deletions are carried out before looking for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TNetConfigForm *>(window));
    }

    // The last column is the number of interface links afterwards; the model starts with three.
    // Type -1 marks the row in which nothing may be created.
    void newInterface_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("focused");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("links");
        // The copy takes the type of its source but not its links, so the count stays at three.
        QTest::newRow("interfaces view, copy")
            << 0 << QStringList{"Łącze TCP"} << "Łącze TCP(kopia)" << 2 << 3;
        // The focus is on a field row of device B, and the new interface is linked to the device
        // that the row belongs to. Its default name carries its index in the model, 2.
        QTest::newRow("devices view, under the device")
            << 1 << QStringList{"Zespół B", "Opis"} << "Interfejs2: nie nazwany" << 0 << 4;
        QTest::newRow("devices view, nothing focused") << 1 << QStringList{} << "" << -1 << 3;
    }
    void newInterface()
    {
        QFETCH(int, view);
        QFETCH(QStringList, focused);
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(int, links);
        TNetConfigForm *form = Open(view);
        form->ElTree->SetItemFocused(focused.isEmpty() ? nullptr : RowAt(form->ElTree, focused));
        form->ActionNewInterface->trigger();
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
        QCOMPARE(FNet->InterfaceLinkCount(), links);
        // In the devices view a new interface needs a device to hang on. Without one the command
        // changes nothing, and the checks below have no row to look at.
        if (type < 0) {
            QCOMPARE(FNet->InterfaceCount(), 2);
            QVERIFY(!form->ActionBack->isEnabled());
            return;
        }
        QCOMPARE(FNet->InterfaceCount(), 3);
        // New interfaces go to the end, after the two of BuildModel.
        TContainerInterface *interface = FNet->Interface(2);
        QCOMPARE(interface->Name(), name);
        QCOMPARE(interface->TypeI(), type);
        TElTreeItem *row = form->ElTree->ItemFocused();
        QCOMPARE(row->Text(), name);
        QVERIFY(row->Expanded());
        if (view == 0) {
            // Every channel setting of the source copied.
            TElTreeItem *source = RowAt(form->ElTree, {QStringLiteral("Łącze TCP")});
            for (int i = 0; i < 6; ++i)
                if (source->Child(i)->Tag != 1)
                    QCOMPARE(row->Child(i)->ColumnText, source->Child(i)->ColumnText);
        } else {
            QCOMPARE(row->Parent()->Text(), QStringLiteral("Interfejs:"));
            QVERIFY(row->Parent()->Expanded());
        }
        QVERIFY(form->ActionBack->isEnabled());
    }

    // Covers the submenus that offer devices already in the model, first under an interface and
    // then at a site.
    void existingDeviceUnderInterfaceAndSite()
    {
        TNetConfigForm *form = Open(0);
        form->ElTree->SetItemFocused(RowAt(form->ElTree, {QStringLiteral("Linia szeregowa")}));
        // The popup handler fills the submenu, so it is called before the actions are read;
        // nothing opens on the screen.
        form->pmAtInterfacePopup();
        QList<QAction *> devices = form->pmAtIntExistDev->actions();
        QCOMPARE(devices.size(), 3);
        // Each entry carries the index of its device, by which the command finds it again.
        QCOMPARE(devices[2]->data().toInt(), 2);
        devices[2]->trigger();
        QCOMPARE(FNet->InterfaceLinkCount(), 4);
        QVERIFY(RowAt(form->ElTree,
                      {QStringLiteral("Linia szeregowa"), QStringLiteral("Przyłączone urządzenia:"),
                       QStringLiteral("Zespół C")}));
        // Switching the view rebuilds the tree, so the row for "Stacja" is looked up only now.
        form->ActionAtSite->trigger();
        form->ElTree->SetItemFocused(RowAt(form->ElTree, {QStringLiteral("Stacja")}));
        form->pmAtSitePopup();
        form->pmAtSiteExistDev->actions().at(2)->trigger();
        QCOMPARE(FNet->SiteOfDevice(FNet->Device(2)), FNet->Site(1));
        TElTreeItem *row = form->ElTree->ItemFocused();
        QCOMPARE(row, RowAt(form->ElTree, {QStringLiteral("Stacja"), QStringLiteral("Zespół C")}));
    }

    void clearAllAndSave()
    {
        WriteDefaultFile();
        TNetConfigForm *form = Open(1);
        // The question takes the form's caption as its title; a caption of its own makes that
        // visible.
        form->SetCaption(QStringLiteral("Tytuł"));
        FBoxes->Result = IDYES;
        form->ActionClearAll->trigger();
        QCOMPARE(FBoxes->Calls[0].Args.value(1).toString(), QStringLiteral("Tytuł"));
        QCOMPARE(FBoxes->Calls[0].Args.value(2).toInt(), 308);
        QCOMPARE(FNet->DeviceCount(), 0);
        QCOMPARE(form->ElTree->Count(), 0);
        // Clearing changes the model in memory alone. The file written at the start keeps its
        // three devices until the save, and the empty model read back at the end proves that the
        // save replaced it.
        QVERIFY(form->ActionBack->isEnabled());
        form->ActionSave->trigger();
        QVERIFY(form->Saved);
        QVERIFY(!form->ActionBack->isEnabled());
        TContainerNet read;
        read.ReadConfiguration(DefaultFile(), false);
        QCOMPARE(read.DeviceCount(), 0);
    }

    void backWithoutDefaultFileEmpties()
    {
        TNetConfigForm *form = Open(1);
        FBoxes->Result = IDYES;
        // The form has just been opened and has nothing to undo, so the action is enabled by hand.
        form->ActionBack->setEnabled(true);
        form->ActionBack->trigger();
        QCOMPARE(FBoxes->Calls.size(), 1);
        QCOMPARE(FBoxes->Calls[0].Args, (QVariantList{"Przywrócić poprzednią wersję ustawień ?",
                                                      "Ustawienia komunikacji", 36}));
        // init removed the default file, so there are no earlier settings to read and the result
        // is an empty configuration and an empty tree.
        QCOMPARE(FNet->DeviceCount(), 0);
        QCOMPARE(form->ElTree->Count(), 0);
        QVERIFY(!form->ActionBack->isEnabled());
    }

    // In the interfaces view a device row stands for its link, so Delete takes the link away and
    // the device itself stays in the model.
    void deleteAnsweredNoEnablesBack()
    {
        TNetConfigForm *form = Open(0);
        Focus(RowAt(form->ElTree,
                    {QStringLiteral("Łącze TCP"), QStringLiteral("Przyłączone urządzenia:"),
                     QStringLiteral("Zespół B")}));
        FBoxes->Result = IDNO;
        form->ActionDelete->trigger();
        QCOMPARE(FBoxes->Calls[0].Args,
                 (QVariantList{"Usuwanie połączenia: \"Łącze TCP - Zespół B\"; Wykonać ?",
                               "Usuwanie...", 36}));
        // Back is enabled by the command even though the user said No and all three links are
        // still there.
        QVERIFY(form->ActionBack->isEnabled());
        QCOMPARE(FNet->InterfaceLinkCount(), 3);
        FBoxes->Result = IDYES;
        form->ActionDelete->trigger();
        QCOMPARE(FNet->InterfaceLinkCount(), 2);
        // B lost its only interface link and is nevertheless still one of the three devices.
        QCOMPARE(FNet->DeviceCount(), 3);
    }

    void exportAppendsExtension_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        // The ending is compared with case, so ".INI" does not count as the extension and a second
        // one is added.
        QTest::newRow("capitals") << "x.INI"
                                  << "x.INI.ini";
        QTest::newRow("exact") << "y.ini"
                               << "y.ini";
        QTest::newRow("none") << "z"
                              << "z.ini";
    }
    void exportAppendsExtension()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QTemporaryDir dir;
        TNetConfigForm *form = Open(1, false);
        QString folder;
        // Replaces the file dialog and notes the folder it was offered. The lambda refers to
        // locals of this test, so it must not be called after the test has returned.
        form->SaveDialog = [&](const QString &Folder) {
            folder = Folder;
            return dir.filePath(chosen);
        };
        form->ActionExport->trigger();
        QVERIFY(QFileInfo::exists(dir.filePath(written)));
        // The folder may hold that one file and no other, which rules out a second file under the
        // name as chosen.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
        QVERIFY(!folder.isEmpty());
        // Exporting is not an edit, so there is nothing to go back from.
        QVERIFY(!form->ActionBack->isEnabled());
        TContainerNet read;
        read.ReadConfiguration(dir.filePath(written), false);
        // The exported file read into an empty model must give the same items and links in the
        // same order.
        QCOMPARE(Snapshot(read), Snapshot(*FNet));
    }

    void importAndAppend()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("other.ini"));
        {
            TContainerNet other;
            // A small foreign configuration: one device, no links, and a name that BuildModel does
            // not use.
            other.AddDevice(2)->SetName(QStringLiteral("Obcy"));
            other.WriteConfiguration(file);
        }
        TNetConfigForm *form = Open(1, false);
        form->OpenDialog = [&](const QString &) { return file; };
        form->ActionAppend->trigger();
        // Appending keeps the three devices and adds the new one behind them, at index 3.
        QCOMPARE(FNet->DeviceCount(), 4);
        QCOMPARE(FNet->Device(3)->Name(), QStringLiteral("Obcy"));
        QVERIFY(RowAt(form->ElTree, {QStringLiteral("Obcy")}));
        QVERIFY(form->ActionBack->isEnabled());
        // Disabled again, so that the check at the end shows what the import does and not what the
        // append left behind.
        form->ActionBack->setEnabled(false);
        form->ActionImport->trigger();
        // Import replaces instead of adding, so the whole model comes down to the one foreign
        // device.
        QCOMPARE(Snapshot(*FNet), QStringList{QStringLiteral("D Obcy")});
        QCOMPARE(form->ElTree->topLevelItemCount(), 1);
        QVERIFY(form->ActionBack->isEnabled());
    }

    void failedImportLeavesAll_data()
    {
        QTest::addColumn<bool>("append");
        QTest::newRow("import") << false;
        QTest::newRow("append") << true;
    }
    void failedImportLeavesAll()
    {
        QFETCH(bool, append);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("broken.ini"));
        {
            // A device count with no section for the device.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The count promises one device whose section is missing, so reading fails after it
            // has begun.
            out.write("[NetConfiguration]\r\nCountDevice=1\r\n");
        }
        TNetConfigForm *form = Open(1, false);
        // Taken before the command, so that model and tree can both be compared with their state
        // before the failed read.
        const QStringList before = Snapshot(*FNet);
        const QStringList rows = Outline(form->ElTree);
        form->OpenDialog = [&](const QString &) { return file; };
        (append ? form->ActionAppend : form->ActionImport)->trigger();
        QCOMPARE(FBoxes->Calls.size(), 1); // the read error
        QCOMPARE(Snapshot(*FNet), before);
        QCOMPARE(Outline(form->ElTree), rows);
        // A read that failed changed nothing, so Back must not offer to undo it. The configuration
        // has to be put aside or read elsewhere until it is known to be good.
        QVERIFY(!form->ActionBack->isEnabled());
    }

    void newDevice_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        // The focus lies on a field row, yet the copy is made of the device that the row belongs
        // to.
        QTest::newRow("copy of the focused") << true << "Zespół A(kopia)" << 160;
        // With nothing to copy, the device gets code 0 and a default name with its index, 3.
        QTest::newRow("nothing focused") << false << "Urządzenie3: nie nazwane" << 0;
    }
    void newDevice()
    {
        QFETCH(bool, focused);
        QFETCH(QString, name);
        QFETCH(int, code);
        TNetConfigForm *form = Open(1);
        if (focused)
            Focus(RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Opis")}));
        else
            form->ElTree->SetItemFocused(nullptr);
        form->ActionNewDevice->trigger();
        QCOMPARE(FNet->DeviceCount(), 4);
        // New devices go to the end, so the three indexes of BuildModel stay as they were.
        TContainerDevice *device = FNet->Device(3);
        QCOMPARE(device->Name(), name);
        QCOMPARE(device->DeviceCode(), code);
        if (focused) {
            QCOMPARE(device->ModbusAddress(), 5);
            QCOMPARE(device->DeviceID(), QStringLiteral("F-1"));
            QCOMPARE(device->Description(), QStringLiteral("Główny"));
        }
        TElTreeItem *row = form->ElTree->ItemFocused();
        QCOMPARE(row, RowAt(form->ElTree, {name}));
        QVERIFY(row->Expanded());
        QVERIFY(form->ActionBack->isEnabled());
    }

    // In the devices view there is no place to show a site, and the command leaves the model
    // alone; after the switch to the sites view the same command adds one.
    void newSiteOnlyInSitesView()
    {
        TNetConfigForm *form = Open(1);
        form->ActionNewSite->trigger();
        QCOMPARE(FNet->SiteCount(), 2);
        QVERIFY(!form->ActionBack->isEnabled());
        form->ActionAtSite->trigger();
        form->ActionNewSite->trigger();
        QCOMPARE(FNet->SiteCount(), 3);
        QCOMPARE(form->ElTree->ItemFocused()->Text(), FNet->Site(2)->Name());
    }

    void secondLinkShownUntilRebuild()
    {
        TNetConfigForm *form = Open(1);
        Focus(RowAt(form->ElTree, {QStringLiteral("Zespół B")}));
        form->pmAtDevicePopup();
        // Both interfaces are offered, the one already linked to B included.
        QList<QAction *> items = form->pmAtDevExistInt->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->text(), QStringLiteral("Łącze TCP"));
        // Links B to the interface it already has. The model takes this as a fourth link, and the
        // tree adds a second row for it.
        items[0]->trigger();
        QCOMPARE(FNet->InterfaceLinkCount(), 4);
        TElTreeItem *group =
            RowAt(form->ElTree, {QStringLiteral("Zespół B"), QStringLiteral("Interfejs:")});
        QCOMPARE(group->Count(), 2);
        form->RebuildTree(nullptr, nullptr);
        group = RowAt(form->ElTree, {QStringLiteral("Zespół B"), QStringLiteral("Interfejs:")});
        // A rebuilt tree lists an interface once per device, however many links join the two.
        QCOMPARE(group->Count(), 1);
    }

    void prioritiesSwapAndSortKeepsThem()
    {
        TNetConfigForm *form = Open(1);
        Focus(RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Interfejs:"),
                                   QStringLiteral("Linia szeregowa")}));
        form->ActionHigherPriority->trigger();
        // The search starts from link position 0, so it returns the first interface linked to the
        // device, the one with the highest priority. After the swap that is the serial line, index
        // 1.
        int link = 0;
        QCOMPARE(FNet->NextInterfaceOfDevice(FNet->Device(0), link), FNet->Interface(1));
        TElTreeItem *group =
            RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Interfejs:")});
        QCOMPARE(group->Child(0)->Text(), QStringLiteral("Linia szeregowa"));
        QVERIFY(form->ActionBack->isEnabled());
        FBoxes->Result = IDYES;
        form->ActionSort->trigger();
        QCOMPARE(FBoxes->Calls.last().Args.value(2).toInt(), 36);
        // Sorted by name, the device keeps its order of interfaces.
        QCOMPARE(FNet->Interface(0)->Name(), QStringLiteral("Linia szeregowa"));
        group = RowAt(form->ElTree, {QStringLiteral("Zespół A"), QStringLiteral("Interfejs:")});
        QCOMPARE(group->Child(0)->Text(), QStringLiteral("Linia szeregowa"));
        QCOMPARE(group->Child(1)->Text(), QStringLiteral("Łącze TCP"));
    }

    // The expected text lists each command with 1 for enabled and 0 for disabled, in the order in
    // which popupEnabling collects them.
    void popupEnabling_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("focused");
        QTest::addColumn<QString>("expected");
        const QString a = QStringLiteral("Zespół A");
        QTest::newRow("interfaces, nothing") << 0 << QStringList{} << "del0 id0 adddev0 auto0";
        QTest::newRow("interfaces, interface")
            << 0 << QStringList{"Łącze TCP"} << "del1 id1 adddev1 auto0";
        // In the devices view the two submenus exclude each other: a device can be given an
        // interface, and an interface can be given another priority.
        QTest::newRow("devices, device") << 1 << QStringList{a} << "del1 id1 addint1 prio0 auto0";
        QTest::newRow("devices, interface")
            << 1 << QStringList{a, "Interfejs:", "Łącze TCP"} << "del1 id1 addint0 prio1 auto0";
        QTest::newRow("sites, site")
            << 2 << QStringList{"Rozdzielnia"} << "del1 id1 adddev1 addint0 prio0 auto0";
        // A device row at a site still allows adding devices, since the site is known from the row
        // above it.
        QTest::newRow("sites, device")
            << 2 << QStringList{"Rozdzielnia", a} << "del1 id1 adddev1 addint1 prio0 auto0";
    }
    void popupEnabling()
    {
        QFETCH(int, view);
        QFETCH(QStringList, focused);
        QFETCH(QString, expected);
        TNetConfigForm *form = Open(view);
        // Passing null clears the focus, which gives the rows that expect nothing selected.
        form->ElTree->SetItemFocused(focused.isEmpty() ? nullptr : RowAt(form->ElTree, focused));
        QStringList state;
        const auto flag = [](const char *Name, bool On) {
            return QStringLiteral("%1%2").arg(QLatin1String(Name)).arg(int(On));
        };
        if (view == 0) {
            // The handler works out what is enabled from the focused row, so it has to run before
            // the states are read. The same holds in the two other branches.
            form->pmAtInterfacePopup();
            state << flag("del", form->ActionDelete->isEnabled())
                  << flag("id", form->ActionTestConnect->isEnabled())
                  << flag("adddev", form->pmAtIntAddDevice->menuAction()->isEnabled());
            // The submenu offers all three devices of the model even when nothing is focused.
            QCOMPARE(form->pmAtIntExistDev->actions().size(), 3);
        } else if (view == 1) {
            form->pmAtDevicePopup();
            state << flag("del", form->ActionDelete->isEnabled())
                  << flag("id", form->ActionTestConnect->isEnabled())
                  << flag("addint", form->pmAtDevAddInterface->menuAction()->isEnabled())
                  << flag("prio", form->pmAtDevPriority->menuAction()->isEnabled());
        } else {
            form->pmAtSitePopup();
            state << flag("del", form->ActionDelete->isEnabled())
                  << flag("id", form->ActionTestConnect->isEnabled())
                  << flag("adddev", form->pmAtSiteAddDevice->menuAction()->isEnabled())
                  << flag("addint", form->pmAtSiteAddInterface->menuAction()->isEnabled())
                  << flag("prio", form->pmAtSitePriority->menuAction()->isEnabled());
        }
        // Stays 0 in these rows because none of the model's devices is of a type that can be
        // configured automatically; autoConfigForConcentrator gives one such a code.
        state << flag("auto", form->ActionAutoConfig->isEnabled());
        QCOMPARE(state.join(u' '), expected);
        QCOMPARE(form->TreePopup(), view == 0   ? form->pmAtInterface
                                    : view == 1 ? form->pmAtDevice
                                                : form->pmAtSite);
    }

    void autoConfigForConcentrator()
    {
        TNetConfigForm *form = Open(1);
        // With the codes of BuildModel the command is disabled for each device; 240 is the type
        // that enables it.
        FNet->SetDeviceCode(FNet->Device(1), 240);
        form->RebuildTree(nullptr, nullptr);
        form->ElTree->SetItemFocused(RowAt(form->ElTree, {QStringLiteral("Zespół B")}));
        // The command's state is worked out when the menu opens, so the handler is called again
        // after the focus moves to A.
        form->ActionMainMenuBar1Popup(form->MenuEdit);
        QVERIFY(form->ActionAutoConfig->isEnabled());
        form->ElTree->SetItemFocused(RowAt(form->ElTree, {QStringLiteral("Zespół A")}));
        form->ActionMainMenuBar1Popup(form->MenuEdit);
        QVERIFY(!form->ActionAutoConfig->isEnabled());
    }

    void closeWritesViewType()
    {
        TNetConfigForm *form = Open(1);
        // The form was opened in view 1, so a stored 0 can come only from this switch.
        form->ActionAtInterface->trigger();
        form->ActionClose->trigger();
        QVERIFY(!form->isVisible());
        // A start value that is no view type, so that a read which left it alone could not pass.
        int value = -1;
        QVERIFY(RegReadInteger(SoftKey + QStringLiteral("\\SiteList"),
                               QStringLiteral("SiteListViewType"), value));
        QCOMPARE(value, 0);
    }

    void actionsAsTheFormDefines()
    {
        TNetConfigForm *form = Open(1, false);
        QVERIFY(!form->ActionBack->isEnabled());
        QVERIFY(!form->ActionWizard->isVisible());
        QVERIFY(!form->ActionSaveIdentification->isVisible());
        QVERIFY(!form->ActionSaveIdentification->isEnabled());
        QVERIFY(!form->ActionAutoConfig->isEnabled());
        QVERIFY(form->ActionAtDevice->isChecked());
        QVERIFY(!form->ActionAtSite->isChecked());
        QCOMPARE(form->ActionBack->statusTip(),
                 QStringLiteral("Anuluj wszystkie zmiany, przywróć poprzednie ustawienia"));
        QCOMPARE(form->ActionBack->property("Category").toString(), QStringLiteral("Edycja"));
        // Separators are written as "-", which lets one comparison cover the texts, the order and
        // the grouping of the menu.
        QStringList file;
        for (QAction *item : form->MenuFile->actions())
            file << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(file,
                 (QStringList{"&Zamknij", "Z&apisz ustawienia", "-", "&Export ...", "&Import ...",
                              "D&ołącz ...", "-", "U&suń", "-", "&Podgląd wydruku ...",
                              "&Drukuj ...", "&Ustawienia wydruku ..."}));
        // The handler takes its six flags by reference. Five share one variable because just the
        // last, the visibility of the export entry, is looked at here.
        bool exportVisible = true, b = true;
        form->tbPrintPopup(b, b, b, b, b, exportVisible);
        QVERIFY(!exportVisible);
    }

    void printsTheTree_data()
    {
        QTest::addColumn<bool>("button");
        QTest::newRow("Drukuj ...") << false;
        QTest::newRow("the button's click") << true;
    }
    void printsTheTree()
    {
        QFETCH(bool, button);
        // The application title is shared by the process, so it is kept and put back below.
        const QString title = ApplicationTitle();
        SetApplicationTitle(QStringLiteral("Orvix"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("editor.pdf"));
        TNetConfigForm *form = Open(1);
        form->SetCaption(QStringLiteral("%1; Ustawienia komunikacji").arg(ApplicationTitle()));
        // The printer belongs to the shared page format and not to the form, so the next test
        // would inherit any setting left on it.
        QPrinter *printer = GetPrintFormatPage()->Printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
        // Takes the place of the modal print dialog, which would otherwise wait for a user.
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        if (button)
            form->ToolButtonPrint->click();
        else
            form->ActionPrint->trigger();
        // The hooks, the printer and the title are restored before the first check on the output,
        // since a failing check returns at once.
        PrintEngineDialogs() = TPrintEngineDialogs();
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        SetApplicationTitle(title);
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
        // The -layout option keeps the horizontal position of the words, which the comparison of
        // indents below needs.
        const QString text = RunTool(QStringLiteral("pdftotext"),
                                     {QStringLiteral("-layout"), file, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("Orvix; Ustawienia komunikacji")), qPrintable(text));
        // The rows in tree order, a device's field rows indented below it.
        const QStringList lines = text.split(u'\n');
        // Gives the first line that contains the text, or -1. The address label occurs under each
        // device, and the first match is the one of device A.
        const auto lineOf = [&](const QString &Text) {
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].contains(Text))
                    return i;
            return -1;
        };
        const int a = lineOf(QStringLiteral("Zespół A")), b = lineOf(QStringLiteral("Zespół B"));
        const int address = lineOf(QStringLiteral("Adres w sieci Modbus"));
        // If a text is missing its index is -1, which breaks the chain of comparisons; a is tested
        // against 0 because nothing stands to its left.
        QVERIFY2(a >= 0 && a < address && address < b, qPrintable(text));
        QVERIFY(lines[address].indexOf(QStringLiteral("Adres")) >
                lines[a].indexOf(QStringLiteral("Zespół")));
    }

    // Three faults that show at different times: two before a job exists, the last one only when
    // the printer's backend fails on a job already sent.
    void queueThatDoesNotPrint_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refusing jobs") << "refusing"
                                       << "kolejka drukarki nie przyjmuje zadań";
        QTest::newRow("stopped") << "stopped"
                                 << "drukarka jest zatrzymana";
        // The backend's own words, as the server keeps them for the job.
        QTest::newRow("failing backend") << "failing"
                                         << "Drukarka nie odpowiada";
    }
    void queueThatDoesNotPrint()
    {
        // A queue of the test's own on the tests' print server that takes no job: the user
        // is told so, naming the printer; nothing comes out, and once the queue is mended
        // the same command prints the tree, once.
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        TTestQueue test(QStringLiteral("orvix_%1").arg(fault), fault == "failing");
        QVERIFY2(test.Made, qPrintable(test.Error));
        const QString &queue = test.Name;
        // The text after -r is the administrator's reason, which the user must be shown as well.
        if (fault == "refusing")
            QVERIFY2(test.Run(QStringLiteral("cupsreject"), {"-r", "Przegląd drukarki", queue}),
                     qPrintable(test.Error));
        if (fault == "stopped")
            QVERIFY2(test.Run(QStringLiteral("cupsdisable"), {queue}), qPrintable(test.Error));

        TNetConfigForm *form = Open(1);
        // Its own title: the tests of other builds print on the same server.
        const QString title = QStringLiteral("Konfiguracja na drukarce %1 (%2)")
                                  .arg(fault)
                                  .arg(QCoreApplication::applicationPid());
        form->SetCaption(title);
        QPrinter *printer = GetPrintFormatPage()->Printer();
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        printer->setPrinterName(queue);
        QCOMPARE(printer->printerName(), queue);
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        // Set before the first print, so the shared printer and the hooks are restored even when a
        // check further down returns early.
        const auto restore = qScopeGuard([printer] {
            PrintEngineDialogs() = TPrintEngineDialogs();
            printer->setPrinterName(QStringLiteral("orvix_raw"));
        });
        // Jobs with a higher number than this one were made by this test, which keeps earlier
        // captures out of the count.
        const int last = LastServerJobId();
        form->ToolButtonPrint->click();
        // A failing backend is reported only after the server has tried the job, so the error may
        // come long after the click returns.
        QTRY_VERIFY_WITH_TIMEOUT(!FErrors.isEmpty(), 60000);
        QCOMPARE(FErrors.size(), 1);
        const QString expected =
            QStringLiteral("Drukarka %1 nie przyjęła zadania wydruku: ").arg(queue);
        QVERIFY2(FErrors[0].startsWith(expected), qPrintable(FErrors[0]));
        QVERIFY2(FErrors[0].contains(reason), qPrintable(FErrors[0]));
        if (fault == "refusing")
            QVERIFY2(FErrors[0].contains(QStringLiteral("Przegląd drukarki")),
                     qPrintable(FErrors[0]));
        // Refused before any job was made; the job of the failing printer was taken back.
        if (fault == "failing") {
            // The failed job reached the server, so the test waits until the queue has none left
            // before it mends the printer.
            QTRY_VERIFY_WITH_TIMEOUT(test.Idle(), 30000);
        } else {
            QVERIFY(ServerJobsTitled(title).isEmpty());
        }

        // Cleared, so that the check after the second print sees new errors only.
        FErrors.clear();
        // Each fault is undone in its own way; the failing queue is switched to one that captures
        // what it is sent.
        const bool mended = fault == "refusing"  ? test.Run(QStringLiteral("cupsaccept"), {queue})
                            : fault == "stopped" ? test.Run(QStringLiteral("cupsenable"), {queue})
                                                 : test.Capture();
        QVERIFY2(mended, qPrintable(test.Error));
        // Prints through the menu action this time, while the first attempt went through the
        // toolbar button.
        form->ActionPrint->trigger();
        const std::optional<TCapturedJob> job = WaitForCapturedJob(title, last, 60000);
        QVERIFY(job);
        QVERIFY(job->Data.startsWith("%PDF"));
        // The job watch saw it printed and said nothing.
        QTRY_VERIFY_WITH_TIMEOUT(ServerJobsTitled(title).size() == (fault == "failing" ? 2 : 1),
                                 30000);
        // Leaves time for a late report from the job watch; without the pause an error arriving
        // just after the job would go unseen.
        QTest::qWait(500);
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
        // The refused or failed first attempt must not come out later, so exactly one captured job
        // may carry this title.
        int printed = 0;
        for (const TCapturedJob &captured : CapturedJobs())
            printed += captured.Id > last && captured.Title == title ? 1 : 0;
        QCOMPARE(printed, 1);
    }

    // The printer either still names a queue of the server that is gone, or was set up after the
    // server stopped and has no queue at all.
    void printServerStopped_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("printer chosen before") << true;
        QTest::newRow("printer set up without a server") << false;
    }
    void printServerStopped()
    {
        // A print server of the test's own stops while the editor is open: printing says
        // what is wrong, and prints again once the server is back.
        QFETCH(bool, chosen);
        TPrivateCupsd server;
        QVERIFY2(server.Start(true), qPrintable(server.Error));
        UsePrintServer(server.Server());
        QPrinter *printer = GetPrintFormatPage()->Printer();
        // Declared after the server, so it runs first when the test ends and the printer leaves
        // the private server before that is destroyed.
        const auto restore = qScopeGuard([printer] {
            PrintEngineDialogs() = TPrintEngineDialogs();
            UsePrintServer(QString());
            // Changing the format away from native and back makes QPrinter set up its native side
            // anew, this time against the usual print server.
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFormat(QPrinter::NativeFormat);
            printer->setPrinterName(QStringLiteral("orvix_raw"));
        });
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        printer->setPrinterName(QStringLiteral("orvix_raw"));
        QCOMPARE(printer->printerName(), QStringLiteral("orvix_raw"));
        TNetConfigForm *form = Open(1);
        const QString title = QStringLiteral("Po powrocie serwera");
        form->SetCaption(title);
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &Dialog) {
            // The dialog offers the server's printers whenever it lists any.
            if (Dialog.printer()->outputFormat() != QPrinter::NativeFormat)
                Dialog.printer()->setOutputFormat(QPrinter::NativeFormat);
            return int(QDialog::Accepted);
        };

        // Stopped after the form is open and the printer chosen, so the loss is found at the
        // moment of printing.
        server.Stop();
        if (!chosen) {
            // A printer made while no server answers has no queue.
            printer->setOutputFormat(QPrinter::PdfFormat);
            // Going back to native rebuilds the printer with no server to ask, which leaves its
            // name empty.
            printer->setOutputFormat(QPrinter::NativeFormat);
            QCOMPARE(printer->printerName(), QString());
            QCOMPARE(printer->outputFileName(), QString());
        }
        form->ActionPrint->trigger();
        // Checked right after the command with no waiting: an unreachable server has to be
        // reported before the command returns.
        QCOMPARE(FErrors.size(), 1);
        // Said whether the dialog kept the printer of the server gone or found none.
        QVERIFY2(FErrors[0] ==
                         QStringLiteral("Drukarka orvix_raw nie przyjęła zadania wydruku: nie "
                                        "można połączyć się z serwerem wydruku") ||
                     FErrors[0] == QStringLiteral("Nie można połączyć się z serwerem wydruku; "
                                                  "drukowanie niedostępne"),
                 qPrintable(FErrors[0]));

        FErrors.clear();
        QVERIFY2(server.Start(true), qPrintable(server.Error));
        // The restarted server is announced again, so that the next print asks it and not what was
        // known before it stopped.
        UsePrintServer(server.Server());
        form->ActionPrint->trigger();
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
        // Looks in the captures of the private server. Number 0 takes in any of its jobs, as the
        // test has printed nothing there successfully before.
        const std::optional<TCapturedJob> job =
            WaitForCapturedJob(title, 0, 60000, server.Capture());
        QVERIFY(job);
        QVERIFY(job->Data.startsWith("%PDF"));
    }

    void emptyConfigurationPrintsNothing()
    {
        // Nothing to print feeds no sheet, while the preview shows its one empty page.
        FForm.reset();
        // Set up as in Open but without BuildModel, since Open has no way to leave the model
        // empty.
        FNet = std::make_unique<TContainerNet>();
        FNet->SetRegistrySoftKey(SoftKey);
        FNet->SetViewType(1);
        FForm = std::make_unique<TNetConfigForm>();
        FForm->Model = FNet.get();
        FForm->UpdateViewActions();
        FForm->RebuildTree(nullptr, nullptr);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QCOMPARE(FForm->ElTree->Count(), 0);
        const QString title =
            QStringLiteral("Pusta konfiguracja (%1)").arg(QCoreApplication::applicationPid());
        FForm->SetCaption(title);
        // A queue of its own: the other tests print on the same server meanwhile.
        TTestQueue queue(QStringLiteral("orvix_empty"), false);
        QVERIFY2(queue.Made, qPrintable(queue.Error));
        QPrinter *printer = GetPrintFormatPage()->Printer();
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        printer->setPrinterName(queue.Name);
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        const auto restore = qScopeGuard([printer] {
            PrintEngineDialogs() = TPrintEngineDialogs();
            printer->setPrinterName(QStringLiteral("orvix_raw"));
        });
        FForm->ActionPrint->trigger();
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
        // Looked up by title and by queue, so a job sent under another title or to another printer
        // would be noticed as well.
        QVERIFY(ServerJobsTitled(title).isEmpty());
        QCOMPARE(ServerJobsOn(queue.Name), QList<int>());

        FForm->ActionPrintPreview->trigger();
        TPrintPreviewForm *preview = PrintPreviewForm();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->edPage->text(), QStringLiteral("Strona 1 z 1"));
        // The preview window is fetched from a shared accessor and is not owned by this form, so
        // it is hidden here to keep it out of later tests.
        preview->hide();
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
    }

    void printSetupStoresUnderTheProductKey()
    {
        TNetConfigForm *form = Open(1, false);
        bool shown = false;
        // Registered before the command is triggered, because the dialog is modal and the command
        // returns only after it has been closed.
        WhenShown<TFormatPageDialog>([&](TFormatPageDialog *Dialog) {
            shown = true;
            Dialog->btnOK->click();
        });
        form->ActionPrintSetup->trigger();
        QVERIFY(shown);
        QVERIFY(FErrors.isEmpty());
        // The page format has to store its settings under the key of the model being edited, so
        // that they stay with that product.
        QCOMPARE(GetPrintFormatPage()->RegistryKey, SoftKey);
    }

    void previewOverTheModalEditor()
    {
        // Only the model is prepared; ShowNetConfigForm makes its own form, so FForm stays empty.
        FNet = std::make_unique<TContainerNet>();
        FNet->SetRegistrySoftKey(SoftKey);
        BuildModel(*FNet);
        QPrinter *printer = GetPrintFormatPage()->Printer();
        // With PDF output the preview does not depend on a print queue.
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QDir::temp().filePath(QStringLiteral("editor-preview.pdf")));
        bool shown = false, overEditor = false;
        // Fires once the modal loop of the editor runs, which is the only time the test can reach
        // the form. The checks inside end just the lambda, so the findings are kept in flags and
        // verified afterwards.
        QTimer::singleShot(0, [&] {
            auto *form = qobject_cast<TNetConfigForm *>(QApplication::activeModalWidget());
            QVERIFY(form);
            form->ActionPrintPreview->trigger();
            TPrintPreviewForm *preview = PrintPreviewForm();
            shown = preview && preview->isVisible();
            // The preview must have the editor as its parent window; otherwise it could open
            // behind the modal form and be out of reach.
            overEditor =
                shown && preview->windowHandle()->transientParent() == form->windowHandle();
            // Hidden before the editor closes, since the editor is the window it belongs to.
            if (preview)
                preview->hide();
            form->ActionClose->trigger();
        });
        // Nothing was saved in this run, so the result is false.
        QVERIFY(!ShowNetConfigForm(FNet.get()));
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join(u'\n')));
        QVERIFY(shown);
        QVERIFY(overEditor);
    }

    void printMenuHasNoExport()
    {
        TNetConfigForm *form = Open(1, false);
        // All six start as true, so the handler has to switch the export entry off itself and has
        // to leave the other entries on.
        bool previewEnable = true, previewVisible = true, setupEnable = true, setupVisible = true,
             exportEnable = true, exportVisible = true;
        form->ToolButtonPrint->OnPopup()(previewEnable, previewVisible, setupEnable, setupVisible,
                                         exportEnable, exportVisible);
        QVERIFY(!exportVisible);
        QVERIFY(previewVisible && setupVisible && previewEnable && setupEnable);
    }

    void modalRunReturnsSaved()
    {
        FNet = std::make_unique<TContainerNet>();
        FNet->SetRegistrySoftKey(SoftKey);
        BuildModel(*FNet);
        // The save below writes to the default path, whose folder may not exist yet.
        QDir().mkpath(QFileInfo(DefaultFile()).absolutePath());
        QTimer::singleShot(0, [] {
            auto *form = qobject_cast<TNetConfigForm *>(QApplication::activeModalWidget());
            QVERIFY(form);
            QVERIFY(form->windowTitle().endsWith(QStringLiteral("; Ustawienia komunikacji")));
            // Saving sets the flag that the run returns, and closing then asks nothing because no
            // change is left.
            form->ActionSave->trigger();
            form->ActionClose->trigger();
        });
        // Blocks until the timer above has closed the form. True stands for settings saved during
        // the run, in contrast to previewOverTheModalEditor.
        QVERIFY(ShowNetConfigForm(FNet.get()));
        QVERIFY(QFileInfo::exists(DefaultFile()));
        // Freed once the run is over.
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TNetConfigForm *>(window));
    }

    // Every command's picture, in the toolbar and the menus alike (the same action), is the
    // desktop theme's picture of the command's freedesktop name, which Qt finds with no
    // desktop session here; the commands no theme names show the device list's picture of the
    // same command.
    void commandPictures()
    {
        TNetConfigForm *form = Open(0, false);
        QList<QPair<QString, QIcon>> commands;
        // The names of the commands begin with "Action"; other actions among the form's children,
        // such as the entries of submenus, are passed over.
        for (QAction *action : form->findChildren<QAction *>())
            if (action->objectName().startsWith(QLatin1String("Action")))
                commands.append({action->objectName(), action->icon()});
        QCOMPARE(commands.size(), 25);
        commands.append({form->ToolButtonPrint->objectName(), form->ToolButtonPrint->icon()});
        // These four have no name in the theme, so NetConfigIconName must return an empty text for
        // them.
        const QHash<QString, int> listPictures = {{"ActionAtInterface", spInterface},
                                                  {"ActionAtDevice", spDevice},
                                                  {"ActionAtSite", spSite},
                                                  {"ActionAutoExpand", spAutoExpand}};
        QSet<QString> themeNames;
        for (const auto &[name, icon] : std::as_const(commands)) {
            QVERIFY2(!icon.isNull(), qPrintable(name));
            // Icons cannot be compared directly, so both sides are drawn at 16 pixels and their
            // images compared.
            const QImage shown = icon.pixmap(16).toImage();
            const QString themeName = NetConfigIconName(name);
            if (listPictures.contains(name)) {
                QVERIFY2(themeName.isEmpty(), qPrintable(name));
                QCOMPARE(shown, SiteListPicture(listPictures[name]).toImage());
                continue;
            }
            QVERIFY2(!themeName.isEmpty(), qPrintable(name));
            const QIcon theme = QIcon::fromTheme(themeName);
            QVERIFY2(!theme.isNull(),
                     qPrintable(themeName + QStringLiteral(" not in ") + QIcon::themeName()));
            QVERIFY2(shown == theme.pixmap(16).toImage(), qPrintable(name));
            themeNames.insert(themeName);
        }
        // One picture per command, but for the print button, which prints as "Drukuj ..." does.
        QCOMPARE(themeNames.size(), 21);
        QCOMPARE(NetConfigIconName(QStringLiteral("ToolButtonPrint")),
                 NetConfigIconName(QStringLiteral("ActionPrint")));
    }

    // A theme without the names: every command shows a picture drawn for it, each its own.
    void commandPicturesWithoutTheme()
    {
        QIcon::fromTheme(QStringLiteral("document-save")); // the theme is set up first
        const QString theme = QIcon::themeName();
        const QString fallback = QIcon::fallbackThemeName();
        // The theme is a setting of the whole application, so it is restored even if a check
        // returns early.
        const auto restore = qScopeGuard([&] {
            QIcon::setThemeName(theme);
            QIcon::setFallbackThemeName(fallback);
        });
        QIcon::setThemeName(QStringLiteral("orvix-no-such-theme"));
        // The fallback theme is replaced too, because Qt would otherwise still find the names
        // there.
        QIcon::setFallbackThemeName(QStringLiteral("orvix-no-such-theme"));
        TNetConfigForm *form = Open(0, false);
        QSet<QByteArray> pictures;
        int commands = 0;
        for (QAction *action : form->findChildren<QAction *>()) {
            if (!action->objectName().startsWith(QLatin1String("Action")))
                continue;
            ++commands;
            const QImage shown = action->icon().pixmap(16).toImage();
            QCOMPARE(shown, NetConfigOwnPicture(action->objectName()).toImage());
            // Looks for one pixel that is not fully transparent and stops at the first. An empty
            // picture would equal another empty one and pass the comparison above.
            bool drawn = false;
            for (int y = 0; y < shown.height() && !drawn; ++y)
                for (int x = 0; x < shown.width() && !drawn; ++x)
                    drawn = qAlpha(shown.pixel(x, y)) > 0;
            QVERIFY2(drawn, qPrintable(action->objectName()));
            // The bytes are copied into the array, since the image is gone at the end of this
            // round of the loop.
            pictures.insert(
                QByteArray(reinterpret_cast<const char *>(shown.constBits()), shown.sizeInBytes()));
        }
        // A set holds equal pictures once, so two commands sharing a picture would make it smaller
        // than the count.
        QCOMPARE(pictures.size(), commands);
    }
};

// Supplies a main function with an application object and runs the private slots as tests. The
// class is declared in a source file, so the moc output has to be included below it.
QTEST_MAIN(tst_NetConfigFrm)
#include "tst_NetConfigFrm.moc"
