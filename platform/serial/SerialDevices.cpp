#include "serial/SerialDevices.h"

#include <asm/termbits.h>
#include <linux/serial.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

QString SerialDevicePath(const QString &PortName)
{
    QString name = PortName;
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name.remove(0, 4);
    // Only a name that starts so can be one; the others need no match.
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return name;
    // "COM" and a number of one to nine digits that does not start with 0 (a line end may
    // follow, as a pattern's end allows), read in place: every read of a configuration asks
    // for the port of each serial channel.
    QStringView digits = QStringView(name).sliced(3);
    if (digits.endsWith(u'\n'))
        digits.chop(1);
    if (digits.isEmpty() || digits.size() > 9 || digits.front() == u'0')
        return name;
    qlonglong number = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return name;
        number = number * 10 + (c.unicode() - u'0');
    }
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

bool SameSerialPort(const QString &A, const QString &B)
{
    return SerialDevicePath(A).compare(SerialDevicePath(B), Qt::CaseInsensitive) == 0;
}

QString SerialPortIdentity(const QString &PortName)
{
    const QString path = SerialDevicePath(PortName);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode))
        return QStringLiteral("device:%1").arg(static_cast<qulonglong>(info.st_rdev));
    return QStringLiteral("path:") + path;
}

// Digit runs compare by their value, so that ttyS2 comes before ttyS10.
static bool NaturalLess(const QString &A, const QString &B)
{
    qsizetype i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (A[i].isDigit() && B[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < A.size() && A[ei].isDigit())
                ++ei;
            while (ej < B.size() && B[ej].isDigit())
                ++ej;
            const qulonglong a = A.mid(i, ei - i).toULongLong();
            const qulonglong b = B.mid(j, ej - j).toULongLong();
            if (a != b)
                return a < b;
            i = ei;
            j = ej;
        } else {
            if (A[i] != B[j])
                return A[i] < B[j];
            ++i;
            ++j;
        }
    }
    return A.size() - i < B.size() - j;
}

QStringList SerialDeviceCandidates(const QString &SysClassTty, const QString &DevDir)
{
    QStringList names;
    const QDir dir(SysClassTty);
    for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // Virtual terminals, the console and pseudo-terminals have no device behind them.
        if (QFileInfo::exists(dir.filePath(entry) + QStringLiteral("/device")))
            names.append(entry);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList paths;
    for (const QString &name : names)
        paths.append(QDir(DevDir).filePath(name));
    return paths;
}

bool SerialDeviceAvailable(const QString &Path)
{
    const QByteArray path = Path.toLocal8Bit();
    const int file = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    bool available = false;
    struct stat info {};
    termios2 t{};
    if (::fstat(file, &info) == 0 && S_ISCHR(info.st_mode) && ::ioctl(file, TCGETS2, &t) == 0 &&
        ::flock(file, LOCK_EX | LOCK_NB) == 0) {
        // The kernel keeps ttyS entries for every possible UART; those without one say so.
        serial_struct serial{};
        available = ::ioctl(file, TIOCGSERIAL, &serial) != 0 || serial.type != PORT_UNKNOWN;
    }
    ::close(file);
    return available;
}
