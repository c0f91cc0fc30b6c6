#include "serial/SerialDevices.h"

#include <asm/termbits.h>
#include <linux/serial.h>

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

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
    static const QRegularExpression Com(QStringLiteral("^COM([1-9][0-9]{0,8})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = Com.match(name);
    if (m.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toLongLong() - 1);
    return name;
}

bool SameSerialPort(const QString &A, const QString &B)
{
    return SerialDevicePath(A).compare(SerialDevicePath(B), Qt::CaseInsensitive) == 0;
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
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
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
