/*
 * Drives the grid as a user and a program would, and compares logged events, stored texts,
 * geometry and recorded or grabbed drawing. TGridFixture builds a shown window with a four-column
 * tree and writes the editing callbacks into one list, so a test can compare a whole sequence. An
 * edit starts with EditItem and OnTryEdit, which may refuse it or change the cell type, goes on
 * with an editor over the cell, and ends with a validating callback and OnEditFinish. Ended
 * editors are deleted later, so Settle has to run before a test can expect one to be gone.
 */
#include "SpinFloatEdit.h"
#include "SpinIntegerEdit.h"
#include "canvas/RecordingCanvas.h"
#include "printing/ElTree.h"
#include "widgets/ComboEdit.h"
#include "widgets/StdCtrls.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QMap>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// A grid of four columns (the main one first) beside an edit that can take the focus away,
// with every editing event written down.
class TGridFixture {
public:
    TGridFixture()
    {
        window.resize(600, 300);
        auto *layout = new QHBoxLayout(&window);
        tree = new TElTree(&window);
        other = new QLineEdit(&window);
        layout->addWidget(tree, 1);
        layout->addWidget(other);
        // A fixed height, so rows do not depend on the font of the machine; editors are cut to it.
        tree->SetItemHeight(20);
        const QList<TFieldTypes> types{sftText, sftText, sftNumber, sftText};
        for (int i = 0; i < 4; ++i) {
            TElHeaderSection *section = tree->AddSection(QStringLiteral("Col %1").arg(i), 100);
            section->FieldType = types[i];
        }
        item = tree->AddItem(nullptr, QStringLiteral("main"));
        // ColumnText leaves out the main column: with the main column at 0, entry 0 belongs to
        // section 1.
        item->ColumnText = QStringList{QStringLiteral("t0")};
        second = tree->AddItem(nullptr, QStringLiteral("second"));

        tree->OnTryEdit = [this](QObject *, TElTreeItem *, TElHeaderSection *section,
                                 TFieldTypes &type, bool &canEdit) {
            // -9 marks a call without a section; it cannot be mistaken for an index or for the -1
            // that stands for the main column.
            events << QStringLiteral("TryEdit:%1").arg(section ? section->Index() : -9);
            // The type comes by reference, and what is left in it decides the editor. A negative
            // forcedType keeps the type the grid found.
            if (forcedType >= 0)
                type = TFieldTypes(forcedType);
            canEdit = allowEdit;
        };
        tree->OnComboEditShow = [this](QObject *, TElTreeItem *, TElHeaderSection *,
                                       QWidget *combo) {
            events << QStringLiteral("ComboEditShow");
            auto *box = static_cast<TComboBox *>(combo);
            box->SetItems({QStringLiteral("one"), QStringLiteral("two")});
            // The style is changed while the edit is starting, after the list is filled;
            // comboStyles checks that the edit survives this.
            box->SetStyle(comboStyle);
        };
        tree->OnControlEditShow = [this](QObject *, TElTreeItem *, TElHeaderSection *, QWidget *) {
            events << QStringLiteral("ControlEditShow");
        };
        tree->OnEditRequest = [this](QObject *, TElTreeItem *, TElHeaderSection *) {
            // Records whether the grid counts as editing at the moment of the request, although no
            // editor is shown then.
            events << QStringLiteral("EditRequest:%1").arg(tree->IsEditing());
        };
        tree->OnValidateInplaceEdit = [this](QObject *, TElTreeItem *, TElHeaderSection *,
                                             QString &text, bool &accept) {
            // Logs the grid's own proposal and leaves it as it is: 1 for a value to be stored, 0
            // for one to be dropped.
            events << QStringLiteral("ValidateInplaceEdit:%1:%2").arg(accept).arg(text);
        };
        tree->OnValidateCombo = [this](QObject *, TElTreeItem *, TElHeaderSection *, QWidget *,
                                       bool &accept) {
            events << QStringLiteral("ValidateCombo:%1").arg(accept);
        };
        tree->OnValidateControl = [this](QObject *, TElTreeItem *, TElHeaderSection *, QWidget *,
                                         bool &accept) {
            events << QStringLiteral("ValidateControl:%1").arg(accept);
        };
        tree->OnEditFinish = [this](QObject *) { events << QStringLiteral("EditFinish"); };

        window.show();
        window.activateWindow();
        // Only a warning, since many checks do without focus; those that need it wait for it
        // themselves.
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the test window did not become active");
    }

    QWidget *Editor() const { return tree->InplaceEditor(); }
    QWidget *FocusTarget() const
    {
        auto *combo = qobject_cast<TComboEdit *>(Editor());
        return combo ? combo->Edit() : Editor();
    }
    void Key(int key)
    {
        // Keys go to whatever has the focus, which may be a child of the editor, such as the field
        // inside an editable list.
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, Qt::Key(key));
    }
    // Lets the deferred deletion of a finished editor happen.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget window;
    // The window owns both widgets as their parent, so the fixture deletes neither.
    TElTree *tree;
    QLineEdit *other;
    // The tree owns the items. Once a test has cleared the tree or deleted an item, the pointer
    // kept here must not be used.
    TElTreeItem *item;
    TElTreeItem *second;
    QStringList events;
    // Negative means that the cell keeps the type of its section or style.
    int forcedType = -1;
    bool allowEdit = true;
    TComboBoxStyle comboStyle = csDropDownList;
};

// Names the first class that fits. The order decides wherever an editor is of more than one of
// these classes, so the plain TEdit is asked last.
QString EditorKind(QWidget *editor)
{
    if (!editor)
        return QStringLiteral("none");
    if (dynamic_cast<TSpinIntegerEdit *>(editor))
        return QStringLiteral("TSpinIntegerEdit");
    if (dynamic_cast<TSpinFloatEdit *>(editor))
        return QStringLiteral("TSpinFloatEdit");
    if (qobject_cast<TComboEdit *>(editor))
        return QStringLiteral("TComboEdit");
    if (qobject_cast<TComboBox *>(editor))
        return QStringLiteral("TComboBox");
    if (qobject_cast<TEdit *>(editor))
        return QStringLiteral("TEdit");
    return QStringLiteral("other");
}

