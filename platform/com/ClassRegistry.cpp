/*
 * Keeps one process-wide list of class factories behind a single mutex. Registering appends an
 * entry, revoking erases it by number, and creation searches from the newest entry back. Factories
 * are run and released outside the lock.
 */
#include "com/ClassRegistry.h"

#include <mutex>
#include <vector>

namespace {

struct TRegistration {
    DWORD Register;
    QUuid Clsid;
    TClassFactory Factory;
};

std::mutex registryLock;
DWORD lastRegister = 0;

// In registration order; the last entry of a class is the one in use.
std::vector<TRegistration> &Registrations()
{
    // Built on first use, so a registration made while another file's statics are initialized
    // already finds a constructed list.
    static std::vector<TRegistration> registrations;
    return registrations;
}

} // namespace

DWORD CoRegisterClassObject(const QUuid &Clsid, TClassFactory Factory)
{
    std::lock_guard guard(registryLock);
    const DWORD registration = ++lastRegister;
    Registrations().push_back({registration, Clsid, std::move(Factory)});
    return registration;
}

void CoRevokeClassObject(DWORD Register)
{
    TClassFactory released;
    {
        std::lock_guard guard(registryLock);
        auto &registrations = Registrations();
        for (auto it = registrations.begin(); it != registrations.end(); ++it) {
            if (it->Register == Register) {
                released = std::move(it->Factory);
                registrations.erase(it);
                break;
            }
        }
    }
    // The routine may hold objects of its own; they go outside the lock.
}

std::shared_ptr<IUnknown> CreateComObject(const QUuid &Clsid)
{
    TClassFactory factory;
    {
        std::lock_guard guard(registryLock);
        const auto &registrations = Registrations();
        for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
            if (it->Clsid == Clsid) {
                // Copied so that it stays callable if another thread revokes the entry meanwhile.
                // Calling it after the lock is released lets a factory create or register other
                // classes without deadlocking on the non-recursive mutex.
                factory = it->Factory;
                break;
            }
        }
    }
    // An empty factory in the newest entry also ends here.
    if (!factory)
        throw EOleSysError(QString(), REGDB_E_CLASSNOTREG);
    std::shared_ptr<IUnknown> object = factory();
    if (!object)
        throw EOleSysError(QString(), E_UNEXPECTED);
    return object;
}
