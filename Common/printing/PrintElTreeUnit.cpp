#include "printing/PrintElTreeUnit.h"

#include "StrUtilsLibrary.h"
#include "printing/PrintFormatPageUnit.h"
#include "printing/UTFUnit.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPrinter>
#include <cmath>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintElTreeUnit", Text);
}

const QChar CodeBold(1);
const QChar CodeCentre(2);
const QChar CodeRight(17);
const QChar CodeCell(26);

// A Symbol-font tick.
const QString CheckedMark = QStringLiteral("$~") + QChar(214) + QStringLiteral("$");

// The text as the current output stores it: a text file holds the Unicode characters the
// markup shows, so that padding by characters lines the columns up.
QString ForOutput(const TPrintFormatPage &Page, const QString &Text)
{
    return Page.TypePrint == 2 ? SymbolMarkupToWide(ReplaceThetaSymbol(Text)) : Text;
}

QString AlignedCell(TElHSectAlignment Alignment, const QString &Text, int Width)
{
    switch (Alignment) {
    case hsaCenter:
        return CodeCentre + CenterText(Text, Width);
    case hsaRight:
        return CodeRight + PadLeft(Text, Width);
    default:
        return PadRight(Text, Width);
    }
}

QString MainText(TElTreeItem *Item, TElTreeGetTextColumn *TextColumn, int Column)
{
    if (!TextColumn)
        return Item->Text();
    QString text;
    TextColumn->DoGetText(Item, Column, text);
    return text;
}

QString OtherText(TElTree *Tree, TElTreeItem *Item, TElTreeGetTextColumn *TextColumn, int Column)
{
    if (TextColumn) {
        QString text;
        TextColumn->DoGetText(Item, Column, text);
        return text;
    }
    const int main = Tree->MainTreeColumn();
    return GetColumnText(Item->ColumnText, Column < main ? Column : Column - 1);
}

QString CheckMark(TElTree *Tree, TElTreeItem *Item)
{
    if (!Tree->ShowCheckboxes)
        return QString();
    return Item->ShowCheckBox && Item->Checked() ? CheckedMark : QStringLiteral(" ");
}

bool IsPrinted(TElTree *Tree, TElTreeItem *Item, const TPrintFormatPage &Page)
{
    return (!Tree->FilteredVisibility || !Item->Hidden()) &&
           (!Page.IsSelection() || Item->Selected());
}

TElTreeItem *TopLevelOf(TElTreeItem *Item)
{
    while (Item->Parent())
        Item = Item->Parent();
    return Item;
}

// The subtitle of a page that starts with Item: its top-level item's row, none for a
// top-level item itself.
void SetAutoSubTitle(TPrintFormatPage &Page, TElTree *Tree, TElTreeItem *Item, int IndentStep,
                     TElTreeGetTextColumn *TextColumn)
{
    Page.SubTitle.clear();
    if (Item->Parent())
        Page.SubTitle =
            Page.StripControls(BuildItemRow(Tree, TopLevelOf(Item), IndentStep, TextColumn));
}

} // namespace

void TElTreeGetTextColumn::DoGetText(TElTreeItem *Item, int Column, QString &Text)
{
    if (OnGetText)
        OnGetText(this, Item, Column, Text);
}

std::function<QDateTime()> &ListPrintClock()
{
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}

QString GetColumnText(const QStringList &Texts, int Index)
{
    return Index >= 0 && Index < Texts.size() ? Texts[Index] : QString();
}

void SetupListPrintPage(int LogoKind, const QString &RegistryKey)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    page->ResetDefaults();
    page->FrameLine = 0.02;
    page->NumberPagePosition = 3;
    page->NumberPageText = TPrintFormatPage::PageMacroName(0);
    page->HeaderLogo = QImage(LogoKind == 1 ? QStringLiteral(":/logos/LOGO_OSTIV.png")
                                            : QStringLiteral(":/logos/LOGO_TAMVEL.png"));
    page->FooterLogo = page->HeaderLogo.copy();
    page->PrintLogoHeader = true;
    page->PrintFooterLeftTextVertLine = true;
    page->PrintFooterRightTextVertLine = true;
    page->DateText = ListPrintClock()().toString(QStringLiteral("yyyy.MM.dd  hh:mm"));
    page->ObjectName.clear();
    page->SerialNumber.clear();
    page->Producer = LogoKind == 1 ? Tr("Ośrodek Badań Sieci Energetycznych") : Tr("Kolmar");
    // Header left and right, footer left, centre and right: title, subtitle, serial number,
    // object, date.
    page->HeaderFooterTexts[1] = TPrintFormatPage::MacroName(4);
    page->HeaderFooterTexts[3] = TPrintFormatPage::MacroName(5);
    page->HeaderFooterTexts[4] = TPrintFormatPage::MacroName(2);
    page->HeaderFooterTexts[5] = TPrintFormatPage::MacroName(3);
    page->HeaderFooterTexts[6] = TPrintFormatPage::MacroName(0);
    page->RegistryKey = RegistryKey;
    page->LoadFormat();
}

