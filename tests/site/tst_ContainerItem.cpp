/*
 * Runs one table of edits against device, site and interface items through their common base
 * TContainerItem. Each case lets FillEditor load a combo, compares it, puts in a new text and
 * hands the combo to ApplyEditor for the same row. A closure chosen by the kind of item then
 * describes the outcome, and the description taken before the edit is what must still hold when
 * the edit is refused. Two further tests pass combo values through a real TComboBox and check how
 * IniLineText replaces control characters.
 */
#include "ContainerDevice.h"
#include "ContainerInterface.h"
#include "ContainerSite.h"

#include "support/ScriptedDevices.h"
#include "vcl/SysUtils.h"
#include "widgets/StdCtrls.h"

#include <QtTest>

// The configuration editor's rows of all three kinds of item as one table: what each row puts
// into the in-place combo and what it takes back, on a scripted device library and channel.
// Beside it the text every saved value goes through.

namespace {

using TProperties = QMap<int, TFakeChannel::TProperty>;

// Puts style, items, item index and text into one string, for example 2|None;Odd;Even|0|None, so a
// failed row shows the whole combo at once.
QString Described(const TEditorCombo &Combo)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(Combo.Style)
        .arg(Combo.Items.join(u';'))
        .arg(Combo.ItemIndex)
        .arg(Combo.Text);
}

} // namespace

class tst_ContainerItem : public QObject {
    Q_OBJECT

private slots:
    void editorRows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("row");
        // What the row fills in: style|items;...|item index|text.
        QTest::addColumn<QString>("filled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("itemIndex");
        // The item afterwards (its fields as Describe gives them), or the channel's journal.
        QTest::addColumn<QString>("after");
        // The message when FillEditor already raises, the exception's class name when ApplyEditor
        // refuses the text, and empty when the edit goes through.
        QTest::addColumn<QString>("error");

        const QString types = QStringLiteral("Zabezpieczenie A;Zabezpieczenie B;Zabezpieczenie "
                                             "C;Koncentrator");
        // Device before: name " Relay 1 ", code 80, description " Opis ", factory number
        // " 123 ", address 17.
        const QString device = QStringLiteral(" Relay 1 |80| Opis | 123 |17");
        // The editor shows and takes texts trimmed, while a stored field keeps its spaces until
        // its own row is applied: the description still reads with its spaces afterwards.
        QTest::newRow("device 2 name")
            << "device" << 2 << "1||-1|Relay 1"
            << " Nowa " << -1 << QStringLiteral("Nowa|80| Opis | 123 |17") << "";
        // 0x82 is 0x80 + 2, so without the high bit it is the name row.
        QTest::newRow("device 0x82 high bit ignored")
            << "device" << 0x82 << "1||-1|Relay 1"
            << "Nowa" << -1 << QStringLiteral("Nowa|80| Opis | 123 |17") << "";
        QTest::newRow("device 3 code")
            << "device" << 3 << "1||-1|80"
            << "12" << -1 << QStringLiteral(" Relay 1 |12| Opis | 123 |17") << "";
        QTest::newRow("device 3 no number") << "device" << 3 << "1||-1|80"
                                            << "abc" << -1 << device << "EConvertError";
        // Code 80 is the second entry of the type list, hence index 1; choosing index 3 turns the
        // code into 240.
        QTest::newRow("device 4 type")
            << "device" << 4 << "2|" + types + "|1|Zabezpieczenie B"
            << "Koncentrator" << 3 << QStringLiteral(" Relay 1 |240| Opis | 123 |17") << "";
        QTest::newRow("device 5 description")
            << "device" << 5 << "1||-1|Opis"
            << "  Nowy opis " << -1 << QStringLiteral(" Relay 1 |80|Nowy opis| 123 |17") << "";
        // 255 is the highest address taken. 256 and -1 are numbers, yet they raise the same
        // EConvertError as abc and leave the device as it was.
        QTest::newRow("device 6 255")
            << "device" << 6 << "1||-1|17"
            << "255" << -1 << QStringLiteral(" Relay 1 |80| Opis | 123 |255") << "";
        QTest::newRow("device 6 256") << "device" << 6 << "1||-1|17"
                                      << "256" << -1 << device << "EConvertError";
        QTest::newRow("device 6 -1") << "device" << 6 << "1||-1|17"
                                     << "-1" << -1 << device << "EConvertError";
        QTest::newRow("device 6 abc") << "device" << 6 << "1||-1|17"
                                      << "abc" << -1 << device << "EConvertError";
        QTest::newRow("device 7 factory number")
            << "device" << 7 << "1||-1|123"
            << " 456 " << -1 << QStringLiteral(" Relay 1 |80| Opis |456|17") << "";

        QTest::newRow("site 2 name") << "site" << 2 << "1||-1|Rozdzielnia"
                                     << " Stacja " << -1 << QStringLiteral("Stacja| Pole 1 ") << "";
        QTest::newRow("site 3 description")
            << "site" << 3 << "1||-1|Pole 1"
            << "Pole 2 " << -1 << QStringLiteral(" Rozdzielnia |Pole 2") << "";

        // Channel: property 8 a fixed list None, Odd, Even at 0; property 11 a plain field.
        QTest::newRow("interface 8 found") << "interface" << 8 << "2|None;Odd;Even|0|None"
                                           << "even" << -1 << "SetProperty 8 Even 2"
                                           << "";
        // The sign of the row is dropped, so -8 reaches property 8.
        QTest::newRow("interface -8 found") << "interface" << -8 << "2|None;Odd;Even|0|None"
                                            << "Odd" << -1 << "SetProperty 8 Odd 1"
                                            << "";
        // A text that is missing from a fixed list makes no SetProperty call and raises nothing.
        QTest::newRow("interface 8 not found") << "interface" << 8 << "2|None;Odd;Even|0|None"
                                               << "Foo" << -1 << ""
                                               << "";
        // With style 1 the text is passed on as typed: 2000 is not among the items, and still it
        // reaches the channel with index 0.
        QTest::newRow("interface 11 plain") << "interface" << 11 << "1|1000|0|1000"
                                            << "2000" << -1 << "SetProperty 11 2000 0"
                                            << "";
        QTest::newRow("interface without channel") << "none" << 8 << ""
                                                   << "x" << -1 << "" << SChannelUnavailable;
    }

