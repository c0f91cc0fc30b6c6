/*
 * Exercises messages sent and posted to window handles while the receivers live on the test thread
 * or on a worker. AllocateHWnd ties a handler to a QObject and the handler runs on that object's
 * thread, so a receiver on the test thread gets queued calls only while that thread handles
 * events. The tests therefore send from plain std::threads while this thread waits with its loop
 * running, or give the receiver a ReceiverThread with a loop of its own. What a handler saw comes
 * back through a semaphore, an atomic or a joined thread.
 */
#include "messages/WindowMessages.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A receiver living on a thread of its own with a running event loop, as a window of a
// worker would. The thread's end destroys it.
class ReceiverThread {
public:
    explicit ReceiverThread(QObject *receiver = new QObject) : receiver(receiver)
    {
        receiver->moveToThread(&thread);
        // Qt still carries out deferred deletions after the loop has stopped and finished is
        // emitted, so the receiver dies on its own thread.
        QObject::connect(&thread, &QThread::finished, receiver, &QObject::deleteLater);
        thread.start();
    }
    ~ReceiverThread()
    {
        // quit only asks the loop to end; wait holds until the thread is over, and a QThread must
        // not be destroyed while it runs.
        thread.quit();
        thread.wait();
    }

    QThread thread;
    QObject *receiver;
};

// Destroys the object it watches as soon as a queued call reaches it, before the call runs:
// a window closed while another thread waits for its answer.
class DestroyOnQueuedCall : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Other events must pass, such as the one moveToThread sends to the object it is about to
        // move.
        if (event->type() != QEvent::MetaCall)
            return false;
        delete watched;
        // True ends the delivery here; Qt must not go on to the object just deleted.
        return true;
    }
};

// SendMessage from a thread of its own while this thread keeps its event loop running.
// Empty when the call has not returned within a minute (the thread is then left behind).
std::optional<LRESULT> SendFromOtherThread(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    struct Outcome {
        std::atomic<bool> done = false;
        LRESULT result = 0;
    };
    // Shared with the sender, because a detached sender may still write to it after this function
    // has returned.
    auto outcome = std::make_shared<Outcome>();
    std::thread sender([=] {
        outcome->result = SendMessage(window, msg, wParam, lParam);
        outcome->done = true;
    });
    // Waiting this way handles events, which a receiver on this thread needs in order to answer.
    // Joining at once would leave both threads waiting for each other.
    if (!QTest::qWaitFor([&] { return outcome->done.load(); }, 60000)) {
        // Destroying a std::thread that is neither joined nor detached ends the program.
        sender.detach();
        return std::nullopt;
    }
    sender.join();
    return outcome->result;
}

// Two values that name no window from the start, and two ways for a valid handle to lose its
// window.
enum class Gone { Zero, MinusOne, Deallocated, ReceiverDestroyed };

} // namespace

// Lets Gone travel through the test data columns; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Gone)

class TestWindowMessages : public QObject {
    Q_OBJECT

private slots:
    void postsFromWorkersArriveInOrder();
    void sendReturnsHandlerResult_data();
    void sendReturnsHandlerResult();
    void goneHandleNamesNothing_data();
    void goneHandleNamesNothing();
    void senderWaitingForDestroyedReceiverReturns();
    void broadcastReachesTopLevelOnly();
};

void TestWindowMessages::postsFromWorkersArriveInOrder()
{
    constexpr int posters = 4;
    constexpr int perPoster = 500;
    ReceiverThread worker;
    QSemaphore arrived;
    // Touched only on the receiver's thread; the semaphore publishes them to this one.
    std::vector<LPARAM> next(posters, 0);
    int outOfOrder = 0;
    int wrongThread = 0;
    const HWND window = AllocateHWnd(worker.receiver, [&](TMessage &message) {
        if (QThread::currentThread() != &worker.thread)
            ++wrongThread;
        // One expected number for each poster, since only the order within a thread is fixed. If 2
        // overtakes 1, both count as wrong: 2 against an expected 1, then 1 against an expected 2.
        if (message.Msg != WM_USER + 45 || message.LParam != next[message.WParam]++)
            ++outOfOrder;
        arrived.release();
    });

    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([window, poster] {
            for (int i = 0; i < perPoster; ++i)
                PostMessage(window, WM_USER + 45, WPARAM(poster), LPARAM(i));
        });
    }
    for (auto &thread : threads)
        thread.join();

    // The joins only prove that all was posted; the 2000 permits prove that it was handled.
    QVERIFY(arrived.tryAcquire(posters * perPoster, 60000));
    QCOMPARE(wrongThread, 0);
    QCOMPARE(outOfOrder, 0);
    for (LPARAM count : next)
        QCOMPARE(count, LPARAM(perPoster));
}

void TestWindowMessages::sendReturnsHandlerResult_data()
{
    QTest::addColumn<bool>("receiverOnWorker");
    QTest::addColumn<bool>("senderOnWorker");
    QTest::newRow("worker thread sends to a main-thread window") << false << true;
    QTest::newRow("main thread sends to a worker's window") << true << false;
    QTest::newRow("same thread: handler runs at once") << false << false;
}

