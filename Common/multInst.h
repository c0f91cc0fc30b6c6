#pragma once
// One running instance per program and session of the user (the session being its bus: two
// logins of one user each run their own). A later start wakes the running instance,
// which restores its window and comes to the front, and then ends without showing a window.
//
//   int main(int argc, char *argv[])
//   {
//       QApplication app(argc, argv);
//       TInstanceGuard guard(SiteManagerInstanceName);
//       ...
//       if (!FirstInstance())
//           return 0;

#include <QString>
#include <functional>

inline const QString SiteManagerInstanceName =
    QStringLiteral("{EFDA9993-8DFE-4619-82F1-5CA95F93BB21}");
inline const QString CommServerInstanceName =
    QStringLiteral("{9619ADC6-2A31-4C29-80A2-23B2D38C5721}");

// Decides, once per process and right after the application object exists, whether this is
// the first instance of the program named by InstanceName. A second instance posts the
// wake-up to the first and queues the end of its own event loop, so that exec() returns at
// once; it never waits for the first. When the guard cannot work (no usable runtime folder),
// the program runs as the first instance. The destructor gives the name free again; so does
// the end of the process, however it ends.
class TInstanceGuard {
public:
    explicit TInstanceGuard(const QString &InstanceName);
    ~TInstanceGuard();
    TInstanceGuard(const TInstanceGuard &) = delete;
    TInstanceGuard &operator=(const TInstanceGuard &) = delete;
};

// What a wake-up from a later start does in this process: by default the program's windows
// are restored and its main window comes to the front (RestoreApplication). A program whose
// windows are all hidden at times (the communication server in its tray) says here which
// window to show. An empty handler gives the default back. Main thread only.
void SetInstanceWakeHandler(std::function<void()> Handler);

// True unless a guard found another instance running. A process without a guard counts as
// the first.
bool FirstInstance();
