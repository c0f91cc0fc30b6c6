#include "printing/PrintElTreeUnit.h"
#include "printing/PrintFormatPageUnit.h"
#include "registry/Registry.h"
#include "support/CupsFixture.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray ReadAll(const QString &FileName)
{
    QFile file(FileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString IniFileName()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
}

enum TTreeFlag {
    tfNoColumns = 0x1,
    tfCheckBoxes = 0x2,
    tfMultiSelect = 0x4,
    tfTextColumn = 0x8,
};

// A grid with the main column "Nazwa" and a right-aligned "Adres", filled from rows
// "level|text|address": a text "*..." is selected, "[x]..." has a ticked check box and
// "[ ]..." an empty one.
class TTreeFixture {
public:
    explicit TTreeFixture(const QStringList &Rows, int Flags = 0)
    {
        tree = new TElTree(&window);
        tree->AddSection(QStringLiteral("Nazwa"));
        tree->AddSection(QStringLiteral("Adres"))->Alignment = hsaRight;
        tree->SetShowColumns(!(Flags & tfNoColumns));
        tree->ShowCheckboxes = Flags & tfCheckBoxes;
        tree->SetMultiSelect(Flags & tfMultiSelect);
        QList<TElTreeItem *> last;
        for (const QString &row : Rows) {
            const QStringList parts = row.split(u'|');
            const int level = parts[0].toInt();
            QString text = parts[1];
            bool selected = false;
            if (text.startsWith(u'*')) {
                selected = true;
                text.remove(0, 1);
            }
            int box = -1;
            if (text.startsWith(QStringLiteral("[x]")) || text.startsWith(QStringLiteral("[ ]"))) {
                box = text[1] == u'x';
                text.remove(0, 3);
            }
            TElTreeItem *item = tree->AddItem(level > 0 ? last[level - 1] : nullptr, text);
            item->ColumnText = parts.mid(2);
            if (box >= 0) {
                item->ShowCheckBox = true;
                item->CheckBoxState = box ? cbChecked : cbUnchecked;
            }
            item->SetSelected(selected);
            last.resize(level);
            last.append(item);
        }
    }

    QWidget window;
    TElTree *tree = nullptr;
};

const QStringList ExampleRows{"0|Dev1|5", "1|Sub|12"};

} // namespace

