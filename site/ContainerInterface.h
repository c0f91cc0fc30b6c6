#pragma once
// An interface: one channel of the communication server (a serial line, a modem or a TCP/IP
// connection). Every setting but the name lives only in the channel and is read from it.

#include "ContainerItem.h"

#include <QDeadlineTimer>
#include <QHash>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class IDCOMCustomModbus;

class TContainerInterface : public TContainerItem {
public:
    // A channel of type TypeI on Host; a negative TypeI makes an item without channel (the
    // file loader makes the channel from the section).
    TContainerInterface(int TypeI, const QString &Host);
    // A channel still being made is given up: it is let go once it is there, and whoever
    // waits for it learns that it will not come.
    ~TContainerInterface() override;

    std::shared_ptr<IDCOMCustomModbus> Channel() const { return FChannel; }

    // The channel's InterfaceName while there is a channel on this machine, else the item's
    // copy (a channel on another host is given the name in the background).
    QString Name() const override;
    void SetName(const QString &Value) override;
    // The channel's TypeInterface; raises without channel.
    int TypeI() const;
    // Another type makes a channel of it on the same host with the same name, the other
    // settings the server's defaults. The old channel goes only once the new one is there.
    void SetTypeI(int Value);

    // The editor's change of type: SetTypeI, but for a channel on another host, or one that
    // is to be made on another host (its host changed to one), the new channel is made by the
    // channel keeper on the account given and handed over as a channel read from a file is
    // (Ready runs then); meanwhile the interface waits for it (ChannelPending). A type the
    // server refuses there leaves the interface the channel it had; the old one goes once the
    // new one is there, released off the main thread.
    void ChangeTypeI(int Value, const QString &Account,
                     std::function<void(TContainerInterface &)> Ready);

    // Releases the channel and makes one of TypeI on Host, on this machine when Host cannot
    // give one.
    void CreateChannel(int TypeI, const QString &Host);
    // The host the interface was given: the channel's (as known for one on another host), or
    // the one it could not be made on while it stands in on this machine. That host is what
    // the section stores.
    QString HostName() const;

    // One of the channel's options: a row of the device list under its interface.
    struct TOption {
        QString Text;
        int Powers = 0;
        int Level = 0;
        int Tag = 0;
        int Mode = 0;
    };
    // For a channel on another host, what was read of it where it was made; for one on this
    // machine, asked of it now. None without channel.
    std::vector<TOption> ChannelOptions() const;
    // The channel's IsOpen: for one on another host as last read in the background (every
    // second for a modem's), for one here asked now. False without channel.
    bool ChannelIsOpen() const;
    // A property as the editor shows it: GetProperty and GetPropertyDescription of the
    // channel, for one on another host as known (read where it was made, with what the
    // editor set since). Raises without channel.
    void GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style) const;
    QString PropertyDescription(int Index) const;
    // The channel lives on another host (not merely stands in for one here).
    bool ChannelOnOtherHost() const { return FRemote; }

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
        // Every key with its value in the file's order, the first of a name.
        std::vector<std::pair<QString, QString>> Entries;
    };
    static TSection ReadSection(const TCustomIniFile &Ini, const QString &Section);
    // LoadFromIni of a section read before; on any thread, while no other uses the item.
    // Returns the TCP/IP address it gave the channel (empty for other types).
    QString LoadFromSection(const TSection &Section);
    // The keys and values SaveToIni writes, in order, all of them read from the channel in one
    // round trip; on any thread, while no other changes the item. What is read is known from
    // then on (SavedSectionValues).
    std::vector<std::pair<QString, QString>> SectionValues() const;
    // What a configuration's save writes, needing no other host: the section while the channel
    // is being made; what is known of a channel on another host (read where it was made, kept
    // with what the editor set since); SectionValues of one here, or what was last known of it
    // when it cannot be read now (the log says so), or at least its host, type and name. Never
    // raises for a channel that does not answer.
    std::vector<std::pair<QString, QString>> SavedSectionValues() const;
    void WriteSection(TCustomIniFile &Ini, const QString &Section,
                      const std::vector<std::pair<QString, QString>> &Values) const;

    // A configuration makes the channels of interfaces on other hosts on threads of their own:
    // reaching a host may take its transport's whole time-out, and nobody may wait for that
    // but the device that needs the channel. Meanwhile the interface holds no channel; its
    // name, type and host are those of the section it is made from, a save writes that
    // section's values, and whatever needs the channel itself is refused with a reason.
    static bool IsOnOtherHost(const QString &Host);
    // Notes Section for a channel made later by StartPendingChannel; the item holds no channel
    // from now on.
    void SetPendingSection(const TSection &Section);
    bool ChannelPending() const { return bool(FPending); }
    // Raises, naming the interface and its host, while the channel is being made.
    void CheckNotPending() const;
    // Has the channel keeper make the noted section's channel, on the account given (on its
    // host or, failing that, on this machine), and give it to the item on the main thread in
    // the call server's turn; Ready runs there then, also when no channel could be had
    // (ChannelError says why), but not when the program ends first.
    void StartPendingChannel(const QString &Account,
                             std::function<void(TContainerInterface &)> Ready);
    // Then runs on the main thread once no channel is pending any more: with the channel, or
    // with null and the reason. At once when none is pending.
    using TChannelWaiter = std::function<void(const std::shared_ptr<IDCOMCustomModbus> &Channel,
                                              const QString &Error)>;
    void WhenChannelReady(TChannelWaiter Then);
    // Why the last channel made in the background could not be had; empty otherwise.
    QString ChannelError() const { return FChannelError; }
    // The host the channel could not be made on, while it stands in on this machine; empty
    // otherwise.
    QString UnreachableHost() const { return FUnreachableHost; }
    // What the device list shows of the interface's channel: being made, standing in on this
    // machine, not had when it was made in the background; empty otherwise.
    QString ChannelState() const;

    // Rows by property index (the row code's absolute value).
    void FillEditor(int Row, TEditorCombo &Combo) const override;
    void ApplyEditor(int Row, const TEditorCombo &Combo) override;

    // The position of a legacy "Type" text in "RS232/RS485,MODEM,TCP/IP" (ignoring case);
    // 0 for any other.
    static int LegacyTypeIndex(const QString &Text);