void PrintElTree(TElTree *Tree, const QString &Title, const QString &SubTitle,
                 const QString &ObjectName, const QString &SerialNumber, int IndentStep,
                 int BlankLineLevel, bool PageBreakAtRoot, bool Preview, bool Export, int LogoKind,
                 const QString &RegistryKey, TElTreeGetTextColumn *TextColumn)
{
    if (!Tree || Tree->IsUpdating())
        return;
    PrintElTreeJob(Tree, Title, SubTitle, ObjectName, SerialNumber, IndentStep, BlankLineLevel,
                   PageBreakAtRoot, Preview, Export, LogoKind, RegistryKey, TextColumn);
}

void PrintElTreeJob(TElTree *Tree, const QString &Title, const QString &SubTitle,
                    const QString &ObjectName, const QString &SerialNumber, int IndentStep,
                    int BlankLineLevel, bool PageBreakAtRoot, bool Preview, bool Export,
                    int LogoKind, const QString &RegistryKey, TElTreeGetTextColumn *TextColumn)
{
    SetupListPrintPage(LogoKind, RegistryKey);
    TPrintFormatPage *page = GetPrintFormatPage();
    page->Title = Title;
    page->SubTitle = SubTitle;
    page->AutoSubTitle = SubTitle.isEmpty();
    page->ObjectName = ObjectName;
    page->SerialNumber = SerialNumber;
    if (Tree->MultiSelect() && Tree->SelectedItems().size() > 1)
        page->SetPrintOptions(page->PrintOptions() | 4);
    page->SetPrintJob(ElTreePrintPage,
                      {TParamValue(static_cast<QObject *>(Tree)), TParamValue(IndentStep),
                       TParamValue(BlankLineLevel), TParamValue(PageBreakAtRoot),
                       TParamValue(static_cast<QObject *>(TextColumn))});
    if (Export)
        page->ExportToFile();
    else if (Preview)
        page->Preview(false);
    else
        page->Print();
}

void ComputeColumnWidths(TElTree *Tree, int IndentStep, TElTreeGetTextColumn *TextColumn)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    const double dpi = page->Printer()->logicalDpiX();
    QFont font = page->TextFont.Font();
    font.setPixelSize(std::max(1, int(std::lround(page->TextFont.Size() * dpi / 72))));
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF regular(font, page->Printer());
    const QFontMetricsF heavy(bold, page->Printer());
    const QString prefix = Tree->ShowCheckboxes ? QStringLiteral("+") : QString();
    const int main = Tree->MainTreeColumn();

    TCustomElHeader *header = Tree->Header();
    const int sections = header->SectionCount();
    TColumnWidth width(sections, 0);
    TColumnWidthInChar inChar(sections, 0);
    TColumnWidthInChar order(sections, 0);
    TColumnVisible visible(sections, true);
    for (int p = 0; p < sections; ++p) {
        TElHeaderSection *section = header->Sections(p);
        visible[p] = section->Visible();
        order[p] = section->Index();
        const QString t =
            ((section->Index() == main ? prefix : QString()) + section->Text()).trimmed();
        inChar[p] = int(t.size());
        width[p] = heavy.horizontalAdvance(t);
    }
    for (int i = 0, n = Tree->Count(); i < n; ++i) {
        TElTreeItem *item = Tree->Item(i);
        const int level = item->Level();
        for (int p = 0; p < sections; ++p) {
            const int c = order[p];
            if (c == main) {
                // The check mark is part of the cell on paper as in the text.
                const QString t = (prefix + MainText(item, TextColumn, c)).trimmed();
                inChar[p] = std::max(inChar[p], level * IndentStep + int(t.size()));
                width[p] =
                    std::max(width[p], page->TabStep * level * dpi + regular.horizontalAdvance(t));
            } else {
                const QString t = OtherText(Tree, item, TextColumn, c).trimmed();
                inChar[p] = std::max(inChar[p], int(t.size()));
                width[p] = std::max(width[p], regular.horizontalAdvance(t));
            }
        }
    }
    for (double &w : width)
        w /= dpi;
    page->ColumnWidth = width;
    page->ColumnWidthInChar = inChar;
    page->ColumnOrder = order;
    page->ColumnVisible = visible;
}

