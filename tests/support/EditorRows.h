#pragma once
// Rows of the configuration editor's tree found as a user finds them: by the captions on the
// way down from the top level.

#include "printing/ElTree.h"

#include <QStringList>

// The row at the end of Path; null when a caption is missing. The first child of a caption
// is taken.
inline TElTreeItem *RowAt(TElTree *Tree, const QStringList &Path)
{
    TElTreeItem *row = nullptr;
    for (const QString &caption : Path) {
        TElTreeItem *found = nullptr;
        const int count = row ? row->Count() : Tree->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i) {
            auto *child = row ? row->Child(i) : static_cast<TElTreeItem *>(Tree->topLevelItem(i));
            if (child->Text() == caption)
                found = child;
        }
        if (!found)
            return nullptr;
        row = found;
    }
    return row;
}

// The captions from the top level down to Row.
inline QStringList PathOf(const TElTreeItem *Row)
{
    QStringList path;
    for (; Row; Row = Row->Parent())
        path.prepend(Row->Text());
    return path;
}
