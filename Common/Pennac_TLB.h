#pragma once
// Client declaration of the device objects that the device libraries make (through
// IBravelIntf::CreateDevice): the members the site manager calls. The comment before a member
// gives its slot; the slots between them belong to members the site manager never calls. A
// member that fails raises EOleException (or another EOleSysError) in the caller.

#include "com/ClassRegistry.h"

#include <QString>
#include <QUuid>
#include <memory>

inline const QUuid IID_ICustomDevice{"{DC2249E8-5381-47F7-A4A2-EBB9F994B388}"};

class ICustomDevice : public IUnknown {
public:
    // 8: the site manager's automation object (IGetRefCommIntf, Maldren_TLB.h) after creation,
    // through which the device reaches its channel, its site and its off-line state, naming
    // itself by its GUID; null before the site manager lets the object go.
    virtual void SetParent(const std::shared_ptr<IUnknown> &Parent) = 0;
    // 11, 12
    virtual QString Get_GUID() = 0;
    virtual void Set_GUID(const QString &Value) = 0;
    // 13, 14
    virtual QString Get_Name() = 0;
    virtual void Set_Name(const QString &Value) = 0;
    // 15, 16
    virtual QString Get_Description() = 0;
    virtual void Set_Description(const QString &Value) = 0;
    // 17, 18
    virtual QString Get_DeviceID() = 0;
    virtual void Set_DeviceID(const QString &Value) = 0;
    // 19
    virtual int Get_DeviceCode() = 0;
    // 22, 23
    virtual int Get_ModbusAddress() = 0;
    virtual void Set_ModbusAddress(int Value) = 0;
    // 26: the application window's handle (HWND, platform/messages/WindowMessages.h).
    virtual void Set_AppHandle(int Value) = 0;
    // 27
    virtual void Set_AppTitle(const QString &Value) = 0;
    // 28: the product's registry key ("\Software\Kolmar\Orvix").
    virtual void Set_RegistrySoftKey(const QString &Value) = 0;
    // 29: the device's functions, Index 0 to OptionCount() - 1 in display order.
    virtual int OptionCount() = 0;
    // 30: Level is the nesting depth (0 to 8), bit 0 of Mode marks a function that can be run,
    // Tag 1 the one whose running can change the device's off-line state; RequisitePowers are
    // compared with the user's.
    virtual void OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level,
                                int &Tag, int &Mode) = 0;
    // 31: runs function Index for the user (Level the user's powers), its window placed in the
    // given screen rectangle.
    virtual void OptionExecute(int Index, int Level, const QString &UserName,
                               const QString &UserPassword, int Left, int Top, int Width,
                               int Height) = 0;
    // 34: closes every window of the device and its connection.
    virtual void Close() = 0;
    // 35: the open windows as comma text of "caption=tag" entries, the tags positive and
    // unique among all device objects of the process.
    virtual void GetWindowList(QString &List) = 0;
    // 36: brings the window with that tag forward; Handled true when this object owns it.
    virtual void ActivateWindow(int Tag, WordBool &Handled) = 0;
};
