#include "ContainerItem.h"

#include "codepage/CodePage1250.h"
#include "vcl/SysUtils.h"

const QString SDeviceLibrariesMissing =
    QStringLiteral(u"Biblioteki urządzeń nie zostały zainstalowane");
const QString SChannelUnavailable =
    QStringLiteral(u"Niedostępny intefejs komunikacyjny serwera Modbus");

QString IniLineText(const QString &Value)
{
    QString text = Value;
    for (QChar &c : text) {
        const char16_t code = c.unicode();
        // The C1 controls that the file's code page reads for its five unassigned bytes are
        // those bytes of the file, which a save must give back as they were.
        if (code <= 0x1F || code == 0x7F || (code >= 0x80 && code <= 0x9F && !InWindows1250(code)))
            c = u' ';
    }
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
