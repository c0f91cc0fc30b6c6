#pragma once
// The part of a program's start that belongs to its object server: the registration runs that
// only write or remove the activation file, and the switches of every other start.
//
//   int main(int argc, char *argv[])
//   {
//       if (RegistrationRun(argc, argv)) {
//           QCoreApplication app(argc, argv);
//           return InitializeServer("program", RegisterClasses) ? 0 : 1;
//       }
//       ...

#include <functional>

// True when a switch asks to register or unregister the server: such a run needs no desktop,
// and it is no instance of the program that a later start should find running.
bool RegistrationRun(int argc, char *argv[]);

// Registers the program's classes with ComServer() (RegisterClasses loads the type library
// first), then hands the command line to ComServer().ProcessCommandLine, which notes
// "AUTOMATION" and "EMBEDDING" and writes or removes the activation file. False, with
// "<Program>: <reason>" on standard error, when either fails.
bool InitializeServer(const char *Program, const std::function<void()> &RegisterClasses);
