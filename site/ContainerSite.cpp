/*
 * Carries a site's two texts between the object, its INI section and rows 2 and 3 of the editor.
 * All four directions go through the same accessors, so nothing else has to be kept in step.
 */
#include "ContainerSite.h"

#include "vcl/IniFiles.h"

namespace {

const QString KeyName = QStringLiteral("Name");
const QString KeyDescription = QStringLiteral("Description");

} // namespace

void TContainerSite::LoadFromIni(const TCustomIniFile &Ini, const QString &Section)
{
    SetName(Ini.ReadString(Section, KeyName, Name()));
    SetDescription(Ini.ReadString(Section, KeyDescription, Description()));
}

void TContainerSite::SaveToIni(TCustomIniFile &Ini, const QString &Section) const
{
    // Erased first, so a key that is not written again below does not survive a save.
    Ini.EraseSection(Section);
    Ini.WriteString(Section, KeyName, IniLineText(Name()));
    Ini.WriteString(Section, KeyDescription, IniLineText(Description()));
}

void TContainerSite::FillEditor(int Row, TEditorCombo &Combo) const
{
    switch (Row) {
    case 2:
        FillEditField(Combo, Name().trimmed());
        break;
    case 3:
        FillEditField(Combo, Description().trimmed());
        break;
    // Other rows leave Combo as the caller passed it.
    default:
        break;
    }
}

void TContainerSite::ApplyEditor(int Row, const TEditorCombo &Combo)
{
    switch (Row) {
    case 2:
        SetName(Combo.Text.trimmed());
        break;
    case 3:
        SetDescription(Combo.Text.trimmed());
        break;
    default:
        break;
    }
}