private:
    struct TPending;
    // A setting as the section stores it, by property index (0 for "TypeI").
    struct TKnownValue {
        int Index = 0;
        QString Key;
        QString Value;
    };
    // A property as the editor shows it.
    struct TKnownProperty {
        QString ListItems;
        int ItemIndex = 0;
        int Style = 0;
        QString Description;
    };
    struct TKnown {
        QString Server;
        std::vector<TOption> Options;
        std::vector<TKnownValue> Values;
        QHash<int, TKnownProperty> Properties;
    };
    // Sets a property: on a channel on another host in the background, what is known of it
    // following at once.
    void SetChannelProperty(int Index, const QString &Text, int ItemIndex);
    // Every setting a section stores, in its order, and the options; on any thread.
    static TKnown ReadKnown(IDCOMCustomModbus &Channel, int TypeI, const QString &Unreachable);
    static std::vector<TOption> ReadOptions(IDCOMCustomModbus &Channel);
    static std::vector<TKnownValue> ReadValues(IDCOMCustomModbus &Channel, int TypeI,
                                               const QString &Unreachable);
    // Properties of a channel asked for in one call.
    struct TPropertyBatch {
        QList<int> Indexes;
        QStringList Names;
        QStringList Lists;
        QList<int> Items;
        QList<int> Styles;
    };
    static TPropertyBatch GetPropertyBatch(IDCOMCustomModbus &Channel, QList<int> Indexes);
    // A section's values from a batch (the interface's number, which no section stores, left out).
    static std::vector<TKnownValue> ValuesOf(const TPropertyBatch &Batch, int TypeI,
                                             const QString &Unreachable);
    // The known values as a section's keys and values; the name the item's own for a channel
    // on another host.
    std::vector<std::pair<QString, QString>> KnownSection() const;
    // Notes whether the channel lives on another host, and then reads what is known of it.
    void NoteChannel();
    // The properties read of a channel for what is known of it: the editor's rows and the
    // section's values.
    static QList<int> KnownIndexes(int TypeI);
    // What a read of the channel's properties in the background says, unless the user changed
    // something since it was asked for (FEdits): the values set from outside are known then.
    void NoteReadBack(const TPropertyBatch &Batch);
    // Lets the channel go: one on another host after the works queued for it, off the main
    // thread.
    void ReleaseChannel();
    // A channel on another host made in the background is watched from its hand-over on:
    // once its host's connection has dropped, it is made again in the background as its
    // section was first, with what is known of it since.
    void WatchChannel();
    void ChannelLost();
    // Gives up the channel being made; those who wait for it learn why.
    void AbandonPending();
    // Gives Channel the section's settings: the name and those of TypeI; returns the TCP/IP
    // address it gave (empty for other types).
    static QString ApplySection(IDCOMCustomModbus &Channel, int TypeI, const TSection &Section);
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
    QString FChannelError;
    std::shared_ptr<TPending> FPending;
    bool FRemote = false;
    // Lives while the channel is watched.
    std::shared_ptr<int> FWatch;
    // A channel that stands in here has its host tried again once this has expired, each
    // attempt that fails doubling the spacing.
    QDeadlineTimer FNextTry;
    int FTrySpacing = 0;
    bool FTrying = false;
    bool FKnownOpen = false;
    bool FReadingOpen = false;
    // A channel on another host reads its settings back after each answer of its host's
    // keep-alive (HostAnswerCount), one read at a time; a read asked for before the user's
    // latest change (counted by FEdits) is not taken.
    int FReadAnswers = 0;
    bool FReadingBack = false;
    int FEdits = 0;
    // What the channel was last made in the background for.
    QString FAccount;
    std::function<void(TContainerInterface &)> FReady;
    QString FKnownServer;
    std::vector<TOption> FKnownOptions;
    QHash<int, TKnownProperty> FKnownProperties;
    // Written by SectionValues, which a save runs on threads of its own, one per item.
    mutable std::vector<TKnownValue> FKnownValues;
};
