// The counters file: loaded, saved and loaded again.

#include "FuzzSupport.h"
#include "ModbusDiagnostic.h"
#include "vcl/SysUtils.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("diagnostic.xml"), Data, Size);
    TModbusDiagnostic diagnostic;
    try {
        // The returned number of damaged sets is dropped: arbitrary input may hold some, and
        // whatever did load is still saved below.
        diagnostic.LoadDiagnostics(path);
    } catch (const EInOutError &) {
        return 0;
    }
    for (int i = 0; i < diagnostic.Count(); ++i)
        (void)diagnostic.Names(i);
    (void)diagnostic.Sums();
    // The counters saved are the counters loaded next time, none of them damaged.
    const QString copy = FuzzFolder() + QStringLiteral("/copy.xml");
    // Stands outside the try blocks, so an exception from saving leaves the function and stops the
    // fuzzer.
    diagnostic.SaveDiagnostics(copy);
    TModbusDiagnostic again;
    int damaged = 0;
    try {
        damaged = again.LoadDiagnostics(copy);
    } catch (const EInOutError &e) {
        qFatal("saved counters do not load: %s", qPrintable(e.Message));
    }
    // Only the number of interfaces is compared, not their counter values: 3 loaded and 3 read
    // back undamaged pass, 2 read back abort.
    if (damaged != 0 || again.Count() != diagnostic.Count())
        qFatal("saved counters load as %d damaged sets, %d of %d interfaces", damaged,
               again.Count(), diagnostic.Count());
    return 0;
}
