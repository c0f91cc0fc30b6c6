#pragma once
// The site manager's automation object: it owns a network configuration and is the object
// through which device objects reach their channel, their site's name, their off-line state and
// the free screen area. In the process it is an IGetRefCommIntf (made through the class
// registry); on the bus it is an object of the class "GetRefCommIntf", which lives on the main
// thread, so its members run between the events of the program's windows, never beside them.
// Every creation, by either road, makes a new object with an empty configuration of its own;
// only the program's own object is loaded and shown.

#include "ContainerNet.h"
#include "Maldren_TLB.h"
#include "com/ComServer.h"

#include <QByteArray>

#include <memory>

class TGetRefCommIntf : public TComObject,
                        public IGetRefCommIntf,
                        public std::enable_shared_from_this<TGetRefCommIntf> {
public:
    // The configuration is made by Initialize, so that it can hold the object as its owner.
    TGetRefCommIntf() = default;
    ~TGetRefCommIntf() override;

    void Initialize() override;
    QList<const TComInterfaceBinding *> Bindings() const override;

    // The object's configuration; null before Initialize.
    TContainerNet *Net() const { return FNet.get(); }

    QString GetSiteName(const QString &ASource) override;
    WordBool GetParentOffline(const QString &ASource) override;
    void ConfigChanged(const QString &ASource) override;
    void Set_RegistrySoftKey(const QString &Value) override;
    void Set_AppHandle(int Value) override;
    void Set_AppTitle(const QString &Value) override;
    // Refused, the file left alone, while the configuration was never read (a client's new
    // object would otherwise write its empty configuration over the real one) and after a
    // read that failed and emptied it, until it is read again or the user changed it in the
    // editor.
    void Save() override;
    void Restore() override;
    void ShowConfig() override;
    void ShowManager() override;
    std::shared_ptr<IUnknown> Get(const QString &Source) override;
    void CloseDevice() override;
    void SetParentOffline(const QString &ASource, WordBool AValue) override;
    void Login() override;
    void Logout() override;
    void GetFreeBounds(int &ALeft, int &ATop, int &AWidth, int &AHeight) override;
    void SetUser(const QString &UserName, const QString &UserPass, int UserPowers) override;

    // The interface of the device's first link, whose channel Get gives; raises as Get does
    // when there is no such device or it has no interface.
    TContainerInterface *InterfaceOf(const QString &Source) const;

private:
    // The device of that GUID text (ignoring case); null when there is none.
    TContainerDevice *DeviceOf(const QString &Source) const;
    TContainerNet &CheckedNet() const;

    std::unique_ptr<TContainerNet> FNet;
};

// The host (device list, editor) that the configuration of every object made from now on
// gets; null, the default, leaves them without one. The program sets its own before
// RegisterGetRefCommIntf.
void SetNetConfigHost(TContainerNetHost *Host);
TContainerNetHost *NetConfigHost();

// Registers the class for creation in the process (CoGetRefCommIntf) and on the bus (the
// object server, which it gives site/Maldren.xml as its library). Before the program's main
// window; once is enough, a second call does nothing.
void RegisterGetRefCommIntf();

// The library site/Maldren.xml, built into the program.
QByteArray MaldrenTypeLibrary();
