/*
 * Turns COM result codes into text, either as bare hexadecimal or as a Polish message, where a
 * code without a message of its own is shown by number.
 */
#include "ComObj.h"

QString HResultText(HRESULT Result)
{
    return QString::asprintf("0x%08X", static_cast<unsigned>(Result));
}

QString ComErrorMessage(HRESULT ErrorCode)
{
    switch (ErrorCode) {
    case E_NOINTERFACE:
        return QStringLiteral(u"Interfejs nie jest obsługiwany");
    case E_FAIL:
        return QStringLiteral(u"Nieokreślony błąd");
    case E_UNEXPECTED:
        return QStringLiteral(u"Błąd katastrofalny");
    case REGDB_E_CLASSNOTREG:
        return QStringLiteral(u"Klasa nie jest zarejestrowana");
    case CO_E_SERVER_EXEC_FAILURE:
        return QStringLiteral(u"Wykonanie serwera nie powiodło się");
    default:
        // Padding keeps eight digits: S_FALSE (1) gives 0x00000001 and E_INVALIDARG gives
        // 0x80070057.
        return QStringLiteral(u"Nieokreślony błąd (0x%1)")
            .arg(QString::number(quint32(ErrorCode), 16).toUpper().rightJustified(8, u'0'));
    }
}
