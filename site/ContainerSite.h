#pragma once
// A site: a named place that groups devices.

#include "ContainerItem.h"

class TContainerSite : public TContainerItem {
public:
    TContainerSite() = default;

    QString Name() const override { return FName; }
    void SetName(const QString &Value) override { FName = Value; }
    QString Description() const { return FDescription; }
    void SetDescription(const QString &Value) { FDescription = Value; }

    // "Name", "Description"; read with the current values as defaults.
    void LoadFromIni(const TCustomIniFile &Ini, const QString &Section) override;
    void SaveToIni(TCustomIniFile &Ini, const QString &Section) const override;

    // Row 2 the name, row 3 the description, both plain edit fields, trimmed both ways.
    void FillEditor(int Row, TEditorCombo &Combo) const override;
    void ApplyEditor(int Row, const TEditorCombo &Combo) override;

private:
    QString FName;
    QString FDescription;
};
