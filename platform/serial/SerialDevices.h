#pragma once
// Serial port names and the serial devices of the machine. A port name is a device path
// (/dev/ttyUSB0, /dev/ttyS1, a pseudo-terminal); the names "COMn" that older settings carry
// stand for /dev/ttyS<n-1>.

#include <QString>
#include <QStringList>

// The device that PortName opens: "COMn" (any case) gives /dev/ttyS<n-1>, a leading "\\.\"
// is dropped, anything else is the path itself.
QString SerialDevicePath(const QString &PortName);
// Whether two port names reach one device; letter case does not count. For the names shown.
bool SameSerialPort(const QString &A, const QString &B);
// What tells the device that PortName opens from every other: its device number after
// following symbolic links, or, where no device exists (yet), the path itself, compared
// exactly.
QString SerialPortIdentity(const QString &PortName);

// The serial devices the kernel reports: every entry of SysClassTty with a device behind it,
// as a path below DevDir, in natural order (ttyS2 before ttyS10).
QStringList SerialDeviceCandidates(const QString &SysClassTty = QStringLiteral("/sys/class/tty"),
                                   const QString &DevDir = QStringLiteral("/dev"));
// Whether Path is a serial device that this process could open exclusively right now, with a
// UART behind it. The line settings are not touched.
bool SerialDeviceAvailable(const QString &Path);