QString ImageDir()
{
    const QString dir = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    // Creates missing parents too, and succeeds when the folder is already there.
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class tst_ElTree : public QObject {
    Q_OBJECT

private slots:
    void itemsInTreeOrderFollowChanges();
    void editorPerFieldType_data();
    void editorPerFieldType();
    void endingEdits_data();
    void endingEdits();
    void spinKeepsItsKeys();
    void writeBack_data();
    void writeBack();
    void editRequestOnce();
    void refusedAndRetyped();
    void secondEditCancelsFirst();
    void handlerRebuildsTree_data();
    void handlerRebuildsTree();
    void nullItem();
    void hiddenSectionAndNoHeader();
    void editorGeometry();
    void comboStyles_data();
    void comboStyles();
    void captionFlags_data();
    void captionFlags();
    void cellFlags();
    void longCaptionEllipsis();
    void hintAndDragImage();
    void images();
    void itemParts_data();
    void itemParts();
    void autoExpand();
    void clickToEdit_data();
    void clickToEdit();
    void ownDragsKnown_data();
    void ownDragsKnown();
};

// "none" stands for the types the grid has no editor for; there it asks the program through
// OnEditRequest, as editRequestOnce shows. Dates and undefined cells are edited as plain text.
void tst_ElTree::editorPerFieldType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kind");
    QTest::newRow("custom") << int(sftCustom) << "TComboEdit";
    QTest::newRow("text") << int(sftText) << "TEdit";
    QTest::newRow("number") << int(sftNumber) << "TSpinIntegerEdit";
    QTest::newRow("floating") << int(sftFloating) << "TSpinFloatEdit";
    QTest::newRow("date") << int(sftDate) << "TEdit";
    QTest::newRow("enum") << int(sftEnum) << "TComboBox";
    QTest::newRow("picture") << int(sftPicture) << "none";
    QTest::newRow("blob") << int(sftBLOB) << "none";
    QTest::newRow("undefined") << int(sftUndef) << "TEdit";
}

void tst_ElTree::editorPerFieldType()
{
    QFETCH(int, type);
    QFETCH(QString, kind);

    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(1)->FieldType = TFieldTypes(type);
    grid.tree->EditItem(grid.item, 1);
    QWidget *editor = grid.Editor();
    QCOMPARE(EditorKind(editor), kind);
    if (!editor)
        return;
    // As a child of the viewport the editor has viewport coordinates, the same that visualItemRect
    // gives.
    QCOMPARE(editor->parentWidget(), grid.tree->viewport());
    QVERIFY(editor->isVisible());
    QVERIFY(grid.tree->IsEditing());
    // With this policy Qt leaves the context menu to the parent, so the grid's menu comes up over
    // an open editor too.
    QCOMPARE(editor->contextMenuPolicy(), Qt::NoContextMenu);
    // The cast to the common class takes in the whole-number and the floating editor alike.
    if (auto *spin = dynamic_cast<TValidCustomEdit *>(editor))
        QVERIFY(spin->alignment() & Qt::AlignRight);
    if (auto *combo = qobject_cast<TComboEdit *>(editor)) {
        QVERIFY(!combo->DirectInput());
        QCOMPARE(combo->ButtonWidth(), 18);
        QCOMPARE(combo->Button()->text(), QStringLiteral("\u2026"));
    }
}

// The number after a validating event is the grid's proposal to accept. Enter and leaving the
// editor propose 1, Escape and a cancel 0, and a text edit proposes 0 also when nothing was
// changed.
void tst_ElTree::endingEdits_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("events");

    const QString try1 = QStringLiteral("TryEdit:1");
    QTest::newRow("text changed, Enter")
        << int(sftText) << "type+enter"
        << QStringList{try1, "ValidateInplaceEdit:1:x", "EditFinish"};
    // Without a change there is nothing to store, so Enter ends like Escape: not accepted, and
    // with an empty text instead of "t0".
    QTest::newRow("text unchanged, Enter")
        << int(sftText) << "enter" << QStringList{try1, "ValidateInplaceEdit:0:", "EditFinish"};
    QTest::newRow("text changed, Escape")
        << int(sftText) << "type+escape"
        << QStringList{try1, "ValidateInplaceEdit:0:", "EditFinish"};
    QTest::newRow("text changed, focus leaves")
        << int(sftText) << "type+leave"
        << QStringList{try1, "ValidateInplaceEdit:1:x", "EditFinish"};
    QTest::newRow("custom, Enter")
        << int(sftCustom) << "enter"
        << QStringList{try1, "ControlEditShow", "ValidateControl:1", "EditFinish"};
    QTest::newRow("custom, Escape")
        << int(sftCustom) << "escape"
        << QStringList{try1, "ControlEditShow", "ValidateControl:0", "EditFinish"};
    // A list is validated twice, first as a list and then as a control, and both calls carry the
    // same proposal. Opening it is reported in the same order.
    QTest::newRow("list, Enter") << int(sftEnum) << "enter" << QStringList{try1,
                                                                           "ComboEditShow",
                                                                           "ControlEditShow",
                                                                           "ValidateCombo:1",
                                                                           "ValidateControl:1",
                                                                           "EditFinish"};
    QTest::newRow("list, Escape") << int(sftEnum) << "escape" << QStringList{try1,
                                                                             "ComboEditShow",
                                                                             "ControlEditShow",
                                                                             "ValidateCombo:0",
                                                                             "ValidateControl:0",
                                                                             "EditFinish"};
    QTest::newRow("list, focus leaves")
        << int(sftEnum) << "leave" << QStringList{try1,
                                                  "ComboEditShow",
                                                  "ControlEditShow",
                                                  "ValidateCombo:1",
                                                  "ValidateControl:1",
                                                  "EditFinish"};
    QTest::newRow("number, focus leaves")
        << int(sftNumber) << "leave"
        << QStringList{try1, "ControlEditShow", "ValidateControl:1", "EditFinish"};
    // Cancelled through the grid's own method, because the spin edit keeps Escape for itself, as
    // spinKeepsItsKeys shows.
    QTest::newRow("number, cancelled by the grid")
        << int(sftNumber) << "cancel"
        << QStringList{try1, "ControlEditShow", "ValidateControl:0", "EditFinish"};
}