    void editorRows()
    {
        QFETCH(QString, kind);
        QFETCH(int, row);
        QFETCH(QString, filled);
        QFETCH(QString, text);
        QFETCH(int, itemIndex);
        QFETCH(QString, after);
        QFETCH(QString, error);

        // Has to exist before the item, as an interface asks it for a channel during construction.
        TScriptedDeviceLibrary library;
        std::unique_ptr<TContainerItem> item;
        std::shared_ptr<TFakeChannel> channel;
        std::function<QString()> describe;
        if (kind == u"device") {
            auto device = std::make_unique<TContainerDevice>(80, std::weak_ptr<IGetRefCommIntf>());
            device->SetName(QStringLiteral(" Relay 1 "));
            device->SetDescription(QStringLiteral(" Opis "));
            device->SetDeviceID(QStringLiteral(" 123 "));
            device->SetModbusAddress(17);
            // Taken before the move below. Moving the unique_ptr leaves the object where it is, so
            // the pointer in the closure stays valid as long as the item lives.
            TContainerDevice *d = device.get();
            describe = [d] {
                return QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(d->Name())
                    .arg(d->DeviceCode())
                    .arg(d->Description(), d->DeviceID())
                    .arg(d->ModbusAddress());
            };
            item = std::move(device);
        } else if (kind == u"site") {
            auto site = std::make_unique<TContainerSite>();
            site->SetName(QStringLiteral(" Rozdzielnia "));
            site->SetDescription(QStringLiteral(" Pole 1 "));
            TContainerSite *s = site.get();
            describe = [s] { return s->Name() + u'|' + s->Description(); };
            item = std::move(site);
        } else {
            if (kind == u"interface") {
                // The test keeps a share in the channel that the item receives, which lets
                // describe read the journal of that same object.
                channel = std::make_shared<TFakeChannel>();
                channel->Properties[8] = {{"None", "Odd", "Even"}, 0, 2};
                channel->Properties[11] = {{"1000"}, 0, 1};
                library.OnCreateInterface = [channel](int, const QString &) { return channel; };
            }
            item = std::make_unique<TContainerInterface>(kind == u"interface" ? 0 : -1, QString());
            describe = [channel] { return channel ? channel->Journal.join(u';') : QString(); };
        }
        const QString before = describe();

        TEditorCombo combo;
        try {
            item->FillEditor(row, combo);
            QCOMPARE(Described(combo), filled);
        } catch (const Exception &failure) {
            // Only the row without a channel is meant to come here. ApplyEditor must then raise as
            // well, and there is no state to compare.
            QCOMPARE(failure.Message, error);
            QVERIFY_THROWS_EXCEPTION(Exception, item->ApplyEditor(row, combo));
            return;
        }
        // Changes the text alone and leaves the index from FillEditor. For even the combo still
        // says 0, so the item has to find index 2 from the text itself. Only the device type row
        // selects an index too.
        combo.Text = text;
        if (itemIndex >= 0)
            combo.ItemIndex = itemIndex;
        try {
            item->ApplyEditor(row, combo);
            QVERIFY2(error.isEmpty(), "no error");
            QCOMPARE(describe(), after);
        } catch (const Exception &failure) {
            QCOMPARE(failure.ClassName(), error);
            QCOMPARE(describe(), before);
        }
    }

