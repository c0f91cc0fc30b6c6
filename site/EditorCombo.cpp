#include "EditorCombo.h"

#include "widgets/StdCtrls.h"

void AssignEditorCombo(TComboBox &Combo, const TEditorCombo &Value)
{
    Combo.SetStyle(TComboBoxStyle(Value.Style));
    Combo.SetItems(Value.Items);
    Combo.SetItemIndex(Value.ItemIndex);
    // A fixed list shows its selection; an edit field shows the text, whatever it selects.
    if (Value.Style != csDropDownList)
        Combo.SetText(Value.Text);
}

TEditorCombo EditorComboOf(const TComboBox &Combo)
{
    TEditorCombo value;
    value.Style = Combo.Style();
    value.Items = Combo.Items();
    value.ItemIndex = Combo.ItemIndex();
    value.Text = Combo.Text();
    return value;
}
