#pragma once
// The dialog server of this system: its eight objects, served in this process under their
// class identifiers (Quillet_TLB.h). A program that shows these dialogs registers them once
// at start, as an installation registers a server:
//
//   QApplication app(argc, argv);
//   RegisterQuilletServer();

// Registers the eight classes for the rest of the process; a second call does nothing.
void RegisterQuilletServer();
