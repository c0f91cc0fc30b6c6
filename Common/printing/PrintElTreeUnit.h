#pragma once
// A tree-list grid printed as a table of text rows: its column headers and items become the
// rows of a print job of the engine, for paper, a plain text job or a text file.
//
//   PrintElTree(tree, caption, QString(), QString(), QString(), 2, -1, false, false, false, 0,
//               registryKey, nullptr);
//   PrintSetup(0, 0, registryKey);

#include "printing/ElTree.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct TParamValue;
using TParamPrintJob = QList<TParamValue>;

// Gives the texts of the printout in place of the grid's own. An object, so that a job
// holding it learns when it is gone.
class TElTreeGetTextColumn : public QObject {
public:
    explicit TElTreeGetTextColumn(QObject *Parent = nullptr) : QObject(Parent) {}
    std::function<void(QObject *Sender, TElTreeItem *Item, int Column, QString &Text)> OnGetText;
    // Leaves Text as it is without a handler.
    void DoGetText(TElTreeItem *Item, int Column, QString &Text);
};

// Nothing while the tree is inside an update. Errors of the engine, its silent EAbort
// without a printer included, go to the caller.
void PrintElTree(TElTree *Tree, const QString &Title, const QString &SubTitle,
                 const QString &ObjectName, const QString &SerialNumber, int IndentStep,
                 int BlankLineLevel, bool PageBreakAtRoot, bool Preview, bool Export, int LogoKind,
                 const QString &RegistryKey, TElTreeGetTextColumn *TextColumn);
void PrintElTreeJob(TElTree *Tree, const QString &Title, const QString &SubTitle,
                    const QString &ObjectName, const QString &SerialNumber, int IndentStep,
                    int BlankLineLevel, bool PageBreakAtRoot, bool Preview, bool Export,
                    int LogoKind, const QString &RegistryKey, TElTreeGetTextColumn *TextColumn);
// The page format of list printouts, then what the user stored over it.
void SetupListPrintPage(int LogoKind, const QString &RegistryKey);
// The page format of list printouts in the page format dialog (DialogOptions: 4 shows the
// print type, 8 the Apply button); true after OK, when the format was stored. Without a
// printer the engine's EAbort goes to the caller, as for PrintElTree.
bool PrintSetup(std::uint8_t DialogOptions, int LogoKind, const QString &RegistryKey);

// The page procedure: tree, IndentStep, BlankLineLevel, PageBreakAtRoot, TextColumn.
void ElTreePrintPage(const TParamPrintJob &Args);
void ComputeColumnWidths(TElTree *Tree, int IndentStep, TElTreeGetTextColumn *TextColumn);
void BuildHeaderRow(TElTree *Tree);
QString BuildItemRow(TElTree *Tree, TElTreeItem *Item, int IndentStep,
                     TElTreeGetTextColumn *TextColumn);
// The text at Index, or "" when the list is shorter.
QString GetColumnText(const QStringList &Texts, int Index);

// The clock of the printouts' date; tests set their own.
std::function<QDateTime()> &ListPrintClock();
