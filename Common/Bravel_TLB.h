#pragma once
// Client declarations of the device-library server: the object that makes channels and device
// objects, and the list of the device types the device libraries know. Each creator makes a new
// object by its class identifier; callers make a fresh one for every use and let it go at once.
// A member that fails raises EOleException (or another EOleSysError) in the caller; so does the
// creation of a class that is not registered. The comment before a member gives its slot.

#include "com/ClassRegistry.h"

#include <QString>
#include <QUuid>
#include <memory>

inline const QUuid CLASS_BravelIntf{"{222798C4-2E92-484D-B1CC-471D1F3B44AA}"};
inline const QUuid CLASS_DeviceType{"{CA36C987-6BFC-40AF-B98C-88624492EC4A}"};

inline const QUuid IID_IBravelIntf{"{35176CBC-2048-4D74-AA7D-8535CD748ED7}"};
inline const QUuid IID_IDeviceType{"{6B994050-240E-4A74-9F53-F7279ABC1DD5}"};

class IBravelIntf : public IUnknown {
public:
    // 7: a channel of interface type TypeI (0 serial line, 1 modem, 2 TCP/IP) served by the
    // communication server on Host ("" or "localhost" for this machine), as IUnknown; null when
    // the channel cannot be had. Ask it for IDCOMCustomModbus (Portiva_TLB.h).
    virtual std::shared_ptr<IUnknown> CreateInterface(int TypeI, const QString &Host) = 0;
    // 8: a device object for a device type code, as IUnknown; null when no device library
    // handles the code. Ask it for ICustomDevice (Pennac_TLB.h).
    virtual std::shared_ptr<IUnknown> CreateDevice(int DeviceCode) = 0;
};

// Positions run from 0 to GetCount() - 1; GetCode and GetNameByIndex raise the list index error
// (ERangeError) outside them.
class IDeviceType : public IUnknown {
public:
    // 7
    virtual int GetCount() = 0;
    // 8
    virtual int GetCode(int Index) = 0;
    // 9: Default for a name the list does not hold; names compared ignoring case.
    virtual int GetCodeByName(const QString &Name, int Default) = 0;
    // 10: -1 for a code the list does not hold (used directly as a list selection).
    virtual int GetIndex(int Code) = 0;
    // 11: empty for a code the list does not hold.
    virtual QString GetName(int Code) = 0;
    // 12
    virtual QString GetNameByIndex(int Index) = 0;
};

class CoBravelIntf {
public:
    static std::shared_ptr<IBravelIntf> Create();
};
class CoDeviceType {
public:
    static std::shared_ptr<IDeviceType> Create();
};
