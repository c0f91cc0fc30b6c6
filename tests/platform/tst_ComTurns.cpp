#include "com/ComTurns.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <map>
#include <memory>

// Each row posts its works in the order given, all before the main loop runs, then lets the loop
// serve them. A work is "<client><n>[:<behaviour>]": client S is the server's own work (a
// hand-over), any other letter a client. Behaviours: spin (an
// event loop without a user wait), wait (a loop that waits for the user), wait+nocalls (a no-calls
// section inside one, "|" where it ends), defer (the work hands its reply on), reply=<client> (the
// work sends that client's reply), then=<name> (the work posts a work of the server's own of that
// name). The log has "<" where a work starts and ">" where it ends.
class tst_ComTurns : public QObject {
    Q_OBJECT

private:
    static void Spin()
    {
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
    }

private slots:
    void Order_data()
    {
        QTest::addColumn<QString>("Posts");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("clients take turns") << "A1 A2 A3 B1 B2"
                                            << "A1< A1> B1< B1> A2< A2> B2< B2> A3< A3>";
        QTest::newRow("hand-overs take turns as a client, all those queued by then in one")
            << "A1 A2 S1 S2 B1"
            << "A1< A1> S1< S1> S2< S2> B1< B1> A2< A2>";
        QTest::newRow("many works of the server wait one turn, not one each")
            << "A1 A2 A3 S1 S2 S3 S4 B1 B2"
            << "A1< A1> S1< S1> S2< S2> S3< S3> S4< S4> B1< B1> A2< A2> B2< B2> A3< A3>";
        QTest::newRow("what the server queues in its turn waits for its next one")
            << "S1:then=S8 S2:then=S9 A1 B1"
            << "S1< S1> S2< S2> A1< A1> B1< B1> S8< S8> S9< S9>";
        QTest::newRow("a loop that is no user wait starts nothing") << "A1:spin B1 S1"
                                                                    << "A1< A1> B1< B1> S1< S1>";
        QTest::newRow("a user wait lets the others in, never the same client")
            << "A1:wait A2 B1 S1"
            << "A1< B1< B1> S1< S1> A1> A2< A2>";
        QTest::newRow("user waits nest") << "A1:wait B1:wait C1"
                                         << "A1< B1< C1< C1> B1> A1>";
        QTest::newRow("no calls inside a user wait until the section ends")
            << "A1:wait+nocalls B1"
            << "A1< A1| B1< B1> A1>";
        QTest::newRow("a handed-on reply holds the client's turn")
            << "A1:defer A2 B1 B2 S1:reply=A"
            << "A1< A1> B1< B1> S1< S1> B2< B2> A2< A2>";
        QTest::newRow("without a handed-on reply the client queues at its work's end")
            << "A1 A2 B1 B2 S1"
            << "A1< A1> B1< B1> S1< S1> A2< A2> B2< B2>";
    }

    void Order()
    {
        QFETCH(QString, Posts);
        QFETCH(QString, Expected);
        TComTurns turns;
        QStringList log;
        std::map<QChar, TComTurns::TClient> clients;
        for (const QString &post : Posts.split(QLatin1Char(' '))) {
            const QString name = post.section(QLatin1Char(':'), 0, 0);
            const QString behaviour = post.section(QLatin1Char(':'), 1);
            const QChar letter = name.at(0);
            if (letter != QLatin1Char('S') && !clients[letter])
                clients[letter] = std::make_shared<int>(0);
            const TComTurns::TClient client =
                letter == QLatin1Char('S') ? nullptr : clients[letter];
            auto work = [&turns, &log, &clients, name, behaviour, client] {
                log.append(name + QLatin1Char('<'));
                if (behaviour == QLatin1String("spin")) {
                    Spin();
                } else if (behaviour == QLatin1String("wait")) {
                    const TComTurns::TUserWait wait(turns);
                    Spin();
                } else if (behaviour == QLatin1String("wait+nocalls")) {
                    const TComTurns::TUserWait wait(turns);
                    {
                        const TComTurns::TNoCalls noCalls(turns);
                        Spin();
                    }
                    log.append(name + QLatin1Char('|'));
                    Spin();
                } else if (behaviour == QLatin1String("defer")) {
                    turns.AwaitReply(client.get());
                } else if (behaviour.startsWith(QLatin1String("reply="))) {
                    turns.ReplySent(clients.at(behaviour.back()).get());
                } else if (behaviour.startsWith(QLatin1String("then="))) {
                    turns.PostInTurn(nullptr, [&log, then = behaviour.mid(5)] {
                        log.append(then + QLatin1Char('<'));
                        log.append(then + QLatin1Char('>'));
                    });
                }
                log.append(name + QLatin1Char('>'));
            };
            turns.PostInTurn(client, work);
        }
        QCOMPARE(turns.Pending(), int(Posts.count(QLatin1Char(' ')) + 1));
        for (int i = 0; i < 20 && turns.Pending() > 0; ++i)
            Spin();
        QCOMPARE(log.join(QLatin1Char(' ')), Expected);
        QCOMPARE(turns.Pending(), 0);
    }

    // Outside every work too, a no-calls section (the wait form painting) starts nothing; its
    // end lets the work that came meanwhile start.
    void NoCallsOutsideEveryWork()
    {
        TComTurns turns;
        QStringList log;
        {
            const TComTurns::TNoCalls noCalls(turns);
            turns.PostInTurn(std::make_shared<int>(0),
                             [&log] { log.append(QStringLiteral("A1")); });
            turns.PostInTurn(nullptr, [&log] { log.append(QStringLiteral("S1")); });
            Spin();
            QCOMPARE(log, QStringList());
        }
        Spin();
        QCOMPARE(log, QStringList({QStringLiteral("A1"), QStringLiteral("S1")}));
    }

    // A user wait opened outside every work, and a no-calls section held off the main thread,
    // change nothing.
    void ScopesOffTheirPlace()
    {
        TComTurns turns;
        QStringList log;
        {
            const TComTurns::TUserWait wait(turns);
            turns.PostInTurn(nullptr, [&log] { log.append(QStringLiteral("S1")); });
            Spin();
        }
        QSemaphore opened;
        QSemaphore done;
        bool elsewhere = false;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            const TComTurns::TNoCalls noCalls(turns);
            elsewhere = !TComTurns::IsMainThread();
            opened.release();
            done.acquire();
        }));
        thread->start();
        opened.acquire();
        turns.PostInTurn(nullptr, [&log] { log.append(QStringLiteral("S2")); });
        Spin();
        done.release();
        thread->wait();
        QVERIFY(elsewhere);
        QVERIFY(TComTurns::IsMainThread());
        QCOMPARE(log, QStringList({QStringLiteral("S1"), QStringLiteral("S2")}));
    }

    // Work posted from other threads keeps each client's order.
    void PostedFromAnotherThread()
    {
        TComTurns turns;
        QStringList log;
        const TComTurns::TClient a = std::make_shared<int>(0);
        std::unique_ptr<QThread> thread(QThread::create([&] {
            for (int i = 1; i <= 3; ++i)
                turns.PostInTurn(a, [&log, i] {
                    QVERIFY(TComTurns::IsMainThread());
                    log.append(QStringLiteral("A%1").arg(i));
                });
        }));
        thread->start();
        thread->wait();
        for (int i = 0; i < 20 && turns.Pending() > 0; ++i)
            Spin();
        QCOMPARE(log.join(QLatin1Char(' ')), QStringLiteral("A1 A2 A3"));
    }
};

QTEST_GUILESS_MAIN(tst_ComTurns)
#include "tst_ComTurns.moc"
