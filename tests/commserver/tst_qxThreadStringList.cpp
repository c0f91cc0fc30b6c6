/*
 * Checks that lines added to one shared list from many threads come out whole, none lost or
 * doubled, and in each thread's own order. Producers call Add while a consumer takes batches
 * between LockList and UnlockList; copying and clearing under one lock keeps a line added in
 * between from being lost. A second test stays on one thread and adds a line while it holds the
 * list.
 */
#include "qxThreadStringList.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class tst_qxThreadStringList : public QObject {
    Q_OBJECT

private slots:
    void linesFromManyThreadsArriveWhole();
    void drainedBatchLeavesListEmpty();
};

void tst_qxThreadStringList::linesFromManyThreadsArriveWhole()
{
    TThreadStringList list;
    constexpr int Threads = 8, Lines = 2000;
    std::vector<std::thread> producers;
    QStringList drained;
    std::atomic<bool> stop{false};
    // A consumer drains batches while the producers add, as the main window does.
    std::thread consumer([&] {
        while (!stop) {
            QStringList *lines = list.LockList();
            drained += *lines;
            lines->clear();
            list.UnlockList();
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < Threads; ++t)
        producers.emplace_back([&list, t] {
            for (int i = 0; i < Lines; ++i)
                list.Add(QStringLiteral("thread %1 line %2 end").arg(t).arg(i));
        });
    for (std::thread &p : producers)
        p.join();
    // Set only after the producers are joined. The consumer is joined next, so drained has one
    // user at a time and the last batch is picked up below.
    stop = true;
    consumer.join();
    drained += *list.LockList();
    list.UnlockList();

    QCOMPARE(drained.size(), Threads * Lines);
    // Each thread's lines arrive whole and in the order that thread added them.
    std::vector<int> next(Threads, 0);
    for (const QString &line : drained) {
        const QStringList parts = line.split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts[4], QStringLiteral("end"));
        const int t = parts[1].toInt();
        // For thread 3, next[3] runs 0, 1, 2 and so on, so a swapped line fails here.
        QCOMPARE(parts[3].toInt(), next[t]++);
    }
}

void tst_qxThreadStringList::drainedBatchLeavesListEmpty()
{
    TThreadStringList list;
    list.Add(QStringLiteral("a"));
    list.Add(QStringLiteral("a"));
    QStringList *lines = list.LockList();
    // Equal lines are both kept.
    QCOMPARE(*lines, QStringList({QStringLiteral("a"), QStringLiteral("a")}));
    lines->clear();
    // The holder may add while it holds the list.
    list.Add(QStringLiteral("b"));
    list.UnlockList();
    lines = list.LockList();
    QCOMPARE(*lines, QStringList({QStringLiteral("b")}));
    list.UnlockList();
}

QTEST_GUILESS_MAIN(tst_qxThreadStringList)
#include "tst_qxThreadStringList.moc"
