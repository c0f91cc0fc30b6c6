#pragma once
// A TCP port of 127.0.0.1 that nothing listens on: bound once by the test, then released, so
// that a connection there is refused.
int FreePort();
