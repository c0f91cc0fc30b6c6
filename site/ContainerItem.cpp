#include "ContainerItem.h"

#include "codepage/CodePage1250.h"
#include "vcl/SysUtils.h"

#include <algorithm>

const QString SDeviceLibrariesMissing =
    QStringLiteral(u"Biblioteki urządzeń nie zostały zainstalowane");
const QString SChannelUnavailable =
    QStringLiteral(u"Niedostępny intefejs komunikacyjny serwera Modbus");

namespace {

bool IsLineControl(char16_t Code)
{
    // The C1 controls that the file's code page reads for its five unassigned bytes are those
    // bytes of the file, which a save must give back as they were.
    return Code <= 0x1F || Code == 0x7F || (Code >= 0x80 && Code <= 0x9F && !InWindows1250(Code));
}

} // namespace

QString IniLineText(const QString &Value)
{
    // Most texts hold no control character: they are given back as they are, not copied.
    const auto first = std::find_if(Value.cbegin(), Value.cend(),
                                    [](QChar c) { return IsLineControl(c.unicode()); });
    if (first == Value.cend())
        return Value;
    QString text = Value;
    for (auto c = text.begin() + (first - Value.cbegin()); c != text.end(); ++c)
        if (IsLineControl(c->unicode()))
            *c = u' ';
    return text;
}

QString IniReadText(const QString &Value)
{
    return IniLineText(Value).trimmed();
}

void FillEditField(TEditorCombo &Combo, const QString &Text)
{
    Combo.Style = 1;
    Combo.Text = Text;
}

void CheckListIndex(int Index, int Count)
{
    if (Index < 0 || Index >= Count)
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}