class tst_PrintElTreeUnit : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FTemp;

    TPrintFormatPage *Engine()
    {
        TPrintFormatPage *page = GetPrintFormatPage();
        page->ResetDefaults();
        page->TypePrint = 0;
        page->Title.clear();
        page->SubTitle.clear();
        page->RegistryKey.clear();
        page->PageProc = nullptr;
        page->JobArgs.clear();
        page->ReportFileName = FTemp.filePath(QStringLiteral("Raport.txt"));
        QFile::remove(page->ReportFileName);
        QPrinter *printer = page->Printer();
        printer->setOutputFormat(QPrinter::NativeFormat);
        printer->setOutputFileName(QString());
        printer->setPrinterName(QPrinterInfo::defaultPrinterName());
        return page;
    }

    // The export of a tree as the configuration editor asks for it, Title "T".
    QByteArray Export(TElTree *Tree, int BlankLineLevel = -1,
                      TElTreeGetTextColumn *TextColumn = nullptr)
    {
        TPrintFormatPage *page = Engine();
        // A text job counts no pages, so the export runs without the graphic output.
        page->TypePrint = 1;
        PrintEngineDialogs().ExecSaveDialog = [](QFileDialog &) { return int(QDialog::Accepted); };
        PrintElTree(Tree, QStringLiteral("T"), QString(), QString(), QString(), 2, BlankLineLevel,
                    false, false, true, 0, QString(), TextColumn);
        return ReadAll(page->ReportFileName);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FTemp.isValid());
        ListPrintClock() = [] { return QDateTime(QDate(2024, 3, 15), QTime(14, 25, 7)); };
    }

    void init()
    {
        PrintEngineDialogs() = TPrintEngineDialogs();
        QFile::remove(IniFileName());
        QFile::remove(RegistryHiveFile(HKEY_CURRENT_USER));
    }

    void cleanup() { PrintEngineDialogs() = TPrintEngineDialogs(); }

    void exampleRows()
    {
        TPrintFormatPage *page = Engine();
        TTreeFixture grid(ExampleRows);
        ComputeColumnWidths(grid.tree, 2, nullptr);
        QCOMPARE(page->ColumnWidthInChar, (TColumnWidthInChar{5, 5}));
        QCOMPARE(page->ColumnOrder, (TColumnWidthInChar{0, 1}));
        QCOMPARE(page->ColumnVisible, (TColumnVisible{true, true}));
        BuildHeaderRow(grid.tree);
        QCOMPARE(page->HeaderRows.size(), 1);
        QCOMPARE(page->HeaderRows[0].Text, QStringLiteral("\x01\x1aNazwa|\x01\x1a\x11"
                                                          "Adres|"));
        QCOMPARE(page->HeaderRows[0].ExtraBytes, 0);
        QCOMPARE(BuildItemRow(grid.tree, grid.tree->Item(0), 2, nullptr),
                 QStringLiteral("\x1a"
                                "Dev1 |\x1a\x11    5|"));
        QCOMPARE(BuildItemRow(grid.tree, grid.tree->Item(1), 2, nullptr),
                 QStringLiteral("\x1a\tSub|\x1a\x11   12|"));
        QCOMPARE(GetColumnText({"a"}, 1), QString());
    }

    // A ticked widest item stays inside its column on paper too.
    void mainColumnWidthHoldsCheckMark()
    {
        TPrintFormatPage *page = Engine();
        TTreeFixture plain({"0|WWWWWWWWWW|1"});
        ComputeColumnWidths(plain.tree, 2, nullptr);
        const double without = page->ColumnWidth[0];
        TTreeFixture boxes({"0|[x]WWWWWWWWWW|1"}, tfCheckBoxes);
        ComputeColumnWidths(boxes.tree, 2, nullptr);
        QCOMPARE(page->ColumnWidthInChar[0], 11);
        QVERIFY2(page->ColumnWidth[0] > without,
                 qPrintable(QStringLiteral("%1 <= %2").arg(page->ColumnWidth[0]).arg(without)));
    }

    void exportBytes_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("blankLineLevel");
        QTest::addColumn<QStringList>("lines");
        const QString rule(17, u'-');
        const QString head = QStringLiteral("| Nazwa | Adres |");
        QTest::newRow("example")
            << ExampleRows << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "|   Sub |    12 |"};
        QTest::newRow("polish text")
            << QStringList{"0|Łódź|5", "1|Sub|12"} << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Łódź  |     5 |", "|   Sub |    12 |"};
        QTest::newRow("symbol cell")
            << QStringList{"0|Dev1|$~W$", "1|Sub|12"} << 0 << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     Ω |", "|   Sub |    12 |"};
        const QString wideRule(18, u'-');
        QTest::newRow("check boxes with columns")
            << QStringList{"0|[ ]R|1", "1|[x]A|2"} << int(tfCheckBoxes) << -1
            << QStringList{"T",
                           "",
                           wideRule,
                           "| Nazwa  | Adres |",
                           wideRule,
                           "|  R     |     1 |",
                           "|   ?A   |     2 |"};
        QTest::newRow("check boxes without columns")
            << QStringList{"0|[ ]R|1", "1|[x]A|2", "1|B"} << int(tfCheckBoxes | tfNoColumns) << -1
            << QStringList{"T", "", "", "", "", " R", "  ?A", "   B"};
        QTest::newRow("no columns") << ExampleRows << int(tfNoColumns) << -1
                                    << QStringList{"T", "", "", "", "", "Dev1", "  Sub"};
        QTest::newRow("empty tree") << QStringList() << 0 << -1 << QStringList{"T", ""};
        QTest::newRow("selection")
            << QStringList{"0|*Dev1|5", "1|Sub|12", "0|*Dev2|7"} << int(tfMultiSelect) << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "| Dev2  |     7 |"};
        QTest::newRow("one selected prints all")
            << QStringList{"0|*Dev1|5", "1|Sub|12"} << int(tfMultiSelect) << -1
            << QStringList{"T", "", rule, head, rule, "| Dev1  |     5 |", "|   Sub |    12 |"};
        const QStringList three{"0|Dev1|5", "1|Sub|12", "0|Dev2|7"};
        QTest::newRow("blank line level 0") << three << 0 << 0 << QStringList{"T",
                                                                              "",
                                                                              rule,
                                                                              head,
                                                                              rule,
                                                                              "| Dev1  |     5 |",
                                                                              "|   Sub |    12 |",
                                                                              "",
                                                                              "| Dev2  |     7 |"};
        QTest::newRow("blank line level 1")
            << three << 0 << 1 << QStringList{"T",  "",
                                              rule, head,
                                              rule, "| Dev1  |     5 |",
                                              "",   "|   Sub |    12 |",
                                              "",   "| Dev2  |     7 |"};
        QTest::newRow("text column without handler")
            << ExampleRows << int(tfTextColumn) << -1
            << QStringList{"T", "", rule, head, rule, "|       |       |", "|       |       |"};
    }

    void exportBytes()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, flags);
        QFETCH(int, blankLineLevel);
        QFETCH(QStringList, lines);
        TTreeFixture grid(rows, flags);
        TElTreeGetTextColumn textColumn;
        const QByteArray bytes =
            Export(grid.tree, blankLineLevel, (flags & tfTextColumn) ? &textColumn : nullptr);
        QCOMPARE(bytes, "\xEF\xBB\xBF" + (lines.join("\r\n") + "\r\n").toUtf8());
        if (QTest::currentDataTag() == QByteArray("polish text")) {
            const QByteArray row = bytes.split('\n').value(5);
            QCOMPARE(QString::fromUtf8(row).size(), 17 + 1);
            QCOMPARE(row.size(), 20 + 1);
        }
        // Only two or more selected items make the job's range the selection; every job
        // starts again from all pages.
        QCOMPARE(GetPrintFormatPage()->IsSelection(),
                 QTest::currentDataTag() == QByteArray("selection"));
    }

    void textColumnGivesTexts()
    {
        TTreeFixture grid(ExampleRows);
        TElTreeGetTextColumn textColumn;
        textColumn.OnGetText = [&](QObject *Sender, TElTreeItem *Item, int Column, QString &Text) {
            QCOMPARE(Sender, &textColumn);
            Text = Item->Text().left(1) + QString::number(Column);
        };
        const QString rule(17, u'-');
        const QStringList lines{
            "T", "", rule, "| Nazwa | Adres |", rule, "| D0    |    D1 |", "|   S0  |    S1 |"};
        QCOMPARE(Export(grid.tree, -1, &textColumn),
                 "\xEF\xBB\xBF" + (lines.join("\r\n") + "\r\n").toUtf8());
    }

    void spoolerJob()
    {
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        TTreeFixture grid(ExampleRows);
        PrintEngineDialogs().ExecPrintDialog = [](QPrintDialog &) {
            return int(QDialog::Accepted);
        };
        const int before = LastServerJobId();
        PrintElTree(grid.tree, QStringLiteral("T"), QString(), QString(), QString(), 2, -1, false,
                    false, false, 0, QString(), nullptr);
        const auto job = WaitForCapturedJob(QStringLiteral("T"), before);
        QVERIFY(job);
        QCOMPARE(job->Data, QByteArray("T\r\nDev1     5\r\nSub   12\r\n"));
        page->TypePrint = 0;
    }

    // Each item is written under the subtitle of its own subtree, so that whichever page it
    // starts shows that subtree in its head; a given subtitle stays.
    void subTitlePerItem_data()
    {
        QTest::addColumn<QString>("subTitle");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("auto") << QString() << QStringList{"S1=", "C2=S1", "S2=", "S2=", "D1=S2"};
        QTest::newRow("given") << QStringLiteral("Dany")
                               << QStringList{"C2=Dany", "S2=Dany", "D1=Dany"};
    }

    void subTitlePerItem()
    {
        QFETCH(QString, subTitle);
        QFETCH(QStringList, seen);
        TPrintFormatPage *page = Engine();
        page->TypePrint = 1;
        TTreeFixture grid({"0|S1", "1|C1", "1|C2", "0|S2", "1|D1"});
        TElTreeGetTextColumn textColumn;
        QStringList log;
        textColumn.OnGetText = [&](QObject *, TElTreeItem *Item, int Column, QString &Text) {
            if (Column != 0)
                return;
            Text = Item->Text();
            log << Item->Text() + u'=' + page->SubTitle.trimmed();
        };
        ComputeColumnWidths(grid.tree, 2, &textColumn);
        page->ColumnWidthsKnown = true;
        log.clear();
        page->SubTitle = subTitle;
        page->AutoSubTitle = subTitle.isEmpty();
        page->FirstItem = 2;
        page->NextItem = 0;
        ElTreePrintPage({TParamValue(static_cast<QObject *>(grid.tree)), TParamValue(2),
                         TParamValue(-1), TParamValue(false),
                         TParamValue(static_cast<QObject *>(&textColumn))});
        QCOMPARE(log, seen);
        QCOMPARE(page->SubTitle, subTitle);
        page->TypePrint = 0;
    }

    void nothingWhileUpdating()
    {
        TTreeFixture grid(ExampleRows);
        TPrintFormatPage *page = Engine();
        page->DateText = QStringLiteral("stays");
        bool asked = false;
        PrintEngineDialogs().ExecSaveDialog = [&](QFileDialog &) {
            asked = true;
            return int(QDialog::Accepted);
        };
        grid.tree->BeginUpdate();
        PrintElTree(grid.tree, QStringLiteral("T"), QString(), QString(), QString(), 2, -1, false,
                    false, true, 0, QString(), nullptr);
        grid.tree->EndUpdate();
        QVERIFY(!asked);
        QVERIFY(!page->PageProc);
        QCOMPARE(page->DateText, QStringLiteral("stays"));
        QVERIFY(!QFile::exists(page->ReportFileName));
    }

    void destroyedTreeDropsJob()
    {
        auto *grid = new TTreeFixture(ExampleRows);
        Export(grid->tree);
        TPrintFormatPage *page = GetPrintFormatPage();
        QVERIFY(page->HasPrintJob());
        delete grid;
        QVERIFY(!page->HasPrintJob());
    }

    void setupWithNothingStored_data()
    {
        QTest::addColumn<int>("logoKind");
        QTest::addColumn<QString>("logo");
        QTest::addColumn<QString>("producer");
        QTest::newRow("maker") << 0 << ":/logos/LOGO_TAMVEL.png"
                               << "Kolmar";
        QTest::newRow("partner") << 1 << ":/logos/LOGO_OSTIV.png"
                                 << "Ośrodek Badań Sieci Energetycznych";
    }

    void setupWithNothingStored()
    {
        QFETCH(int, logoKind);
        QFETCH(QString, logo);
        QFETCH(QString, producer);
        TPrintFormatPage *page = Engine();
        page->FrameLine = 0.3;
        page->ObjectName = QStringLiteral("x");
        page->HeaderFooterTexts[2] = QStringLiteral("środek");
        SetupListPrintPage(logoKind, QString());
        QCOMPARE(page->FrameLine, 0.02);
        QCOMPARE(int(page->NumberPagePosition), 3);
        QCOMPARE(page->NumberPageText, QStringLiteral("#strona#"));
        const QImage expected(logo);
        QVERIFY(!expected.isNull());
        QCOMPARE(page->HeaderLogo, expected);
        QCOMPARE(page->FooterLogo, expected);
        QVERIFY(page->PrintLogoHeader);
        QVERIFY(page->PrintFooterLeftTextVertLine);
        QVERIFY(page->PrintFooterRightTextVertLine);
        QCOMPARE(page->DateText, QStringLiteral("2024.03.15  14:25"));
        QVERIFY(page->ObjectName.isEmpty());
        QVERIFY(page->SerialNumber.isEmpty());
        QCOMPARE(page->Producer, producer);
        const QStringList texts(page->HeaderFooterTexts.begin() + 1,
                                page->HeaderFooterTexts.begin() + 7);
        QCOMPARE(texts, (QStringList{"#tytuł#", "środek", "#podtytuł#", "#nr.fabryczny#",
                                     "#obiekt#", "#data#"}));
        QCOMPARE(page->RegistryKey, QString());
    }

    void setupTakesStoredFormat()
    {
        TPrintFormatPage *page = Engine();
        const QString key = QStringLiteral("\\Software\\Kolmar\\Orvix\\Lista");
        page->RegistryKey = key;
        page->FrameLine = 0.05;
        page->NumberPagePosition = 5;
        page->SaveFormat();
        Engine();
        SetupListPrintPage(0, key);
        QCOMPARE(page->RegistryKey, key);
        QCOMPARE(page->FrameLine, 0.05);
        QCOMPARE(int(page->NumberPagePosition), 5);
    }
};

QTEST_MAIN(tst_PrintElTreeUnit)
#include "tst_PrintElTreeUnit.moc"
