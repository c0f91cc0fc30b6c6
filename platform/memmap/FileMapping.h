#pragma once
// Files mapped into memory: open with the sharing rules of the desktop class library, map a
// read-only or writable view, and read a view without dying when the file shrinks under it.

#include <QString>

// Opens an existing file. Access: 0 read, 1 write, 2 read and write. The sharing of the
// original platform is kept with advisory locks (flock): an exclusive opener takes an
// exclusive lock, every other opener a shared one, so an opener fails while someone holds the
// file in a way its own request conflicts with. -1 when the file cannot be opened or locked.
int OpenMappableFile(const QString &FileName, int Access, bool Exclusive);
// Creates the file anew, or empties an existing one, for reading and writing, exclusively.
int CreateMappableFile(const QString &FileName);
void CloseMappableFile(int Fd);
// The file's length in bytes; -1 when it cannot be asked.
qint64 MappableFileLength(int Fd);
bool ResizeMappableFile(int Fd, qint64 Length);
// Copies up to Length bytes of the file from Offset to To, past any view of it: the kernel
// copies from its cache without mapping pages in and out. Returns the count, fewer at the
// end of the file, -1 when the file cannot be read.
qint64 ReadMappableFile(int Fd, qint64 Offset, void *To, qint64 Length);

// A view of the first Length bytes of the file, shared with it; nullptr on failure.
void *MapFileView(int Fd, qint64 Length, bool Writable);
void UnmapFileView(void *View, qint64 Length);
// Lets the system take back the pages of the view that lie wholly within Length bytes from
// Offset: they leave this process's memory and come back from the file when touched again.
// The view is shared with the file, so what was written to it stays in the file.
void ForgetMappedPages(void *View, qint64 Offset, qint64 Length);
// Maps in the pages of the view that hold Length bytes from Offset, ahead of reading them;
// a page that cannot be read is left to fault as it would (AccessMappedMemory).
void PrepareMappedPages(void *View, qint64 Offset, qint64 Length);

// Runs Access(Context) and returns true, or returns false when Access touched a page of a
// mapped file that is gone: another program truncated the file, or its storage failed. The
// kernel reports that with SIGBUS, which is caught for the calling thread while Access runs.
// Access is left by a jump then, so it must touch the view only through plain C routines
// (memcpy, memchr, memmem) and hold nothing that needs destruction.
bool AccessMappedMemory(void (*Access)(void *), void *Context);
