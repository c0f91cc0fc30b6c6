#pragma once
// The site manager's automation object as its clients see it: the owner of the network
// configuration, through which device objects reach their channel, their site's name, their
// off-line state and the free screen area. ASource and Source name a device by its GUID text
// (compared ignoring case). The comment before a member gives its slot. A member that fails
// raises EOleException (or another EOleSysError) in the caller.

#include "com/ClassRegistry.h"

#include <QString>
#include <QUuid>
#include <memory>

inline const QUuid LIBID_Maldren{"{835B24A7-DD4A-4622-82FF-3A967165CC00}"};
inline const QUuid IID_IGetRefCommIntf{"{A81A3EC2-9276-4DD8-B43B-13EEEAB098DB}"};
inline const QUuid CLASS_GetRefCommIntf{"{B79E2C91-E342-48BC-863F-0862F689B6AC}"};

class IGetRefCommIntf : public IUnknown {
public:
    // 7: the name of the device's site; empty when there is none.
    virtual QString GetSiteName(const QString &ASource) = 0;
    // 8: the device's off-line flag; false for a device nobody knows.
    virtual WordBool GetParentOffline(const QString &ASource) = 0;
    // 9
    virtual void ConfigChanged(const QString &ASource) = 0;
    // 10
    virtual void Set_RegistrySoftKey(const QString &Value) = 0;
    // 11: the application window's handle (HWND, platform/messages/WindowMessages.h).
    virtual void Set_AppHandle(int Value) = 0;
    // 12
    virtual void Set_AppTitle(const QString &Value) = 0;
    // 13
    virtual void Save() = 0;
    // 14
    virtual void Restore() = 0;
    // 15
    virtual void ShowConfig() = 0;
    // 16
    virtual void ShowManager() = 0;
    // 17: the channel (IDCOMCustomModbus, Portiva_TLB.h) of the device's first interface, as
    // IUnknown; null for an interface without channel. Raises for a device nobody knows or one
    // without interface.
    virtual std::shared_ptr<IUnknown> Get(const QString &Source) = 0;
    // 18
    virtual void CloseDevice() = 0;
    // 19
    virtual void SetParentOffline(const QString &ASource, WordBool AValue) = 0;
    // 20
    virtual void Login() = 0;
    // 21
    virtual void Logout() = 0;
    // 22: -1, -1, 0, 0 while there is no device list window.
    virtual void GetFreeBounds(int &ALeft, int &ATop, int &AWidth, int &AHeight) = 0;
    // 23
    virtual void SetUser(const QString &UserName, const QString &UserPass, int UserPowers) = 0;
};

class CoGetRefCommIntf {
public:
    static std::shared_ptr<IGetRefCommIntf> Create();
};