void tst_ElTree::endingEdits()
{
    QFETCH(int, type);
    QFETCH(QString, how);
    QFETCH(QStringList, events);

    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(1)->FieldType = TFieldTypes(type);
    grid.tree->EditItem(grid.item, 1);
    // Becomes null by itself when the widget is deleted, which is how the later check sees the
    // deletion.
    QPointer<QWidget> editor = grid.Editor();
    QVERIFY(editor);
    // The focus may arrive late and may lie on a widget inside the editor; keys sent earlier would
    // miss it.
    QTRY_VERIFY(editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget()));
    if (how.startsWith("type")) {
        // Types a lower-case x. The expected text is "x" and not "t0x", so the old text has to be
        // selected when the editor opens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        // Cuts off the five characters of "type+": "type+enter" becomes "enter".
        how = how.mid(5);
    }
    // The editors end from inside their own key and focus handlers.
    if (how == "enter")
        grid.Key(Qt::Key_Return);
    else if (how == "escape")
        grid.Key(Qt::Key_Escape);
    else if (how == "leave")
        grid.other->setFocus(Qt::TabFocusReason);
    else if (how == "cancel")
        grid.tree->EndInplaceEdit(true);

    // The whole list is compared, so an event too many, one missing or a changed order fails
    // alike.
    QCOMPARE(grid.events, events);
    QVERIFY(!grid.tree->IsEditing());
    QVERIFY(!grid.tree->InplaceEditor());
    TGridFixture::Settle();
    QVERIFY(!editor);
    // Only an accepted text may reach the item; in every other row the cell has to keep "t0".
    const bool stored = events.contains("ValidateInplaceEdit:1:x");
    QCOMPARE(grid.item->ColumnText.value(0), stored ? QStringLiteral("x") : QStringLiteral("t0"));
}

void tst_ElTree::spinKeepsItsKeys()
{
    // The spin edit answers Escape and the arrows itself: the edit goes on, and every step
    // reports the value.
    TGridFixture grid;
    // Section 2 is the fixture's number column, so no type has to be forced.
    grid.tree->EditItem(grid.item, 2);
    auto *spin = dynamic_cast<TSpinIntegerEdit *>(grid.Editor());
    QVERIFY(spin);
    QTRY_VERIFY(spin->hasFocus());
    // Drops the events of the start, leaving those the four keys cause.
    grid.events.clear();
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Down);
    QTest::keyClick(spin, Qt::Key_Escape);
    QTest::keyClick(spin, Qt::Key_Return);
    // Four keys give two reports: the arrows one each, Escape and Enter none. The extra
    // parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(grid.events, (QStringList{"ValidateControl:1", "ValidateControl:1"}));
    QVERIFY(grid.tree->IsEditing());
    QCOMPARE(grid.Editor(), spin);
}

void tst_ElTree::writeBack_data()
{
    QTest::addColumn<int>("mainColumn");
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("mainText");
    QTest::addColumn<QStringList>("columnText");

    // With the main column at 0, section 3 is entry 2. The list held one entry, so storing there
    // has to fill entry 1 with an empty text.
    QTest::newRow("fourth column") << 0 << 3 << "main" << QStringList{"t0", "", "new"};
    QTest::newRow("main column by -1") << 0 << -1 << "new" << QStringList{"t0"};
    // Sections left of the main column keep their number as the entry, here 0 for 0. Those to its
    // right come one lower, so section 3 is entry 2 in the next row.
    QTest::newRow("left of a moved main column") << 2 << 0 << "main" << QStringList{"new"};
    QTest::newRow("right of a moved main column")
        << 2 << 3 << "main" << QStringList{"t0", "", "new"};
}

void tst_ElTree::writeBack()
{
    QFETCH(int, mainColumn);
    QFETCH(int, section);
    QFETCH(QString, mainText);
    QFETCH(QStringList, columnText);

    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(2)->FieldType = sftText;
    grid.tree->SetMainTreeColumn(mainColumn);
    grid.tree->EditItem(grid.item, section);
    auto *edit = qobject_cast<TEdit *>(grid.Editor());
    QVERIFY(edit);
    // Section 0 is edited only with the main column moved to 2, so it shows "t0". Section 3 reads
    // entry 2, which does not exist yet, and starts empty.
    QCOMPARE(edit->Text(), section < 0 ? QStringLiteral("main") : section == 0 ? "t0" : "");
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("new"));
    // The Enter of the number pad is a key of its own in Qt and has to end the edit as Return
    // does.
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(grid.item->Text(), mainText);
    QCOMPARE(grid.item->ColumnText, columnText);
}

void tst_ElTree::editRequestOnce()
{
    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(1)->FieldType = sftBLOB;
    grid.tree->EditItem(grid.item, 1);
    // The grid counts as editing during the request, hence the 1, and no longer once EditItem has
    // returned. One edit makes one request.
    QCOMPARE(grid.events, (QStringList{"TryEdit:1", "EditRequest:1"}));
    QVERIFY(!grid.tree->IsEditing());
    QVERIFY(!grid.Editor());
    // With no editor to take it, the focus has to end up on the grid.
    QTRY_VERIFY(grid.tree->hasFocus());
    grid.tree->EndInplaceEdit(false); // nothing is being edited: no finish event
    QCOMPARE(grid.events.size(), 2);
}

void tst_ElTree::refusedAndRetyped()
{
    TGridFixture grid;
    grid.allowEdit = false;
    // A refusal must leave neither an editor nor the editing state behind, or the next edit would
    // first have to end this one.
    grid.tree->EditItem(grid.item, 1);
    QVERIFY(!grid.Editor());
    QVERIFY(!grid.tree->IsEditing());

    // The handler decides the editor through the cell type it hands back.
    grid.allowEdit = true;
    grid.forcedType = sftEnum;
    grid.tree->EditItem(grid.item, 1);
    QCOMPARE(EditorKind(grid.Editor()), QStringLiteral("TComboBox"));

    // Cell styles give the type of their column, the main style for the rest.
    grid.forcedType = -1;
    // From here the cell types of this item come from its styles and no longer from the sections,
    // which are both text. Section 3 has a style of its own; section 1 has none and falls back to
    // the main style's number.
    grid.second->UseStyles = true;
    grid.second->MainStyle()->CellType = sftNumber;
    grid.second->AddStyle(3)->CellType = sftCustom;
    grid.tree->EditItem(grid.second, 3);
    QCOMPARE(EditorKind(grid.Editor()), QStringLiteral("TComboEdit"));
    // The edit of section 3 is still open; starting this one ends it first.
    grid.tree->EditItem(grid.second, 1);
    QCOMPARE(EditorKind(grid.Editor()), QStringLiteral("TSpinIntegerEdit"));
}

