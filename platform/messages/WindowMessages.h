#pragma once
// Window messages between threads of one program. A window handle names a receiver that a
// window (or any QObject living on a thread with an event loop) registered; PostMessage
// queues a message to that receiver's thread, SendMessage delivers it and waits for the
// handler's result. A message to a handle that is gone, or to 0 or -1, goes nowhere.

#include <QObject>
#include <cstdint>
#include <functional>

using HWND = std::intptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;
constexpr HWND INVALID_HWND = -1;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TMessageHandler = std::function<void(TMessage &)>;

// Registers a receiver: the handler runs on receiver's thread for every message sent or
// posted to the returned handle. The handle goes when receiver is destroyed or through
// DeallocateHWnd. topLevel marks a program window that BroadcastToTopLevel reaches.
HWND AllocateHWnd(QObject *receiver, TMessageHandler handler, bool topLevel = false);
void DeallocateHWnd(HWND handle);
bool IsWindow(HWND handle);

// Queues the message; false when the handle names no receiver.
bool PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);
// Delivers the message and returns the handler's Result; 0 when the handle names no receiver.
// From the receiver's own thread the handler runs at once; from another thread the caller
// waits until the receiver's thread has run it.
LRESULT SendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts the message to every registered top-level window of the program.
void BroadcastToTopLevel(UINT msg, WPARAM wParam, LPARAM lParam);
