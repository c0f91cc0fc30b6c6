#include "XComErr.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

static const struct {
    int Code;
    const char *Text;
} DeviceErrorTexts[] = {
    {xceNotOpen, QT_TRANSLATE_NOOP("XComErr", "Port nie został otwarty")},
    {xceAlreadyOpen, QT_TRANSLATE_NOOP("XComErr", "Port już jest otwarty")},
    {xceLineSettings, QT_TRANSLATE_NOOP("XComErr", "Niemożliwa zmiana \"device control block\"")},
    {xceWriteLocked, QT_TRANSLATE_NOOP("XComErr", "Niedozwolony zapis. Port zablokowany")},
    {xceReadLocked, QT_TRANSLATE_NOOP("XComErr", "Niedozwolony odczyt. Port zablokowany")},
    {xceBuffers, QT_TRANSLATE_NOOP("XComErr", "Niemożliwa zmiana \"IO buffers\"")},
    {xceTimeouts, QT_TRANSLATE_NOOP("XComErr", "Niemożliwa zmiana \"Timeouts\"")},
    {xceOpenFailed, QT_TRANSLATE_NOOP("XComErr", "Niemożliwe otwarcie portu %s")},
    {xceReadFailed, QT_TRANSLATE_NOOP("XComErr", "Niemożliwy odczyt z portu")},
    {xceWriteFailed, QT_TRANSLATE_NOOP("XComErr", "Niemożliwy zapis do portu")},
    {xceNoCarrier, QT_TRANSLATE_NOOP("XComErr", "Brak sygnału nośnej odległego modemu")},
    {xceModemError, QT_TRANSLATE_NOOP("XComErr", "Błąd modemu")},
    {xceNoDialTone, QT_TRANSLATE_NOOP("XComErr", "Brak sygnału centrali")},
    {xceLineBusy, QT_TRANSLATE_NOOP("XComErr", "Linia zajęta")},
    {xceNoAnswer, QT_TRANSLATE_NOOP("XComErr", "Brak odpowiedzi modemu")},
    {xceCommandMode, QT_TRANSLATE_NOOP("XComErr", "Błąd trybu poleceń modemu")},
    {xceNotConnected, QT_TRANSLATE_NOOP("XComErr", "Nie zrealizowano połączenia")},
};

QString DeviceErrorText(int Code)
{
    for (const auto &entry : DeviceErrorTexts)
        if (entry.Code == Code)
            return QCoreApplication::translate("XComErr", entry.Text);
    return QString();
}

void RaiseDeviceError(int Code, const QString &Argument)
{
    QString text = DeviceErrorText(Code);
    // Filled by hand: a %1 style argument in a port name must not be read as a placeholder.
    const int at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, Argument);
    throw EDeviceError(text, Code);
}

// The Windows error number that names the same failure, so that messages read as they always
// have wherever they are shown.
static int SystemErrorNumber(int Error)
{
    switch (Error) {
    case ENOENT:
    case ENODEV:
        return 2; // file not found
    case EACCES:
    case EPERM:
        return 5; // access denied
    case EBADF:
        return 6; // invalid handle
    case EINVAL:
        return 87; // invalid parameter
    case EBUSY:
        return 170; // busy
    case EIO:
        return 1117; // I/O device error
    case ENXIO:
        return 1167; // device not connected
    default:
        return 31; // device does not work
    }
}

void RaiseDeviceWin32Error(int Code, int SystemError)
{
    const QString message =
        QStringLiteral("%1 (Win32 error %2: %3)")
            .arg(DeviceErrorText(Code), QString::number(SystemErrorNumber(SystemError)),
                 QString::fromLocal8Bit(std::strerror(SystemError)));
    throw EDeviceError(message, Code);
}