void tst_ElTree::secondEditCancelsFirst()
{
    TGridFixture grid;
    grid.tree->EditItem(grid.item, 1);
    QPointer<QWidget> first = grid.Editor();
    QTest::keyClicks(first, QStringLiteral("lost"));
    grid.tree->EditItem(grid.second, 3);
    // The first edit is over, cancelled and finished, before the second one asks for permission.
    // The typed text is dropped, so the proposal is 0 and the text empty.
    QCOMPARE(grid.events,
             (QStringList{"TryEdit:1", "ValidateInplaceEdit:0:", "EditFinish", "TryEdit:3"}));
    QCOMPARE(grid.item->ColumnText, QStringList{"t0"});
    // The old editor still exists until Settle, so the new one cannot have been given its address
    // and the comparison means something.
    QVERIFY(grid.Editor() && grid.Editor() != first);
    TGridFixture::Settle();
    QVERIFY(!first);

    // Removing the edited item takes the edit with it.
    delete grid.second;
    // The edit must not outlive its item. The fixture's pointer to the second item dangles from
    // here on.
    QVERIFY(!grid.tree->IsEditing());
    QVERIFY(!grid.Editor());
}

void tst_ElTree::handlerRebuildsTree_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("how");
    QTest::newRow("list, Enter") << int(sftEnum) << "enter";
    QTest::newRow("text, focus leaves") << int(sftText) << "leave";
    QTest::newRow("custom, Escape") << int(sftCustom) << "escape";
}

void tst_ElTree::handlerRebuildsTree()
{
    // A handler that stores the value may rebuild the whole tree, as the configuration editor
    // does when a device's type changes; the ending edit must not touch the old items.
    QFETCH(int, type);
    QFETCH(QString, how);

    TGridFixture grid;
    grid.forcedType = type;
    // Clearing deletes the item being edited while its own ending edit is still on the call stack.
    auto rebuild = [&grid] {
        grid.tree->clear();
        grid.tree->AddItem(nullptr, QStringLiteral("rebuilt"));
    };
    // These handlers replace the logging ones of the fixture, so the list keeps no validating
    // events, but still the finish.
    grid.tree->OnValidateCombo = [&](QObject *, TElTreeItem *, TElHeaderSection *, QWidget *,
                                     bool &) { rebuild(); };
    grid.tree->OnValidateInplaceEdit = [&](QObject *, TElTreeItem *, TElHeaderSection *, QString &,
                                           bool &) { rebuild(); };
    // A list has already been through OnValidateCombo, where the tree was rebuilt, so this second
    // call must bring a null item and not the deleted one. A custom cell is validated here alone
    // and rebuilds here.
    grid.tree->OnValidateControl = [&](QObject *, TElTreeItem *item, TElHeaderSection *, QWidget *,
                                       bool &) {
        if (type == sftCustom)
            rebuild();
        else
            QVERIFY(!item);
    };
    grid.tree->EditItem(grid.item, 1);
    QPointer<QWidget> editor = grid.Editor();
    QTRY_VERIFY(editor &&
                (editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget())));
    // Changes the text, so that losing the focus has something to store.
    if (type == sftText)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    if (how == "enter")
        grid.Key(Qt::Key_Return);
    else if (how == "escape")
        grid.Key(Qt::Key_Escape);
    else
        grid.other->setFocus(Qt::TabFocusReason);
    QVERIFY(!grid.tree->IsEditing());
    // The finish is still reported, and once, although the edited item is gone by then.
    QCOMPARE(grid.events.filter("EditFinish").size(), 1);
    // The fixture has two items and the rebuilt tree one, so this also proves that the handler
    // ran.
    QCOMPARE(grid.tree->Count(), 1);
    TGridFixture::Settle();
    QVERIFY(!editor);
}

void tst_ElTree::nullItem()
{
    TGridFixture grid;
    try {
        // Calls the inner step directly with no item; it has to raise before it touches anything
        // of the item.
        grid.tree->StartInplaceEdit(nullptr, 1);
        QFAIL("no error");
    } catch (const EElTreeError &e) {
        QCOMPARE(e.Message, QStringLiteral("ElTree Item not specified."));
    }
}

