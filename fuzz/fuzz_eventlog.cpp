// The converter's reader of the old text event logs: one log converted in place.

#include "ConvertUnit.h"
#include "FuzzSupport.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    // The converter writes a dot per entry.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("fuzz.quen"), Data, Size);
    try {
        ConvertLogFile(path);
    } catch (const Exception &) {
    }
    return 0;
}
