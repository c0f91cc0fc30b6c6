#pragma once
// The configuration editor's in-place combo box as a plain value, so that the items fill and
// read it without a widget; two helpers copy it to and from the class library's combo box.

#include <QString>
#include <QStringList>

class TComboBox;

struct TEditorCombo {
    // As TComboBoxStyle (platform/widgets/StdCtrls.h): 0 an edit field with a list, 1 a plain
    // edit field, 2 a fixed list.
    int Style = 0;
    QStringList Items;
    int ItemIndex = -1;
    QString Text;
};

void AssignEditorCombo(TComboBox &Combo, const TEditorCombo &Value);
TEditorCombo EditorComboOf(const TComboBox &Combo);
