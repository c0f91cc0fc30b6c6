#include "ContainerNetForms.h"

#include "ContainerNet.h"
#include "com/ComClient.h"
#include "com/ComServer.h"
#include "qxQuilletLib.h"
#include "qxWaitUnit.h"

#include <QDebug>

#include <exception>

namespace {

struct TWaitShown {
    TWaitShown() { ShowWait(true); }
    ~TWaitShown() { ShowWait(false); }
    TWaitShown(const TWaitShown &) = delete;
    TWaitShown &operator=(const TWaitShown &) = delete;
};

} // namespace

bool LoadFromFileShown(TContainerNet &Net, const QString &FileName, bool Append)
{
    const TWaitShown wait;
    TConfigurationLoad load = Net.LoadFromFile(FileName, Append);
    if (load)
        return true;
    try {
        ShowMessageBox(QStringLiteral(u"Wystąpił błąd odczytu ustawień konfiguracji:\n- %1;\n"
                                      u"Spróbuj ponownie uruchomić program lub zaimportować "
                                      u"konfigurację archiwalną")
                           .arg(load.Failure()),
                       QStringLiteral("Ustawienia komunikacji"), 16);
    } catch (const std::exception &error) {
        qWarning().noquote() << "Configuration read error could not be shown:" << load.Failure()
                             << error.what();
    }
    load.Settle();
    return false;
}

void SaveToFileShown(TContainerNet &Net, const QString &FileName)
{
    const TWaitShown wait;
    Net.SaveToFile(FileName);
}

void ShowConfig(TContainerNet &Net)
{
    // A second editor would reload the items that the first one's rows show, and end the busy
    // state under it.
    Net.CheckNotInUse(QStringLiteral(u"edytor nie został otwarty"));
    // The editor makes channels too.
    const TComAccountScope account(Net.ChannelAccount());
    const TContainerNet::TEditScope editing(Net);
    try {
        Net.CloseDevices();
        // Before the reload: the list writes its pending flags when it closes, and would
        // otherwise write the reloaded ones.
        if (Net.SiteList())
            Net.SiteList()->StorePendingOfflineFlags();
        // The editor starts from what the default file holds, not from what device objects
        // changed meanwhile.
        LoadFromFileShown(Net, QString(), false);
        Net.CloseSiteList();
        if (Net.Host()) {
            const TComUserWait wait;
            Net.Host()->RunEditor(Net);
        }
    } catch (...) {
        // The program never stays without a window; the first failure is the one the caller
        // gets.
        try {
            Net.ShowManager(nullptr);
        } catch (const std::exception &error) {
            qWarning().noquote() << "Device list could not be shown again:" << error.what();
        }
        throw;
    }
    Net.ShowManager(nullptr);
}
