#pragma once
// The texts of the channel settings, in the order of their indices, as the property lists of
// the channels show them. The language of the program may replace the words; the numbers stay.

#include <QString>
#include <QStringList>

// "RS232/RS485", "MODEM", "TCP/IP" and an empty text for no interface.
QStringList InterfaceTypeNames();
QStringList ModbusModeNames();
// The sixteen rate indices of the serial driver, the last one "Custom".
QStringList BaudRateNames();
QStringList ParityNames();
QStringList DataBitsNames();
QStringList StopBitsNames();
QStringList AutoDisconnectNames();
QStringList DialTypeNames();

// Text without a leading "\\.\", the prefix of Windows device paths that old settings carry.
QString StripDevicePrefix(const QString &Text);
