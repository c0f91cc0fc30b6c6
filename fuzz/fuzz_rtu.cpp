// The RTU reply reader of the serial port object, fed through a scripted line.

#include "FuzzSerialPort.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    FuzzSerialRequest(mmRTU, Data, Size);
    return 0;
}
