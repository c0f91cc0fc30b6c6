#pragma once
// The device-library server of this system: the object that makes channels on the
// communication server and device objects, and the list of device types, served in this
// process under their class identifiers (Bravel_TLB.h). A program that uses device libraries
// registers them once at start, as an installation registers a server:
//
//   QApplication app(argc, argv);
//   RegisterBravelServer();
//
// Every device type of the list gets the generic device object (GenericDevice.h).

#include <functional>

// Registers both classes for the rest of the process; a second call does nothing.
void RegisterBravelServer();

// What the device windows ask of their channels (a read that may wait for another host) runs
// off the user-interface thread, on the runner the program gives here: one whose threads it
// bounds and ends at its end. The runner returns false when it runs nothing any more. Without
// one, Qt's shared pool serves.
using TBravelRunner = std::function<bool(std::function<void()> Work)>;
void SetBravelRunner(TBravelRunner Runner);
bool RunBravelInBackground(std::function<void()> Work);
