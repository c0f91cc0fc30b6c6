// The channel keeper's own threads: the works of each channel in their order, a channel's works
// not held up by another's, and the side-by-side runs of a configuration's channels.
#include "ChannelKeeper.h"

#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A gate that works wait at until it is opened (or a bound passes, so that a fault fails the
// test instead of hanging it).
class TGate {
public:
    void Open()
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FOpen; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

} // namespace

class tst_ChannelKeeper : public QObject {
    Q_OBJECT

private slots:
    // Two channels, each given many works: the first work of one waits for a work of the
    // other, which therefore runs meanwhile; each channel's works run in the order given.
    void worksOfAChannelInOrder()
    {
        constexpr int Works = 200;
        const auto first = std::make_shared<int>(1);
        const auto second = std::make_shared<int>(2);
        std::mutex lock;
        std::vector<int> ranFirst;
        std::vector<int> ranSecond;
        TGate gate;
        std::atomic<bool> waited{false};
        std::atomic<int> ended{0};
        for (int i = 0; i < Works; ++i) {
            QVERIFY(ChannelKeeper::RunInOrder(first, [&, i] {
                if (i == 0)
                    waited = gate.Wait();
                const std::lock_guard<std::mutex> guard(lock);
                ranFirst.push_back(i);
                ++ended;
            }));
            QVERIFY(ChannelKeeper::RunInOrder(second, [&, i] {
                if (i == Works - 1)
                    gate.Open();
                const std::lock_guard<std::mutex> guard(lock);
                ranSecond.push_back(i);
                ++ended;
            }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 2 * Works, 60000);
        QVERIFY(waited);
        std::vector<int> expected(Works);
        for (int i = 0; i < Works; ++i)
            expected[std::size_t(i)] = i;
        QCOMPARE(ranFirst, expected);
        QCOMPARE(ranSecond, expected);
        // The works let go of what they held.
        QTRY_COMPARE_WITH_TIMEOUT(first.use_count(), 1L, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(second.use_count(), 1L, 60000);
    }

    // Every index waits for all the others to begin: only works side by side end at all.
    void runTogetherSideBySide()
    {
        constexpr int Count = 6;
        std::mutex lock;
        std::condition_variable changed;
        int begun = 0;
        std::atomic<int> met{0};
        ChannelKeeper::RunTogether(Count, [&](int) {
            std::unique_lock<std::mutex> guard(lock);
            ++begun;
            changed.notify_all();
            if (changed.wait_for(guard, std::chrono::seconds(30), [&] { return begun == Count; }))
                ++met;
        });
        QCOMPARE(met.load(), Count);
    }

    void runTogetherFailure_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<int>("raised");
        QTest::addColumn<int>("atMostBegun");
        QTest::newRow("one thread") << 1 << QList<int>{5, 2} << 2 << 3;
        QTest::newRow("one thread, last fails") << 1 << QList<int>{7} << 7 << 8;
        QTest::newRow("threads") << 32 << QList<int>{5, 2} << 2 << 8;
    }
    // The lowest failing index is raised, no index is begun after a failure, and the call
    // returns only once every index begun has ended.
    void runTogetherFailure()
    {
        QFETCH(int, threads);
        QFETCH(QList<int>, failing);
        QFETCH(int, raised);
        QFETCH(int, atMostBegun);
        ChannelKeeper::SetThreads(threads);
        const auto restore = qScopeGuard([] { ChannelKeeper::SetThreads(32); });
        std::atomic<int> begun{0};
        std::atomic<int> running{0};
        QString caught;
        try {
            ChannelKeeper::RunTogether(8, [&](int Index) {
                ++begun;
                ++running;
                const auto ended = qScopeGuard([&] { --running; });
                if (failing.contains(Index))
                    throw std::runtime_error(std::to_string(Index));
            });
        } catch (const std::runtime_error &e) {
            caught = QString::fromUtf8(e.what());
        }
        QCOMPARE(running.load(), 0);
        QVERIFY(begun <= atMostBegun);
        QCOMPARE(caught, QString::number(raised));
    }
};

QTEST_GUILESS_MAIN(tst_ChannelKeeper)
#include "tst_ChannelKeeper.moc"