void tst_ElTree::hiddenSectionAndNoHeader()
{
    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(3)->SetVisible(false);
    // A hidden section is turned down before OnTryEdit, so the log stays empty.
    grid.tree->EditItem(grid.item, 3);
    QVERIFY(grid.events.isEmpty());
    QVERIFY(!grid.Editor());

    // Without a header the handlers get no section and the main text is edited.
    grid.tree->SetShowColumns(false);
    // -1 asks for the main column. There is no section to hand on, so the log shows -9.
    grid.tree->EditItem(grid.item, -1);
    QCOMPARE(grid.events, QStringList{"TryEdit:-9"});
    auto *edit = qobject_cast<TEdit *>(grid.Editor());
    QVERIFY(edit);
    QCOMPARE(edit->Text(), QStringLiteral("main"));
    QTest::keyClicks(edit, QStringLiteral("solo"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Entry 0 is the TryEdit. The typed text replaced the selected "main" as a whole.
    QCOMPARE(grid.events.value(1), QStringLiteral("ValidateInplaceEdit:1:solo"));
    QCOMPARE(grid.item->Text(), QStringLiteral("solo"));
}

void tst_ElTree::editorGeometry()
{
    TGridFixture grid;
    // Far wider than the window of 600 pixels, so the editor has to be cut at the right edge of
    // the client area.
    grid.tree->Header()->SectionByIndex(3)->SetWidth(2000);
    grid.tree->EditItem(grid.second, 3);
    QWidget *edit = grid.Editor();
    const QRect row = grid.tree->visualItemRect(grid.second);
    QCOMPARE(edit->y(), row.top());
    // The font's height and two pixels, but never more than the row: a font of 15 gives 17 in a
    // row of 20, one of 22 gives 20.
    QCOMPARE(edit->height(), std::min(QFontMetrics(grid.tree->font()).height() + 2, row.height()));
    // QRect's right is the last pixel inside, so one is added to get the edge. One pixel of the
    // client area stays free beyond it.
    QVERIFY(edit->geometry().right() + 1 <= grid.tree->ClientWidth() - 1);
    QCOMPARE(edit->x(), grid.tree->Header()->SectionByIndex(3)->Left());
    QVERIFY(edit->x() >= 0);

    // The main column's editor starts at the item's text.
    grid.tree->EditItem(grid.second, 0);
    // The offset takes in the indentation, the button column and any picture, so these stay
    // visible beside the editor.
    QCOMPARE(grid.Editor()->x(), grid.tree->Header()->SectionByIndex(0)->Left() +
                                     grid.tree->MainTextOffset(grid.second));
    QVERIFY(grid.Editor()->height() <= row.height());
}

void tst_ElTree::comboStyles_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("editable");
    QTest::newRow("drop-down") << int(csDropDown) << true;
    QTest::newRow("edit field") << int(csSimple) << true;
    QTest::newRow("fixed list") << int(csDropDownList) << false;
}

void tst_ElTree::comboStyles()
{
    QFETCH(int, style);
    QFETCH(bool, editable);

    TGridFixture grid;
    // The fixture's handler sets this style when the list opens, so it has to be chosen before
    // EditItem.
    grid.comboStyle = TComboBoxStyle(style);
    int startStyle = -1;
    grid.tree->OnControlEditShow = [&](QObject *, TElTreeItem *, TElHeaderSection *,
                                       QWidget *control) {
        // Reads the style in the second callback, which proves that the grid calls it after the
        // one that may change the style.
        startStyle = static_cast<TComboBox *>(control)->Style();
    };
    // A copy of the fixture's handler, taken before it is replaced, so the new one can check first
    // and then fill as usual.
    std::function<void(QObject *, TElTreeItem *, TElHeaderSection *, QWidget *)> fill =
        grid.tree->OnComboEditShow;
    grid.tree->OnComboEditShow = [&](QObject *s, TElTreeItem *i, TElHeaderSection *sec,
                                     QWidget *c) {
        // A list arrives with the fixed style, before the handler has chosen. A failure here
        // leaves only the lambda, but the test still counts as failed.
        QCOMPARE(static_cast<TComboBox *>(c)->Style(), csDropDownList);
        fill(s, i, sec, c);
    };
    grid.forcedType = sftEnum;
    grid.tree->EditItem(grid.item, 1);
    auto *combo = qobject_cast<TComboBox *>(grid.Editor());
    QVERIFY(combo);
    QCOMPARE(startStyle, style);
    QCOMPARE(combo->isEditable(), editable);
    QCOMPARE(combo->Items(), (QStringList{"one", "two"}));
    // A change of style leaves nothing behind that ends the edit once events are handled.
    QTest::qWait(50);
    // The style change can create or remove the inner edit field and move the focus. If the grid
    // took this for leaving the editor, the edit would be over by now.
    QVERIFY(grid.tree->IsEditing());
    QCOMPARE(grid.Editor(), combo);
    // In an editable style the focus lies on the field inside the list, otherwise on the list
    // itself.
    QVERIFY(combo->isAncestorOf(QApplication::focusWidget()) ||
            QApplication::focusWidget() == combo);
    // Enter ends the edit in every style, also from the edit field of an editable one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!grid.tree->IsEditing());
    QCOMPARE(grid.events.filter("ValidateCombo"), QStringList{"ValidateCombo:1"});
}

void tst_ElTree::captionFlags_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("rightAligned");
    QTest::addColumn<QString>("lands"); // where the caption shows in its section
    QTest::newRow("left") << int(hsaLeft) << false << "left";
    QTest::newRow("centre") << int(hsaCenter) << false << "centre";
    QTest::newRow("right") << int(hsaRight) << false << "right";
    // Reading from right to left swaps the two sides: left lands at the right and right at the
    // left.
    QTest::newRow("rtl left") << int(hsaLeft) << true << "right";
    QTest::newRow("rtl right") << int(hsaRight) << true << "left";
}

void tst_ElTree::captionFlags()
{
    QFETCH(int, alignment);
    QFETCH(bool, rightAligned);
    QFETCH(QString, lands);

    TElHeader header;
    TElTree tree;
    TElHeaderSection *section = tree.AddSection(QStringLiteral("U$<n$"), 100);
    section->Alignment = TElHSectAlignment(alignment);
    auto *elHeader = static_cast<TElHeader *>(tree.Header());
    elHeader->RightAlignedText = rightAligned;
    TRecordingCanvas canvas;
    // Painted straight onto the recording canvas, so no window has to be shown and no font of the
    // machine comes into play.
    elHeader->PaintSection(canvas, section, Rect(0, 0, 100, 20));
    const QList<TCanvasCall> draws = canvas.CallsOf(TCanvasCall::ckDrawText);
    // Checked before the first entry is read; an index into an empty list would stop the program.
    QVERIFY(!draws.isEmpty());
    // Right-aligned text is read from right to left.
    QCOMPARE(bool(draws[0].Flags & DT_RTLREADING), rightAligned);
    // The caption's two pieces, within the section less its margins of 4 pixels.
    const QList<TCanvasCall> runs = canvas.CallsOf(TCanvasCall::ckRun);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[1].Text, QStringLiteral("n"));
    // Each run is one character of 10 pixels and one pixel more, 22 for both. At the right the
    // second run starts at 85 and ends at 96. Centred, the first starts at 39 and the second ends
    // at 61, which leaves 35 pixels on either side between 4 and 96.
    if (lands == QLatin1String("right"))
        QCOMPARE(runs[1].X + 10 + 1, 100 - 4);
    else if (lands == QLatin1String("centre"))
        QCOMPARE(runs[0].X, (4 + 96 - 22) / 2);
    else
        QCOMPARE(runs[0].X, 4);
}

