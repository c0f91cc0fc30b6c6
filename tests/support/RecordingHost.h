#pragma once
// The program above a configuration, standing in for the device list and the editor: each
// call that the configuration makes of them goes into a journal, as "Attach busy=0" or
// "FillTree <device>", marked " (off the main thread)" where it came from another thread, so
// that a test sees what the configuration told its windows and in which order.

#include "ContainerDevice.h"
#include "ContainerNet.h"

#include <QCoreApplication>
#include <QRect>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

class TRecordingHost;

class TRecordingList : public TSiteListWindow {
public:
    explicit TRecordingList(TRecordingHost &Host) : m_host(Host) {}
    ~TRecordingList() override;

    void Attach(TContainerNet &Net) override;
    void FillTree(TContainerDevice *Device) override;
    void ShowList() override;
    void ReopenDeviceWindows() override;
    QRect FrameBounds() const override;
    bool CloseList() override;
    void OfflineChanged(TContainerDevice &Device) override;
    void StorePendingOfflineFlags() override;

    // Runs inside each FillTree, after it has been noted.
    std::function<void()> OnFillTree;

private:
    TRecordingHost &m_host;
};

class TRecordingHost : public TContainerNetHost {
public:
    // Into: a journal of the test's (a device library's, so that the order across both shows)
    // that the host writes to instead of its own.
    explicit TRecordingHost(QStringList *Into = nullptr) : m_journal(Into ? Into : &Journal) {}
    TRecordingHost(const TRecordingHost &) = delete;
    TRecordingHost &operator=(const TRecordingHost &) = delete;

    std::unique_ptr<TSiteListWindow> CreateSiteList() override
    {
        Note(QStringLiteral("CreateSiteList"));
        auto list = std::make_unique<TRecordingList>(*this);
        LastList = list.get();
        return list;
    }
    void RunEditor(TContainerNet &Net) override
    {
        Note(QStringLiteral("RunEditor busy=%1").arg(Net.Busy()));
        if (OnEditor)
            OnEditor(Net);
    }

    // Notes Call unless Kept names others only (by the call's first word).
    void Note(const QString &Call)
    {
        if (!Kept.isEmpty() && !Kept.contains(Call.section(QLatin1Char(' '), 0, 0)))
            return;
        const bool onMainThread =
            QThread::currentThread() == QCoreApplication::instance()->thread();
        m_journal->append(onMainThread ? Call : Call + QStringLiteral(" (off the main thread)"));
    }
    QString Label(const TContainerDevice *Device) const
    {
        if (!Device)
            return QStringLiteral("null");
        return DeviceLabel ? DeviceLabel(*Device) : Device->Name();
    }

    QStringList Journal;
    // The device list's frame.
    QRect Bounds{100, 100, 300, 400};
    TRecordingList *LastList = nullptr;
    std::function<void(TContainerNet &)> OnEditor;
    // How a device shows in the journal: by its name unless set.
    std::function<QString(const TContainerDevice &)> DeviceLabel;
    // The calls that go into the journal, by their first word ("List" for the list's end);
    // every call when empty.
    QStringList Kept;

private:
    QStringList *m_journal;
};

inline TRecordingList::~TRecordingList()
{
    m_host.Note(QStringLiteral("List freed"));
}
inline void TRecordingList::Attach(TContainerNet &Net)
{
    m_host.Note(QStringLiteral("Attach busy=%1").arg(Net.Busy()));
}
inline void TRecordingList::FillTree(TContainerDevice *Device)
{
    m_host.Note(QStringLiteral("FillTree ") + m_host.Label(Device));
    if (OnFillTree)
        OnFillTree();
}
inline void TRecordingList::ShowList()
{
    m_host.Note(QStringLiteral("ShowList"));
}
inline void TRecordingList::ReopenDeviceWindows()
{
    m_host.Note(QStringLiteral("ReopenDeviceWindows"));
}
inline QRect TRecordingList::FrameBounds() const
{
    return m_host.Bounds;
}
inline bool TRecordingList::CloseList()
{
    m_host.Note(QStringLiteral("CloseList"));
    return false;
}
inline void TRecordingList::OfflineChanged(TContainerDevice &Device)
{
    m_host.Note(QStringLiteral("OfflineChanged ") + m_host.Label(&Device));
}
inline void TRecordingList::StorePendingOfflineFlags()
{
    m_host.Note(QStringLiteral("StorePendingOfflineFlags"));
}
