/*
 * Prints a tree as a list through the one shared page object that GetPrintFormatPage returns.
 * PrintElTreeJob first resets that page, then fills in the titles and registers ElTreePrintPage
 * with its arguments as the print job, and last exports, previews or prints. ElTreePrintPage
 * measures the columns, builds the header row and writes one row per printed item. The order
 * matters: the row builders read the widths and column order that the measuring left in the page,
 * and the reset would wipe job data set before it. PrintSetup therefore saves a tree job around
 * its own reset.
 */
#include "printing/PrintElTreeUnit.h"

#include "StrUtilsLibrary.h"
#include "printing/PrintFormatPageDialog.h"
#include "printing/PrintFormatPageGeometry.h"
#include "printing/PrintFormatPagePreview.h"
#include "printing/PrintFormatPageUnit.h"
#include "printing/UTFUnit.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QScopeGuard>
#include <algorithm>
#include <optional>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintElTreeUnit", Text);
}

// Codes put into the row text: CodeCell opens each cell of a row with columns, CodeBold stands
// before it in the header, and AlignedCell adds CodeCentre or CodeRight for columns that are not
// left-aligned.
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

// Width is in characters. The alignment code goes in front of the padded text, so it takes nothing
// from that width.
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

// For columns other than the main one. ColumnText has no entry for the main column, so the
// sections after it move down by one: with main column 1, column 0 reads entry 0 and column 2
// reads entry 1.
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
    // An unchecked item, or one without a box, gets a blank, so that its text starts in line with
    // the checked ones.
    return Item->ShowCheckBox && Item->Checked() ? CheckedMark : QStringLiteral(" ");
}

// Hidden items are left out only while the tree filters, and unselected ones only when the page
// prints a selection.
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
// top-level item itself. Top is the top-level item the subtitle was last made for (nullptr
// for none), so that the rows of one subtree build it once.
void SetAutoSubTitle(TPrintFormatPage &Page, TElTree *Tree, TElTreeItem *Item, int IndentStep,
                     TElTreeGetTextColumn *TextColumn, TElTreeItem *&Top)
{
    TElTreeItem *top = Item->Parent() ? TopLevelOf(Item) : nullptr;
    // A run of top-level items compares null with null and returns here, so the subtitle stays as
    // empty as the caller made it.
    if (top == Top)
        return;
    Top = top;
    Page.SubTitle =
        top ? Page.StripControls(BuildItemRow(Tree, top, IndentStep, TextColumn)) : QString();
}

// The preview of a tree's job goes away with the tree.
QMetaObject::Connection &PreviewWatch()
{
    static QMetaObject::Connection connection;
    return connection;
}

// One connection serves the whole program: watching a new tree first drops the watch on the
// previous one.
void HidePreviewWithTree(TElTree *Tree)
{
    QObject::disconnect(PreviewWatch());
    PreviewWatch() = QObject::connect(Tree, &QObject::destroyed, [Tree](QObject *) {
        QObject::disconnect(PreviewWatch());
        TPrintFormatPage *page = GetPrintFormatPage();
        // Only while the job shown is still this tree's; its pointer may be cleared already.
        if (page->PageProc != ElTreePrintPage || page->JobArgs.isEmpty())
            return;
        const QObject *shown = page->JobArgs[0].VObject.data();
        // A cleared pointer is taken as this tree's, while another live object means a newer job
        // whose preview must stay. Tree is being destroyed here, so only its address is compared.
        if (shown && shown != Tree)
            return;
        if (TPrintPreviewForm *form = PrintPreviewForm())
            form->hide();
    });
}

} // namespace

// Without a handler Text stays as the caller passed it, which is empty for the callers here.
void TElTreeGetTextColumn::DoGetText(TElTreeItem *Item, int Column, QString &Text)
{
    if (OnGetText)
        OnGetText(this, Item, Column, Text);
}

// Returned by reference, so that the clock can be replaced, for example by one that gives a fixed
// time.
std::function<QDateTime()> &ListPrintClock()
{
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}

// An item may have fewer texts than the tree has columns; a missing one, or a negative index,
// gives an empty cell.
QString GetColumnText(const QStringList &Texts, int Index)
{
    return Index >= 0 && Index < Texts.size() ? Texts[Index] : QString();
}