void tst_ElTree::cellFlags()
{
    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(1)->Alignment = hsaRight;
    // The cell has to be drawn as one star for each character of the text.
    grid.tree->Header()->SectionByIndex(2)->Password = true;
    grid.tree->Header()->SectionByIndex(3)->Alignment = hsaCenter;
    grid.item->ColumnText = QStringList{"a&b", "secret", "mid"};
    TRecordingCanvas canvas;
    const TRect row = grid.tree->ItemRect(grid.item);
    grid.tree->DrawItemCells(canvas, grid.item, row, Rect(0, 0, 10000, 10000));

    QMap<QString, TCanvasCall> drawn;
    // Calls with DT_CALCRECT only measure and draw nothing, and their rectangle is not the place
    // of the text.
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckDrawText))
        if (!(call.Flags & DT_CALCRECT))
            drawn.insert(call.Text, call);
    // The map sorts its keys, so this order is that of the characters and not the order of
    // drawing. The password is there as six stars.
    QCOMPARE(drawn.keys(), (QStringList{"******", "a&b", "main", "mid"}));
    // The text is laid out in the cell shrunk by one pixel on every side, and lands where its
    // section's alignment puts it there (each character 10 pixels wide, and a pixel after the
    // run): left, right or centred.
    const auto cell = [&grid](int Section) {
        const TElHeaderSection *section = grid.tree->Header()->SectionByIndex(Section);
        return std::pair{section->Left() + 1, section->Right() - 1};
    };
    QCOMPARE(drawn["a&b"].Rect.Right, cell(1).second);
    QMap<QString, int> at;
    for (const TCanvasCall &run : canvas.CallsOf(TCanvasCall::ckRun)) {
        // The drawn runs must not give the password away either.
        QVERIFY(run.Text != QStringLiteral("secret"));
        at.insert(run.Text, run.X);
    }
    // Right-aligned, the ampersand drawn as it stands.
    QVERIFY(at.contains(QStringLiteral("a&b")));
    // Three characters of 10 pixels and the pixel after them. In a section from 100 to 200 the
    // cell ends at 199 and the run starts at 168.
    QCOMPARE(at["a&b"] + 30 + 1, cell(1).second);
    // The password's stand-in at the left of its cell.
    QVERIFY(at.contains(QStringLiteral("******")));
    QCOMPARE(at["******"], cell(2).first);
    // Centred: as much room on either side, to the pixel that an odd room leaves over.
    QVERIFY(at.contains(QStringLiteral("mid")));
    // In a section of 100 pixels the cell has 98 and the run takes 31. The 67 left over split into
    // 33 and 34, hence the difference of one allowed below.
    const int before = at["mid"] - cell(3).first, after = cell(3).second - (at["mid"] + 30 + 1);
    QVERIFY2(before > 0 && qAbs(before - after) <= 1,
             qPrintable(QStringLiteral("%1 before, %2 after").arg(before).arg(after)));
}

void tst_ElTree::longCaptionEllipsis()
{
    TElTree tree;
    TElHeaderSection *section = tree.AddSection(QStringLiteral("A very long caption"), 100);
    TRecordingCanvas canvas;
    static_cast<TElHeader *>(tree.Header())->PaintSection(canvas, section, Rect(0, 0, 100, 20));
    const QList<TCanvasCall> runs = canvas.CallsOf(TCanvasCall::ckRun);
    QCOMPARE(runs.size(), 1);
    // The section leaves 92 pixels between its margins and the full caption needs 190. Six
    // characters and three dots take 90; one character more would need 100.
    QCOMPARE(runs[0].Text, QStringLiteral("A very..."));
    QVERIFY(runs[0].X + 90 <= 96);
}

void tst_ElTree::hintAndDragImage()
{
    TelHintWindow hint;
    hint.resize(200, 40);
    hint.Caption = QStringLiteral("I$<n$ & more words");
    TRecordingCanvas canvas;
    hint.Paint(canvas);
    // value gives an empty call when nothing was drawn, so the comparisons fail instead of the
    // program stopping.
    const TCanvasCall first = canvas.CallsOf(TCanvasCall::ckDrawText).value(0);
    // DT_CALCRECT is masked out because the first call may only measure. DT_NOPREFIX keeps the
    // ampersand of the caption a plain character, and DT_WORDBREAK wraps the text at the width of
    // the hint.
    QCOMPARE(first.Flags & ~DT_CALCRECT, DT_NOPREFIX | DT_WORDBREAK);
    QCOMPARE(first.Rect.Left, 2);
    QCOMPARE(first.Rect.Top, 2);
    QCOMPARE(first.Color, clInfoText);

    TGridFixture grid;
    grid.second->SetSelected(true);
    grid.second->Bold = true;
    TRecordingCanvas drag;
    // Index 0 counts the dragged items and not the rows: the selected item is the second row of
    // the tree, and its text is what has to come out.
    grid.tree->DrawDragImageItem(drag, 0, Rect(0, 0, 200, 20));
    const TCanvasCall run = drag.CallsOf(TCanvasCall::ckRun).value(0);
    QCOMPARE(run.Text, QStringLiteral("second"));
    QVERIFY(run.FontStyle.testFlag(fsBold));
    QVERIFY(!grid.tree->DragImage().isNull());
}

