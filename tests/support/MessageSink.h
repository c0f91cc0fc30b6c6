#pragma once
// A window of the test's own that keeps every message posted to it, received on the thread
// that owns it.

#include "messages/WindowMessages.h"

#include <QList>
#include <QObject>

#include <algorithm>
#include <functional>

class TMessageSink : public QObject {
public:
    explicit TMessageSink(bool TopLevel = false)
    {
        Handle = AllocateHWnd(
            this,
            [this](TMessage &m) {
                Received.append(m);
                if (OnMessage)
                    OnMessage(m);
            },
            TopLevel);
    }
    ~TMessageSink() override { DeallocateHWnd(Handle); }
    TMessageSink(const TMessageSink &) = delete;
    TMessageSink &operator=(const TMessageSink &) = delete;

    int Count(UINT Message) const
    {
        return static_cast<int>(
            std::count_if(Received.begin(), Received.end(),
                          [Message](const TMessage &m) { return m.Msg == Message; }));
    }
    // The LParams of the messages of this kind, in the order they came.
    QList<LPARAM> LParams(UINT Message) const
    {
        QList<LPARAM> result;
        for (const TMessage &m : Received)
            if (m.Msg == Message)
                result.append(m.LParam);
        return result;
    }

    HWND Handle;
    QList<TMessage> Received;
    // Runs on each message as it comes, after it has been kept.
    std::function<void(const TMessage &)> OnMessage;
};
