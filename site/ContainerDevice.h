#pragma once
// A device: one relay at a Modbus address, with the device object its device library makes
// for it. While the object exists, what the item gives for its identity and address is the
// object's, so the list shows and the file stores what the device itself holds.

#include "ContainerItem.h"

#include <memory>

class ICustomDevice;
class IGetRefCommIntf;

class TContainerDevice : public TContainerItem {
public:
    // A new GUID, ModbusAddress 248, no device object yet. Owner is held weakly: the device
    // object gets it as its parent, and the owner in turn owns the configuration.
    TContainerDevice(int DeviceCode, std::weak_ptr<IGetRefCommIntf> Owner);
    // Releases the device object as Active False does.
    ~TContainerDevice() override;

    std::weak_ptr<IGetRefCommIntf> Owner() const { return FOwner; }
    std::shared_ptr<ICustomDevice> DeviceObject() const { return FDeviceObject; }

    QString GUID() const;
    void SetGUID(const QString &Value);
    int DeviceCode() const;
    // Another code drops the device object (without telling it its parent goes: the object
    // belongs to another device library than the new code's).
    void SetDeviceCode(int Value);
    QString Name() const override;
    void SetName(const QString &Value) override;
    QString Description() const;
    void SetDescription(const QString &Value);
    QString DeviceID() const;
    void SetDeviceID(const QString &Value);
    int ModbusAddress() const;
    void SetModbusAddress(int Value);
    bool Offline() const { return FOffline; }
    void SetOffline(bool Value) { FOffline = Value; }
    QString RegistrySoftKey() const { return FRegistrySoftKey; }
    void SetRegistrySoftKey(const QString &Value);
    // The site name that identification read from the relay; never stored in the file.
    QString Location() const { return FLocation; }
    void SetLocation(const QString &Value) { FLocation = Value; }

    // The device type's name from the device-type list.
    QString TypeName() const;

    // Makes the device object through the device-library server and hands it the item's
    // data, then its parent. A code no library handles leaves the item without object.
    void CreateDeviceObject();
    bool HasDeviceObject() const { return FDeviceObject != nullptr; }
    // The device object, made first when missing; may still be null.
    std::shared_ptr<ICustomDevice> GetDeviceObject();
    // True makes the device object when missing; False tells it its parent goes and lets it go.
    void SetActive(bool Value);

    // "GUID", "Name", "Description", "DeviceID", "DeviceCode", "ModbusAddress", "Offline".
    void LoadFromIni(const TCustomIniFile &Ini, const QString &Section) override;
    void SaveToIni(TCustomIniFile &Ini, const QString &Section) const override;

    // Rows by the low 7 bits of the code: 2 name, 3 device code, 4 device type, 5 description,
    // 6 Modbus address, 7 factory number.
    void FillEditor(int Row, TEditorCombo &Combo) const override;
    void ApplyEditor(int Row, const TEditorCombo &Combo) override;

private:
    std::weak_ptr<IGetRefCommIntf> FOwner;
    std::shared_ptr<ICustomDevice> FDeviceObject;
    QString FGUID;
    int FDeviceCode = 0;
    QString FName;
    QString FDescription;
    QString FDeviceID;
    int FModbusAddress = 248;
    bool FOffline = false;
    QString FRegistrySoftKey;
    QString FLocation;
};

// Whether Text has the form "{" 8-4-4-4-12 hexadecimal digits "}", in either case.
bool IsGUIDText(const QString &Text);