void tst_ElTree::images()
{
#ifdef ORVIX_ASAN_BUILD
    QSKIP("the pictures come from the plain build");
#endif
    TGridFixture grid;
    grid.tree->Header()->SectionByIndex(0)->SetText(QStringLiteral("U$<n$ [V]"));
    grid.tree->Header()->SectionByIndex(1)->SetText(QStringLiteral("$~W$ / $~j$"));
    grid.tree->Header()->SectionByIndex(3)->SetText(QStringLiteral("10$>3$ Hz"));
    grid.item->ColumnText =
        QStringList{QStringLiteral("R$~W$"), QStringLiteral("12"), QStringLiteral("I$<max$")};
    grid.item->SetSelected(true);
    const QString dir = ImageDir();
    // Taken before any editor opens; the pictures of the editors are compared with this one later.
    const QImage markup = grid.window.grab().toImage();
    QVERIFY(markup.save(dir + "/eltree-markup.png"));
    // The selected row shows in the selection's colour, and its markup drawn over it.
    QWidget *viewport = grid.tree->viewport();
    const TRect row = grid.tree->ItemRect(grid.item);
    // The row is in viewport coordinates and the picture is of the whole window, so both corners
    // are mapped. Right and Bottom lie one past the last pixel, which QRect counts as inside.
    const QRect rowArea(viewport->mapTo(&grid.window, QPoint(row.Left, row.Top)),
                        viewport->mapTo(&grid.window, QPoint(row.Right - 1, row.Bottom - 1)));
    QMap<QRgb, int> rowColours;
    for (int y = rowArea.top(); y <= rowArea.bottom(); ++y)
        for (int x = rowArea.left(); x <= rowArea.right(); ++x)
            ++rowColours[markup.pixel(x, y)];
    // The background fills more of the row than the text, so its colour is the one with the
    // highest count.
    const QRgb most =
        std::max_element(rowColours.keyValueBegin(), rowColours.keyValueEnd(),
                         [](const auto &A, const auto &B) { return A.second < B.second; })
            ->first;
    const QPalette palette = grid.tree->palette();
    // Either colour will do, because the window may not have become active.
    QVERIFY2(QColor(most) == palette.color(QPalette::Active, QPalette::Highlight) ||
                 QColor(most) == palette.color(QPalette::Inactive, QPalette::Highlight),
             qPrintable(QColor(most).name()));
    // More than two colours means that something is drawn over the selection's background.
    QVERIFY(rowColours.size() > 2);
    const QList<QPair<int, QString>> editors{{sftText, "text"},
                                             {sftNumber, "number"},
                                             {sftFloating, "floating"},
                                             {sftCustom, "custom"},
                                             {sftEnum, "list"}};
    // Each round starts its edit with the editor of the last one still open, so the grid ends that
    // one first.
    for (const auto &[type, name] : editors) {
        grid.forcedType = type;
        grid.tree->EditItem(grid.item, 1);
        QWidget *editor = grid.Editor();
        QVERIFY(editor);
        // Gives the new editor the chance to be laid out and painted before the picture is taken.
        QCoreApplication::processEvents();
        const QImage shot = grid.window.grab().toImage();
        QVERIFY(shot.save(dir + "/eltree-editor-" + name + ".png"));
        // The editor shows over its cell of the row, in the second column, and the picture
        // there is the editor's, not the row's.
        QVERIFY2(editor->isVisible(), qPrintable(name));
        const QRect at(editor->mapTo(&grid.window, QPoint()), editor->size());
        const TElHeaderSection *section = grid.tree->Header()->SectionByIndex(1);
        const int left = viewport->mapTo(&grid.window, QPoint(section->Left(), 0)).x();
        // The editor's top-left corner is the cell's, and it spans the cell's width.
        QCOMPARE(at.topLeft(), QPoint(left, rowArea.top()));
        QCOMPARE(at.width(), section->Width());
        QVERIFY2(at.height() > 0, qPrintable(name));
        // An editor that is there but paints nothing would leave the row's picture unchanged at
        // its place.
        if (at.height() > 0)
            QVERIFY2(shot.copy(at) != markup.copy(at), qPrintable(name));
    }
}

// Item i comes from an index of the tree order; whatever happens to the items, it answers
// for the live tree and never for one that is gone.
void tst_ElTree::itemsInTreeOrderFollowChanges()
{
    TElTree tree;
    // Writes each item as its level and text, so one list shows both the order and the nesting.
    const auto names = [&tree] {
        QStringList result;
        for (int i = 0; i < tree.Count(); ++i)
            result << QString::number(tree.Item(i)->Level()) + tree.Item(i)->Text();
        return result;
    };
    TElTreeItem *a = tree.AddItem(nullptr, QStringLiteral("a"));
    TElTreeItem *a1 = tree.AddItem(a, QStringLiteral("a1"));
    tree.AddItem(a1, QStringLiteral("a11"));
    TElTreeItem *b = tree.AddItem(nullptr, QStringLiteral("b"));
    // Collapsed on purpose: the index counts the hidden items too.
    a->SetExpanded(false);
    QCOMPARE(names(), (QStringList{"0a", "1a1", "2a11", "0b"}));
    // With four items the last index is 3. Indexes on either side of the range give null and do
    // not raise.
    QCOMPARE(tree.Item(4), nullptr);
    QCOMPARE(tree.Item(-1), nullptr);
    QCOMPARE(b->AbsoluteIndex(), 3);

    tree.AddItem(a, QStringLiteral("a2"));
    QCOMPARE(names(), (QStringList{"0a", "1a1", "2a11", "1a2", "0b"}));
    // Deletes "a11" along with its parent, so two entries have to go from the index.
    delete a1;
    QCOMPARE(names(), (QStringList{"0a", "1a2", "0b"}));
    // The inner call runs first, takes "b" out at place 1 and hands it back in at place 0. These
    // are Qt's own methods and not AddItem, so the index has to notice changes made past the
    // grid's interface.
    tree.insertTopLevelItem(0, tree.takeTopLevelItem(1));
    QCOMPARE(names(), (QStringList{"0b", "0a", "1a2"}));
    tree.clear();
    QCOMPARE(tree.Count(), 0);
    QCOMPARE(tree.Item(0), nullptr);
    // Items added after a clear have to be indexed afresh, with nothing left of the old ones.
    tree.AddItem(nullptr, QStringLiteral("c"));
    QCOMPARE(names(), QStringList{"0c"});
}

void tst_ElTree::itemParts_data()
{
    QTest::addColumn<int>("picture");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("part");
    // The item is a child, so its button column is the second level's, 15 to 30.
    QTest::newRow("button column without children") << 0 << 20 << int(ipInside);
    // The picture is 16 pixels wide and starts behind the button column, so it covers 30 to 46.
    QTest::newRow("second picture") << 0 << 32 << int(ipPicture2);
    // The text starts 5 pixels behind the picture, at 51, and the click at 53 lies two pixels
    // inside it.
    QTest::newRow("text after the picture") << 0 << 30 + 16 + 5 + 2 << int(ipMainText);
    // Without a picture its 16 pixels fall away, so the text starts at 35 and the click is at 37.
    QTest::newRow("no picture: text") << -1 << 30 + 5 + 2 << int(ipMainText);
    QTest::newRow("beside the text") << 0 << 200 << int(ipInside);
}