// Resets the shared page for a list printout. LogoKind 1 picks one logo and producer, any other
// value the second pair. Job data such as the title must be set after this call.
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
    // Comes after the key and the defaults above, so that what it loads wins over them.
    page->LoadFormat();
}

namespace {

// What a tree printout's job holds beyond the page format, which preparing the format for the
// page-format dialog sets back to its defaults.
struct TListJob {
    QString Title, SubTitle, ObjectName, SerialNumber, DateText, Producer;
    bool AutoSubTitle = false;
    THeaderRows HeaderRows;
    TColumnWidth ColumnWidth;
    TColumnWidthInChar ColumnWidthInChar, ColumnOrder;
    TColumnVisible ColumnVisible;
    bool ColumnWidthsKnown = false;
    int PrintOptions = 0;
    QPrinter::PrintRange Range = QPrinter::AllPages;

    // Takes copies, because SetupListPrintPage overwrites the same page object before RestoreTo
    // runs.
    explicit TListJob(const TPrintFormatPage &Page)
        : Title(Page.Title), SubTitle(Page.SubTitle), ObjectName(Page.ObjectName),
          SerialNumber(Page.SerialNumber), DateText(Page.DateText), Producer(Page.Producer),
          AutoSubTitle(Page.AutoSubTitle), HeaderRows(Page.HeaderRows),
          ColumnWidth(Page.ColumnWidth), ColumnWidthInChar(Page.ColumnWidthInChar),
          ColumnOrder(Page.ColumnOrder), ColumnVisible(Page.ColumnVisible),
          ColumnWidthsKnown(Page.ColumnWidthsKnown), PrintOptions(Page.PrintOptions()),
          Range(Page.Printer()->printRange())
    {}

    void RestoreTo(TPrintFormatPage &Page) const
    {
        Page.Title = Title;
        Page.SubTitle = SubTitle;
        Page.ObjectName = ObjectName;
        Page.SerialNumber = SerialNumber;
        Page.DateText = DateText;
        Page.Producer = Producer;
        Page.AutoSubTitle = AutoSubTitle;
        Page.HeaderRows = HeaderRows;
        Page.ColumnWidth = ColumnWidth;
        Page.ColumnWidthInChar = ColumnWidthInChar;
        Page.ColumnOrder = ColumnOrder;
        Page.ColumnVisible = ColumnVisible;
        Page.ColumnWidthsKnown = ColumnWidthsKnown;
        Page.SetPrintOptions(PrintOptions);
        Page.Printer()->setPrintRange(Range);
    }
};

} // namespace

bool PrintSetup(std::uint8_t DialogOptions, int LogoKind, const QString &RegistryKey)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    // A tree printout in the preview stays what it was: its columns, rows, subtitle and
    // selection go through the dialog unchanged, only the format is the dialog's.
    std::optional<TListJob> job;
    if (page->PageProc == ElTreePrintPage && page->HasPrintJob())
        job.emplace(*page);
    // Noted before the reset below, which may change the mode.
    const bool previewed = job && page->PreviewMode;
    SetupListPrintPage(LogoKind, RegistryKey);
    if (job)
        job->RestoreTo(*page);
    // The answer is only returned, not acted on: the preview is rebuilt after Cancel too, since
    // the page was already reset before the dialog opened.
    const bool accepted = ShowFormatPageDialog(DialogOptions);
    // Preparing the format also reset the gaps of the page counted for the preview; the
    // pages are counted and shown again in the format now in force.
    if (previewed && page->HasPrintJob()) {
        page->CountPages();
        page->Preview(true);
    }
    return accepted;
}