void BuildHeaderRow(TElTree *Tree)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    QString row;
    for (int p = 0; p < page->ColumnWidthInChar.size(); ++p) {
        TElHeaderSection *section = Tree->Header()->Sections(p);
        const QString text = section ? ForOutput(*page, section->Text()).trimmed() : QString();
        row +=
            QString(CodeBold) + CodeCell +
            AlignedCell(section ? section->Alignment : hsaLeft, text, page->ColumnWidthInChar[p]) +
            page->SeparatorChar;
    }
    page->HeaderRows = {THeaderRow{row, 0}};
}

QString BuildItemRow(TElTree *Tree, TElTreeItem *Item, int IndentStep,
                     TElTreeGetTextColumn *TextColumn)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    const int level = Item->Level();
    const QString tabs(level, u'\t');
    const QString check = CheckMark(Tree, Item);
    if (!Tree->ShowColumns())
        return tabs + ForOutput(*page, check + Item->Text());
    const int main = Tree->MainTreeColumn();
    QString row;
    for (int p = 0; p < page->ColumnWidthInChar.size(); ++p) {
        const int c = page->ColumnOrder.value(p, p);
        const int w = page->ColumnWidthInChar[p];
        if (c == main) {
            row += QString(CodeCell) + tabs +
                   PadRight(ForOutput(*page, check + MainText(Item, TextColumn, c)),
                            w - level * IndentStep);
        } else {
            TElHeaderSection *section = Tree->Header()->SectionByIndex(c);
            row += QString(CodeCell) +
                   AlignedCell(section ? section->Alignment : hsaLeft,
                               ForOutput(*page, OtherText(Tree, Item, TextColumn, c)).trimmed(), w);
        }
        row += page->SeparatorChar;
    }
    return row;
}

void ElTreePrintPage(const TParamPrintJob &Args)
{
    if (Args.size() < 5)
        return;
    auto *tree = qobject_cast<TElTree *>(Args[0].VObject.data());
    if (!tree)
        return;
    const int indentStep = Args[1].VInteger;
    const int blankLineLevel = Args[2].VInteger;
    const bool pageBreakAtRoot = Args[3].VBoolean;
    auto *textColumn = dynamic_cast<TElTreeGetTextColumn *>(Args[4].VObject.data());
    TPrintFormatPage *page = GetPrintFormatPage();

    if (tree->ShowColumns() && (page->Counting || !page->ColumnWidthsKnown)) {
        ComputeColumnWidths(tree, indentStep, textColumn);
        page->ColumnWidthsKnown = true;
    }
    BuildHeaderRow(tree);
    const int count = tree->Count();
    if (count == 0)
        return;
    int i = std::max(page->FirstItem, 0);
    const bool autoSubTitle = page->AutoSubTitle;
    if (autoSubTitle && i < count)
        SetAutoSubTitle(*page, tree, tree->Item(i), indentStep, textColumn);
    page->BeginPages();
    while (i < count) {
        TElTreeItem *item = tree->Item(i);
        if (IsPrinted(tree, item, *page))
            page->WriteLine(BuildItemRow(tree, item, indentStep, textColumn));
        ++i;
        if (page->Counting)
            page->SetNextItem(i);
        if (i >= count || (!page->Counting && page->NextItem != 0 && i >= page->NextItem))
            break;
        TElTreeItem *next = tree->Item(i);
        if (!IsPrinted(tree, next, *page))
            continue;
        // Whatever page this item starts, its head names the item's own subtree.
        if (autoSubTitle)
            SetAutoSubTitle(*page, tree, next, indentStep, textColumn);
        const int level = next->Level();
        if (level == 0 && pageBreakAtRoot)
            page->NewPage();
        if (level <= blankLineLevel)
            page->WriteLine(QString());
    }
    if (autoSubTitle)
        page->SubTitle.clear();
}