// The part of an item under the mouse, with the second picture as the picture event gives it.
void tst_ElTree::itemParts()
{
    QFETCH(int, picture);
    QFETCH(int, x);
    QFETCH(int, part);
    TGridFixture grid;
    grid.tree->SetShowColumns(false);
    TImageList images;
    // One picture, so 0 is the only index with something to show; -1 stands for none.
    images.Add(QPixmap(16, 16));
    grid.tree->Images2 = &images;
    TElTreeItem *child = grid.tree->AddItem(grid.item, QStringLiteral("child"));
    grid.item->SetExpanded(true);
    int asked = 0;
    // The event hands the index over by reference. Calls for other items are left as they are and
    // not counted.
    grid.tree->OnItemPicture2 = [&](QObject *, TElTreeItem *Item, int &Index) {
        if (Item == child) {
            ++asked;
            Index = picture;
        }
    };
    const int y = grid.tree->visualItemRect(child).center().y();
    TSTItemPart found = ipOutside;
    QCOMPARE(grid.tree->GetItemAt(QPoint(x, y), found), child);
    QCOMPARE(int(found), part);
    QVERIFY(asked > 0);
    // The answer of the event is kept in the item.
    QCOMPARE(child->ImageIndex2, picture);
    // 51 with the picture and 35 without it, the same sums as in the data rows.
    QCOMPARE(grid.tree->MainTextOffset(child), 30 + (picture >= 0 ? 16 : 0) + 5);
    // The parent's button, and nothing below the last item.
    QCOMPARE(
        grid.tree->GetItemAt(QPoint(5, grid.tree->visualItemRect(grid.item).center().y()), found),
        grid.item);
    // The parent is on the first level, whose button column runs from 0 to 15, and it has a child,
    // so 5 hits a real button.
    QCOMPARE(int(found), int(ipButton));
    // The three rows of 20 pixels end long before 290.
    QVERIFY(!grid.tree->GetItemAt(QPoint(x, 290), found));
    QCOMPARE(int(found), int(ipOutside));
}

// A click on an item with children expands it while auto-expand is on; a click on its button
// still collapses it.
void tst_ElTree::autoExpand()
{
    TGridFixture grid;
    grid.tree->SetShowColumns(false);
    grid.tree->AddItem(grid.item, QStringLiteral("child"));
    QWidget *viewport = grid.tree->viewport();
    const int y = grid.tree->visualItemRect(grid.item).center().y();
    const QPoint text(grid.tree->MainTextOffset(grid.item) + 3, y);
    // Auto-expand is still off, so a click on the text must change nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, text);
    QVERIFY(!grid.item->Expanded());
    grid.tree->AutoExpand = true;
    QTest::mouseClick(viewport, Qt::RightButton, {}, text);
    QVERIFY(!grid.item->Expanded());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, text);
    QVERIFY(grid.item->Expanded());
    // 7 lies in the button column. Auto-expand must not open the item again on the click that
    // closes it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(7, y));
    QVERIFY(!grid.item->Expanded());
}

void tst_ElTree::clickToEdit_data()
{
    QTest::addColumn<bool>("switchedOn");
    QTest::addColumn<bool>("focusedFirst");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("edits");
    // An edit needs all three: the switch on, the row focused before the click, and no double
    // click. Each of the other rows breaks one of them.
    QTest::newRow("off by default") << false << true << false << false;
    QTest::newRow("on, focused row") << true << true << false << true;
    QTest::newRow("on, row not focused yet") << true << false << false << false;
    QTest::newRow("on, double click") << true << true << true << false;
}

void tst_ElTree::clickToEdit()
{
    QFETCH(bool, switchedOn);
    QFETCH(bool, focusedFirst);
    QFETCH(bool, doubleClick);
    QFETCH(bool, edits);
    TGridFixture grid;
    if (switchedOn)
        grid.tree->ClickToEdit = true;
    // With the other row focused, the click only brings the focus to this one.
    grid.tree->SetItemFocused(focusedFirst ? grid.item : grid.second);
    const QRect row = grid.tree->visualItemRect(grid.item);
    // The middle of section 1, which is 100 pixels wide, so the logged section has to be 1.
    const QPoint at(grid.tree->header()->sectionViewportPosition(1) + 50, row.center().y());
    if (doubleClick)
        QTest::mouseDClick(grid.tree->viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(grid.tree->viewport(), Qt::LeftButton, {}, at);
    // A single click is known as such only when no second one follows in time, so the check waits
    // longer than the double-click interval.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(grid.tree->IsEditing(), edits);
    if (edits)
        QVERIFY(grid.events.contains(QStringLiteral("TryEdit:1")));
}

void tst_ElTree::ownDragsKnown_data()
{
    QTest::addColumn<bool>("own");
    QTest::newRow("this grid's drag") << true;
    QTest::newRow("another grid's drag") << false;
}

void tst_ElTree::ownDragsKnown()
{
    QFETCH(bool, own);
    TGridFixture grid;
    grid.tree->SetDragAllowed(true);
    TElTree other;
    // Both start with a value that neither row expects, so a handler that is never called fails
    // the test.
    QObject *overSource = &other;
    QObject *dropSource = &other;
    grid.tree->OnDragOver = [&](QObject *, QObject *Source, int, int, bool &Accept) {
        overSource = Source;
        Accept = true;
    };
    grid.tree->OnDragDrop = [&](QObject *, QObject *Source, int, int) { dropSource = Source; };
    QMimeData mime;
    // The data names the grid it came from; this is how the target tells its own drag from a
    // foreign one.
    mime.setData(ElTreeDragMimeType(), (own ? grid.tree : &other)->DragData());
    const QPoint at = grid.tree->visualItemRect(grid.second).center();
    // The events are sent by hand in the order of a real drag: enter, move, drop. They go to the
    // viewport, which receives the drag events of a scrolling view.
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.tree->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.tree->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.tree->viewport(), &drop);
    // A drag from another grid is reported without a source, although that grid lives in the same
    // program.
    QObject *expected = own ? static_cast<QObject *>(grid.tree) : nullptr;
    QCOMPARE(overSource, expected);
    QCOMPARE(dropSource, expected);
    // Two grids must not give the same data, or each would take the other's drags for its own.
    QVERIFY(grid.tree->DragData() != other.DragData());
}

QTEST_MAIN(tst_ElTree)
#include "tst_ElTree.moc"
