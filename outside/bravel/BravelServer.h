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

// Registers both classes for the rest of the process; a second call does nothing.
void RegisterBravelServer();
