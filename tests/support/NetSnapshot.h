#pragma once
// A site configuration as text, for tests that compare one before and after a command; and
// its file, section by section.

#include "ContainerNet.h"
#include "vcl/IniFiles.h"

#include <QMap>
#include <QStringList>

// The configuration as one line per item and link, positions for links.
inline QStringList Snapshot(const TContainerNet &Net)
{
    QStringList lines;
    for (int i = 0; i < Net.InterfaceCount(); ++i)
        lines << QStringLiteral("I %1").arg(Net.Interface(i)->Name());
    for (int i = 0; i < Net.DeviceCount(); ++i)
        lines << QStringLiteral("D %1").arg(Net.Device(i)->Name());
    for (int i = 0; i < Net.SiteCount(); ++i)
        lines << QStringLiteral("S %1").arg(Net.Site(i)->Name());
    for (int i = 0; i < Net.InterfaceLinkCount(); ++i) {
        const TDeviceInterfaceLink link = Net.GetInterfaceLink(i);
        lines << QStringLiteral("DI %1 %2")
                     .arg(Net.IndexOfDevice(link.Device))
                     .arg(Net.IndexOfInterface(link.Interface));
    }
    for (int i = 0; i < Net.SiteLinkCount(); ++i) {
        const TDeviceSiteLink link = Net.GetSiteLink(i);
        lines << QStringLiteral("DS %1 %2")
                     .arg(Net.IndexOfDevice(link.Device))
                     .arg(Net.IndexOfSite(link.Site));
    }
    return lines;
}

// Every section of an ini file with its lines, for comparing files after parsing.
inline QMap<QString, QStringList> IniSections(const QString &Path)
{
    const TMemIniFile ini(Path);
    QStringList names;
    ini.ReadSections(names);
    QMap<QString, QStringList> sections;
    for (const QString &name : names) {
        QStringList lines;
        ini.ReadSectionValues(name, lines);
        sections.insert(name, lines);
    }
    return sections;
}
