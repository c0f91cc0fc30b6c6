#pragma once
// The recording viewer's object of this system, served in this process under its class
// identifier (Tresko_TLB.h). The viewer itself is a program of its own: the object starts the
// one named by "TreskoProgram" under the product key (the user's value, else the machine's;
// by default "tresko" in this program's folder), with the library path as its one argument.
//
//   QApplication app(argc, argv);
//   RegisterQuilletServer();
//   RegisterTreskoServer();

// Registers the class for the rest of the process; a second call does nothing.
void RegisterTreskoServer();
