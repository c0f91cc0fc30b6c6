#pragma once
// An interface: one channel of the communication server (a serial line, a modem or a TCP/IP
// connection). Every setting but the name lives only in the channel and is read from it.

#include "ContainerItem.h"

#include <QHash>

#include <memory>
#include <utility>
#include <vector>

class IDCOMCustomModbus;

class TContainerInterface : public TContainerItem {
public:
    // A channel of type TypeI on Host; a negative TypeI makes an item without channel (the
    // file loader makes the channel from the section).
    TContainerInterface(int TypeI, const QString &Host);

    std::shared_ptr<IDCOMCustomModbus> Channel() const { return FChannel; }

    // The channel's InterfaceName while there is a channel, else the item's copy.
    QString Name() const override;
    void SetName(const QString &Value) override;
    // The channel's TypeInterface; raises without channel.
    int TypeI() const;
    // Another type makes a channel of it on the same host with the same name, the other
    // settings the server's defaults. The old channel goes only once the new one is there.
    void SetTypeI(int Value);

    // Releases the channel and makes one of TypeI on Host, on this machine when Host cannot
    // give one.
    void CreateChannel(int TypeI, const QString &Host);
    // The host the interface was given: the channel's, or the one it could not be made on
    // while it stands in on this machine. That host is what the section stores.
    QString HostName() const;

    void LoadFromIni(const TCustomIniFile &Ini, const QString &Section) override;
    void SaveToIni(TCustomIniFile &Ini, const QString &Section) const override;

    // What a file's section holds for an interface, read where the file is read, so that the
    // channel can be made and given its settings on another thread: a configuration's
    // channels are made together, each waiting for its own replies only.
    struct TSection {
        QString Host;
        int TypeI = 0;
        // By key in lower case, as the file's look-up ignores case.
        QHash<QString, QString> Values;
    };
    static TSection ReadSection(const TCustomIniFile &Ini, const QString &Section);
    // LoadFromIni of a section read before; on any thread, while no other uses the item.
    // Returns the TCP/IP address it gave the channel (empty for other types).
    QString LoadFromSection(const TSection &Section);
    // The keys and values SaveToIni writes, in order, all of them read from the channel in one
    // round trip; on any thread, while no other changes the item.
    std::vector<std::pair<QString, QString>> SectionValues() const;
    void WriteSection(TCustomIniFile &Ini, const QString &Section,
                      const std::vector<std::pair<QString, QString>> &Values) const;

    // Rows by property index (the row code's absolute value).
    void FillEditor(int Row, TEditorCombo &Combo) const override;
    void ApplyEditor(int Row, const TEditorCombo &Combo) override;

    // The position of a legacy "Type" text in "RS232/RS485,MODEM,TCP/IP" (ignoring case);
    // 0 for any other.
    static int LegacyTypeIndex(const QString &Text);

private:
    // Unreachable is set to Host when the channel had to be made on this machine instead.
    static std::shared_ptr<IDCOMCustomModbus> MakeChannel(int TypeI, const QString &Host,
                                                          QString &Unreachable);
    const std::shared_ptr<IDCOMCustomModbus> &CheckedChannel() const;

    std::shared_ptr<IDCOMCustomModbus> FChannel;
    // The type the channel was made of: a channel never changes its type.
    int FTypeI = -1;
    QString FName;
    // The host the channel could not be made on, while the channel stands in on this machine.
    QString FUnreachableHost;
};