void TestWindowMessages::sendReturnsHandlerResult()
{
    QFETCH(bool, receiverOnWorker);
    QFETCH(bool, senderOnWorker);

    std::unique_ptr<ReceiverThread> worker;
    QObject local;
    QObject *receiver = &local;
    if (receiverOnWorker) {
        worker = std::make_unique<ReceiverThread>();
        receiver = worker->receiver;
    }
    std::atomic<QThread *> ranOn = nullptr;
    const HWND window = AllocateHWnd(receiver, [&](TMessage &message) {
        ranOn = QThread::currentThread();
        // Both parameters show in the result: 7 * 1000 + 131124 = 138124, the second being too
        // large for 16 bits.
        message.Result = LRESULT(message.WParam) * 1000 + message.LParam;
    });

    // A receiver on this thread needs its event loop running for the call to arrive.
    const std::optional<LRESULT> result =
        senderOnWorker ? SendFromOtherThread(window, WM_USER + 52, 7, 0x020034)
                       : SendMessage(window, WM_USER + 52, 7, 0x020034);

    // A send that timed out gives an empty optional, which equals no number.
    QCOMPARE(result, std::optional<LRESULT>(7000 + 0x020034));
    QCOMPARE(ranOn.load(), receiver->thread());
    DeallocateHWnd(window);
}

void TestWindowMessages::goneHandleNamesNothing_data()
{
    QTest::addColumn<Gone>("how");
    QTest::newRow("0") << Gone::Zero;
    QTest::newRow("-1") << Gone::MinusOne;
    QTest::newRow("deallocated") << Gone::Deallocated;
    QTest::newRow("receiver destroyed") << Gone::ReceiverDestroyed;
}

void TestWindowMessages::goneHandleNamesNothing()
{
    QFETCH(Gone, how);
    int handled = 0;
    const auto count = [&handled](TMessage &message) {
        ++handled;
        message.Result = 1;
    };

    auto receiver = std::make_unique<QObject>();
    // For the last two rows this is only a start value, replaced once the window is allocated.
    HWND window = how == Gone::Zero ? 0 : INVALID_HWND;
    if (how == Gone::Deallocated || how == Gone::ReceiverDestroyed) {
        window = AllocateHWnd(receiver.get(), count);
        QVERIFY(IsWindow(window));
        // Queued while the window still existed: must not arrive after it went.
        QVERIFY(PostMessage(window, WM_USER + 46, 0, 0));
        if (how == Gone::Deallocated)
            DeallocateHWnd(window);
        else
            receiver.reset();
    }
    // A window registered after the old one went must not receive what was meant for it.
    QObject later;
    // Shares the counting handler, so a message that strays to the new window is counted as well.
    const HWND laterWindow = AllocateHWnd(&later, count);
    QVERIFY(laterWindow != window);

    QVERIFY(!IsWindow(window));
    QVERIFY(!PostMessage(window, WM_USER + 47, 0, 0));
    QCOMPARE(SendMessage(window, WM_USER + 47, 0, 0), LRESULT(0));
    // Delivers whatever is still queued on this thread, so the first post would show here if it
    // had outlived its window.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(handled, 0);
    DeallocateHWnd(laterWindow);
}

void TestWindowMessages::senderWaitingForDestroyedReceiverReturns()
{
    auto *receiver = new QObject;
    auto *destroyer = new DestroyOnQueuedCall;
    receiver->installEventFilter(destroyer);
    std::atomic<int> handled = 0;
    const HWND window = AllocateHWnd(receiver, [&](TMessage &message) {
        ++handled;
        message.Result = 5;
    });
    ReceiverThread worker(receiver);
    // Qt calls an event filter only when it lives on the same thread as the object it watches, so
    // it follows the receiver.
    destroyer->moveToThread(&worker.thread);
    QObject::connect(&worker.thread, &QThread::finished, destroyer, &QObject::deleteLater);

    // The handler would have answered 5. Zero means that the send returned without it, and an
    // empty optional that it never returned.
    QCOMPARE(SendFromOtherThread(window, WM_USER + 52, 1, 2), std::optional<LRESULT>(0));
    QCOMPARE(handled.load(), 0);
    QVERIFY(!IsWindow(window));
}

void TestWindowMessages::broadcastReachesTopLevelOnly()
{
    QObject first, second, child;
    int firstCount = 0, secondCount = 0, childCount = 0;
    // Counts this one message, so others that reach a window do not disturb the totals.
    const auto counter = [](int &count) {
        return [&count](TMessage &message) { count += message.Msg == WM_USER + 48; };
    };
    const HWND firstWindow = AllocateHWnd(&first, counter(firstCount), true);
    const HWND secondWindow = AllocateHWnd(&second, counter(secondCount), true);
    const HWND childWindow = AllocateHWnd(&child, counter(childCount), false);
    ReceiverThread worker;
    QSemaphore workerGot;
    const HWND workerWindow = AllocateHWnd(
        worker.receiver,
        [&](TMessage &message) {
            if (message.Msg == WM_USER + 48 && QThread::currentThread() == &worker.thread)
                workerGot.release();
        },
        true);

    BroadcastToTopLevel(WM_USER + 48, 0, 0);
    // Brings this thread's windows their queued calls; the worker's loop delivers its own, hence
    // the semaphore.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(firstCount, 1);
    QCOMPARE(secondCount, 1);
    QCOMPARE(childCount, 0);
    QVERIFY(workerGot.tryAcquire(1, 60000));

    for (HWND window : {firstWindow, secondWindow, childWindow, workerWindow})
        DeallocateHWnd(window);
}

QTEST_GUILESS_MAIN(TestWindowMessages)
#include "tst_WindowMessages.moc"