void PrintElTree(TElTree *Tree, const QString &Title, const QString &SubTitle,
                 const QString &ObjectName, const QString &SerialNumber, int IndentStep,
                 int BlankLineLevel, bool PageBreakAtRoot, bool Preview, bool Export, int LogoKind,
                 const QString &RegistryKey, TElTreeGetTextColumn *TextColumn)
{
    // PrintElTreeJob does not repeat this check and uses Tree directly, so its callers must pass a
    // tree.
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
    // An empty subtitle asks for automatic ones: each page then names the top-level item its first
    // row belongs to.
    page->AutoSubTitle = SubTitle.isEmpty();
    page->ObjectName = ObjectName;
    page->SerialNumber = SerialNumber;
    // One selected item alone does not set this option. The bit is added to the others, so options
    // 1 become 5.
    if (Tree->MultiSelect() && Tree->SelectedItems().size() > 1)
        page->SetPrintOptions(page->PrintOptions() | 4);
    // ElTreePrintPage reads these by position, so the order and number here must match its Args
    // indexes. The objects travel as QObject pointers and are cast back there.
    page->SetPrintJob(ElTreePrintPage,
                      {TParamValue(static_cast<QObject *>(Tree)), TParamValue(IndentStep),
                       TParamValue(BlankLineLevel), TParamValue(PageBreakAtRoot),
                       TParamValue(static_cast<QObject *>(TextColumn))});
    // Export wins when both flags are set. Only the preview is tied to the life of the tree.
    if (Export) {
        page->ExportToFile();
    } else if (Preview) {
        HidePreviewWithTree(Tree);
        page->Preview(false);
    } else {
        page->Print();
    }
}

// Fills four lists that run in parallel by header position p: the width in inches, the width in
// characters, the section's index and its visibility. All items are measured, also those that
// IsPrinted leaves out, so the widths do not depend on the filter or selection.
void ComputeColumnWidths(TElTree *Tree, int IndentStep, TElTreeGetTextColumn *TextColumn)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    // Measured as the rows are laid out: on the printer's own measuring canvas, in printer
    // pixels, whatever the output.
    TPageDevice &device = page->PageDevice();
    const double dpi = device.GetDeviceCaps(LOGPIXELSX);
    TCanvas &canvas = device.MeasureCanvas();
    // The measuring canvas belongs to the page's device, so its font is put back when the
    // measuring is done.
    const TCanvasFont saved = canvas.SaveFont();
    canvas.SetFontName(page->TextFont.Name());
    canvas.SetFontHeight(PointsToHeight(page->TextFont.Size(), int(dpi)));
    // Holds the place of the check mark. A blank would not do, as trimming the text would remove
    // it.
    const QString prefix = Tree->ShowCheckboxes ? QStringLiteral("+") : QString();
    const int main = Tree->MainTreeColumn();

    TCustomElHeader *header = Tree->Header();
    const int sections = header->SectionCount();
    TColumnWidth width(sections, 0);
    TColumnWidthInChar inChar(sections, 0);
    TColumnWidthInChar order(sections, 0);
    TColumnVisible visible(sections, true);
    // Header texts are measured in bold because BuildHeaderRow marks them bold; the items below
    // use the plain style.
    canvas.SetFontStyle(page->TextFont.Style() | fsBold);
    for (int p = 0; p < sections; ++p) {
        TElHeaderSection *section = header->Sections(p);
        visible[p] = section->Visible();
        order[p] = section->Index();
        const QString t =
            ((section->Index() == main ? prefix : QString()) + section->Text()).trimmed();
        inChar[p] = int(t.size());
        width[p] = canvas.TextWidth(t);
    }
    canvas.SetFontStyle(page->TextFont.Style());
    for (int i = 0, n = Tree->Count(); i < n; ++i) {
        TElTreeItem *item = Tree->Item(i);
        const int level = item->Level();
        for (int p = 0; p < sections; ++p) {
            const int c = order[p];
            if (c == main) {
                // The check mark is part of the cell on paper as in the text.
                const QString t = (prefix + MainText(item, TextColumn, c)).trimmed();
                // The indent counts IndentStep characters per level: at level 2 with a step of 3,
                // a text of 8 characters needs 14.
                inChar[p] = std::max(inChar[p], level * IndentStep + int(t.size()));
                // TabStep is in inches, hence the factor dpi: at 600 dpi, with a TabStep of 0.2
                // and level 2, a text of 300 pixels needs 240 + 300 = 540, which the division at
                // the end turns into 0.9 inch.
                width[p] = std::max(width[p], page->TabStep * level * dpi + canvas.TextWidth(t));
            } else {
                const QString t = OtherText(Tree, item, TextColumn, c).trimmed();
                inChar[p] = std::max(inChar[p], int(t.size()));
                width[p] = std::max(width[p], double(canvas.TextWidth(t)));
            }
        }
    }
    canvas.RestoreFont(saved);
    for (double &w : width)
        w /= dpi;
    page->ColumnWidth = width;
    page->ColumnWidthInChar = inChar;
    page->ColumnOrder = order;
    page->ColumnVisible = visible;
}

