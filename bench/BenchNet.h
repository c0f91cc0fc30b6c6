#pragma once
// The configuration the site manager's benchmarks load: 32 TCP/IP interfaces, 200 sites and the
// given number of devices, each linked to one or two interfaces and to one site; or as many
// interfaces and sites as asked for.

#include "ContainerNet.h"
#include "Portiva_TLB.h"

#include <memory>

namespace BenchNet {

constexpr int Interfaces = 32;
constexpr int Sites = 200;

inline void BuildConfiguration(TContainerNet &Net, int Devices, int InterfaceCount = Interfaces,
                               int SiteCount = Sites)
{
    Net.Clear();
    for (int i = 0; i < InterfaceCount; ++i) {
        TContainerInterface *interface = Net.AddInterface(2);
        interface->Channel()->Set_InterfaceName(QStringLiteral("Sieć %1").arg(i));
        if (const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(interface->Channel())) {
            tcp->Set_TCP_Host(QStringLiteral("10.0.%1.%2").arg(i / 8).arg(i % 8 + 1));
            tcp->Set_TCP_Port(502 + i);
        }
    }
    for (int i = 0; i < SiteCount; ++i) {
        TContainerSite *site = Net.AddSite();
        site->SetName(QStringLiteral("Rozdzielnia %1").arg(i));
        site->SetDescription(QStringLiteral("Stacja GPZ nr %1").arg(i));
    }
    for (int i = 0; i < Devices; ++i) {
        TContainerDevice *device = Net.AddDevice(80);
        device->SetName(QStringLiteral("Zabezpieczenie pola %1").arg(i));
        device->SetDescription(QStringLiteral("Odpływ %1, przekładnik 400/5 A").arg(i));
        device->SetDeviceID(QString::number(100000 + i));
        device->SetModbusAddress(i % 247 + 1);
        Net.AddInterfaceLink(device, Net.Interface(i % InterfaceCount));
        if (i % 2)
            Net.AddInterfaceLink(device, Net.Interface((i + 1) % InterfaceCount));
        Net.AddSiteLink(device, Net.Site(i % SiteCount));
    }
}

} // namespace BenchNet
