#pragma once
// Creation of objects by their class identifier, for the classes this process serves itself.
// A class is registered with the routine that makes its objects; creating an object of a
// class nobody registered fails as COM fails it ("class not registered"). A later
// registration of the same identifier stands in front of the earlier one until it is revoked,
// so a stand-in can take a class over for a while and give it back.
//
// Objects are shared by reference: the last reference gone frees the object. The interface
// asked for is a C++ base class of the object.

#include "com/ComObj.h"

#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>

// The base of every object made here.
class IUnknown {
public:
    virtual ~IUnknown() = default;
};

using TClassFactory = std::function<std::shared_ptr<IUnknown>()>;
using DWORD = std::uint32_t;

// Returns the registration's number for CoRevokeClassObject (never 0).
DWORD CoRegisterClassObject(const QUuid &Clsid, TClassFactory Factory);
void CoRevokeClassObject(DWORD Register);

// A new object of the class; EOleSysError with REGDB_E_CLASSNOTREG when the class is not
// registered, with E_UNEXPECTED when its routine makes none. What the class's routine raises
// passes to the caller unchanged.
std::shared_ptr<IUnknown> CreateComObject(const QUuid &Clsid);

// The same, asked for interface I; EOleSysError with E_NOINTERFACE when the object has none.
template <class I> std::shared_ptr<I> CreateComObject(const QUuid &Clsid)
{
    std::shared_ptr<I> object = std::dynamic_pointer_cast<I>(CreateComObject(Clsid));
    if (!object)
        throw EOleSysError(QString(), E_NOINTERFACE);
    return object;
}

// Keeps a class registered for the life of this object.
class TClassRegistration {
public:
    TClassRegistration(const QUuid &Clsid, TClassFactory Factory)
        : m_register(CoRegisterClassObject(Clsid, std::move(Factory)))
    {}
    ~TClassRegistration() { CoRevokeClassObject(m_register); }
    TClassRegistration(const TClassRegistration &) = delete;
    TClassRegistration &operator=(const TClassRegistration &) = delete;

private:
    DWORD m_register;
};
