#include "ModbusTypes.h"

#include "locale/Locales.h"

#include <QCoreApplication>

namespace {

// A translated list as this thread made it, and the translations it was made with.
struct TTranslatedNames {
    int Generation = -1;
    QStringList Names;
};

// Translated anew only once the program's translations have changed: the channels' property
// lists are asked for at every read of a configuration.
QStringList Translated(TTranslatedNames &Made, std::initializer_list<const char *> Texts)
{
    const int generation = TranslationGeneration();
    if (Made.Generation != generation) {
        QStringList names;
        names.reserve(qsizetype(Texts.size()));
        for (const char *text : Texts)
            names.append(QCoreApplication::translate("ModbusTypes", text));
        Made = {generation, names};
    }
    return Made.Names;
}

} // namespace

QStringList InterfaceTypeNames()
{
    thread_local TTranslatedNames made;
    return Translated(made, {QT_TRANSLATE_NOOP("ModbusTypes", "RS232/RS485"),
                             QT_TRANSLATE_NOOP("ModbusTypes", "MODEM"),
                             QT_TRANSLATE_NOOP("ModbusTypes", "TCP/IP"), ""});
}

QStringList ModbusModeNames()
{
    thread_local TTranslatedNames made;
    return Translated(made, {QT_TRANSLATE_NOOP("ModbusTypes", "ASCII"),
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
    thread_local TTranslatedNames made;
    return Translated(
        made, {QT_TRANSLATE_NOOP("ModbusTypes", "None"), QT_TRANSLATE_NOOP("ModbusTypes", "Odd"),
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
    thread_local TTranslatedNames made;
    return Translated(
        made,
        {QT_TRANSLATE_NOOP("ModbusTypes", "Nigdy"), QT_TRANSLATE_NOOP("ModbusTypes", "1 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "2 [min]"), QT_TRANSLATE_NOOP("ModbusTypes", "3 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "5 [min]"), QT_TRANSLATE_NOOP("ModbusTypes", "10 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "15 [min]"),
         QT_TRANSLATE_NOOP("ModbusTypes", "30 [min]")});
}

QStringList DialTypeNames()
{
    thread_local TTranslatedNames made;
    return Translated(made, {QT_TRANSLATE_NOOP("ModbusTypes", "Impulsowy"),
                             QT_TRANSLATE_NOOP("ModbusTypes", "Tonowy")});
}

QString StripDevicePrefix(const QString &Text)
{
    return Text.startsWith(QLatin1String("\\\\.\\")) ? Text.mid(4) : Text;
}
