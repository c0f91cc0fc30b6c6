#pragma once
// The program above a configuration in the tests: it makes the real device list, and keeps a
// journal of the shutdown that the list's close runs and of each run of the editor, which the
// test may script.

#include "ContainerNet.h"
#include "SiteListFrm.h"

#include <QStringList>

#include <functional>
#include <memory>

class TSiteListHost : public TContainerNetHost {
public:
    // Into: a journal of the test's that the host writes to instead of its own.
    explicit TSiteListHost(QStringList *Into = nullptr) : m_journal(Into ? Into : &Journal) {}
    TSiteListHost(const TSiteListHost &) = delete;
    TSiteListHost &operator=(const TSiteListHost &) = delete;

    std::unique_ptr<TSiteListWindow> CreateSiteList() override
    {
        return CreateSiteListForm([this] { m_journal->append(QStringLiteral("Shutdown")); });
    }
    void RunEditor(TContainerNet &Net) override
    {
        m_journal->append(QStringLiteral("RunEditor"));
        if (OnEditor)
            OnEditor(Net);
    }

    QStringList Journal;
    std::function<void(TContainerNet &)> OnEditor;

private:
    QStringList *m_journal;
};