// Needs the character widths in the page. Hidden sections get a cell as well, as in BuildItemRow,
// so that cell p of a row matches entry p of ColumnVisible.
void BuildHeaderRow(TElTree *Tree)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    QString row;
    for (int p = 0; p < page->ColumnWidthInChar.size(); ++p) {
        TElHeaderSection *section = Tree->Header()->Sections(p);
        // A position without a section still gives an empty padded cell, which keeps the later
        // columns in place.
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
    // One tab per level; in the main cell each tab stands for IndentStep characters of the column
    // width.
    const QString tabs(level, u'\t');
    const QString check = CheckMark(Tree, Item);
    // Without columns the row is just the indent, check mark and text, with no cell codes or
    // separators.
    if (!Tree->ShowColumns())
        return tabs + ForOutput(*page, check + Item->Text());
    const int main = Tree->MainTreeColumn();
    QString row;
    for (int p = 0; p < page->ColumnWidthInChar.size(); ++p) {
        // If the order list is shorter than the widths, the position itself serves as the column
        // index.
        const int c = page->ColumnOrder.value(p, p);
        const int w = page->ColumnWidthInChar[p];
        if (c == main) {
            // The tabs already cover the indent, so only the rest is padded: of 14 characters at
            // level 2 with a step of 3, 8 remain for the text.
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
    // The tree may be gone by the time the job runs; then nothing is written.
    if (!tree)
        return;
    const int indentStep = Args[1].VInteger;
    const int blankLineLevel = Args[2].VInteger;
    const bool pageBreakAtRoot = Args[3].VBoolean;
    // Null when no text source was given, and the items' own texts are used.
    auto *textColumn = dynamic_cast<TElTreeGetTextColumn *>(Args[4].VObject.data());
    TPrintFormatPage *page = GetPrintFormatPage();

    // Measured afresh for a count, then reused for output, so that the pages come out with the
    // widths they were counted with.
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
    TElTreeItem *subTitleOf = nullptr;
    // Each page head shows the subtitle of its own page only: none is left after the run.
    const auto clearSubTitle = qScopeGuard([page, autoSubTitle] {
        if (autoSubTitle)
            page->SubTitle.clear();
    });
    if (autoSubTitle) {
        page->SubTitle.clear();
        // Done before BeginPages, so that the subtitle is ready when the first page starts.
        if (i < count)
            SetAutoSubTitle(*page, tree, tree->Item(i), indentStep, textColumn, subTitleOf);
    }
    page->BeginPages();
    // A page break or blank line separates printed items: none comes before the first, which
    // would leave an empty page or line when the items before it are not printed.
    bool written = false;
    while (i < count) {
        TElTreeItem *item = tree->Item(i);
        if (IsPrinted(tree, item, *page)) {
            page->WriteLine(BuildItemRow(tree, item, indentStep, textColumn));
            written = true;
        }
        ++i;
        // i is already past the item just handled, so the page learns the index of the first item
        // not yet dealt with.
        if (page->Counting)
            page->SetNextItem(i);
        // NextItem is the first item of the following page, and 0 sets no limit: from FirstItem 40
        // with NextItem 80, items 40 to 79 are handled. Leaving here also keeps a page break or
        // blank line from trailing the last row.
        if (i >= count || (!page->Counting && page->NextItem != 0 && i >= page->NextItem))
            break;
        TElTreeItem *next = tree->Item(i);
        // An item that is not printed causes no break either: if a top-level item is left out, its
        // children follow without a new page.
        if (!IsPrinted(tree, next, *page))
            continue;
        // Whatever page this item starts, its head names the item's own subtree.
        if (autoSubTitle)
            SetAutoSubTitle(*page, tree, next, indentStep, textColumn, subTitleOf);
        if (!written)
            continue;
        const int level = next->Level();
        if (level == 0 && pageBreakAtRoot)
            page->NewPage();
        // Level 0 puts a blank line before top-level items only, 1 also before their children, and
        // a negative value before none. After a page break the blank line still comes.
        if (level <= blankLineLevel)
            page->WriteLine(QString());
    }
}
