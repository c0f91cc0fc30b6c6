#include "ModbusTypes.h"

#include <QCoreApplication>

static QStringList Translated(std::initializer_list<const char *> Texts)
{
    QStringList names;
    for (const char *text : Texts)
        names.append(QCoreApplication::translate("ModbusTypes", text));
    return names;
}

QStringList InterfaceTypeNames()
{
    return Translated({QT_TRANSLATE_NOOP("ModbusTypes", "RS232/RS485"),
                       QT_TRANSLATE_NOOP("ModbusTypes", "MODEM"),
                       QT_TRANSLATE_NOOP("ModbusTypes", "TCP/IP"), ""});
}

QStringList ModbusModeNames()
{
    return Translated({QT_TRANSLATE_NOOP("ModbusTypes", "ASCII"),
                       QT_TRANSLATE_NOOP("ModbusTypes", "RTU"),
                       QT_TRANSLATE_NOOP("ModbusTypes", "USER")});
}

// The lists that are not translated are made once and handed out shared: the channels'
// property lists are asked for at every read of a configuration.
QStringList BaudRateNames()
{
    static const QStringList names = {"110",    "300",    "600",    "1200",  "2400",  "4800",
                                      "9600",   "14400",  "19200",  "38400", "56000", "57600",
                                      "115200", "128000", "256000", "Custom"};
    return names;
}

QStringList ParityNames()
{
    return Translated(
        {QT_TRANSLATE_NOOP("ModbusTypes", "None"), QT_TRANSLATE_NOOP("ModbusTypes", "Odd"),
         QT_TRANSLATE_NOOP("ModbusTypes", "Even"), QT_TRANSLATE_NOOP("ModbusTypes", "Mark"),
         QT_TRANSLATE_NOOP("ModbusTypes", "Space")});
}

QStringList DataBitsNames()
{
    static const QStringList names = {"4", "5", "6", "7", "8"};
    return names;
}

QStringList StopBitsNames()
{
    static const QStringList names = {"1", "1,5", "2"};
    return names;
}

QStringList AutoDisconnectNames()
{
    return Translated(
        {QT_TRANSLATE_NOOP("ModbusTypes", "Nigdy"), QT_TRANSLATE_NOOP("ModbusTypes", "1 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "2 [min]"), QT_TRANSLATE_NOOP("ModbusTypes", "3 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "5 [min]"), QT_TRANSLATE_NOOP("ModbusTypes", "10 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "15 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "30 [min]")});
}

QStringList DialTypeNames()
{
    return Translated({QT_TRANSLATE_NOOP("ModbusTypes", "Impulsowy"),
                       QT_TRANSLATE_NOOP("ModbusTypes", "Tonowy")});
}

QString StripDevicePrefix(const QString &Text)
{
    return Text.startsWith(QLatin1String("\\\\.\\")) ? Text.mid(4) : Text;
}