    // The value the editor keeps goes into a real combo box and comes back the same.
    void comboBoxHelpers()
    {
        TComboBox combo;
        TEditorCombo value;
        value.Style = 2;
        value.Items = {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")};
        value.ItemIndex = 2;
        AssignEditorCombo(combo, value);
        QCOMPARE(combo.Style(), csDropDownList);
        // The text of the first value was left empty, so Even can only come from the item at index
        // 2.
        const TEditorCombo back = EditorComboOf(combo);
        QCOMPARE(back.Items, value.Items);
        QCOMPARE(back.ItemIndex, 2);
        QCOMPARE(back.Text, QStringLiteral("Even"));

        TEditorCombo plain;
        plain.Style = 1;
        plain.Text = QStringLiteral("Relay 1");
        // The same box held a fixed list a moment ago, so its style has to be switched back for a
        // free text to be kept.
        AssignEditorCombo(combo, plain);
        QCOMPARE(EditorComboOf(combo).Style, 1);
        QCOMPARE(EditorComboOf(combo).Text, QStringLiteral("Relay 1"));
    }

    // Each control character becomes one space, so the length stays the same: CR LF turns into two
    // spaces, DEL with two C1 characters into three. U+00A0 lies just past the C1 range and is
    // kept, as are the five code points inside the range that the last row lists.
    void iniLineText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral(u"Łódź 1") << QStringLiteral(u"Łódź 1");
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a  b");
        QTest::newRow("NUL and tab")
            << QString(QChar(0)) + QStringLiteral("\tx") << QStringLiteral("  x");
        QTest::newRow("DEL and C1")
            << QStringLiteral(u"a\u007F\u0085\u009Fb") << QStringLiteral("a   b");
        QTest::newRow("after C1") << QStringLiteral(u"\u00A0") << QStringLiteral(u"\u00A0");
        // What the file's code page reads for its five unassigned bytes: those bytes again.
        QTest::newRow("unassigned bytes of the code page")
            << QStringLiteral(u"\u0081\u0083\u0088\u0090\u0098")
            << QStringLiteral(u"\u0081\u0083\u0088\u0090\u0098");
    }
    void iniLineText()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(IniLineText(value), expected);
    }
};

QTEST_MAIN(tst_ContainerItem)
#include "tst_ContainerItem.moc"
