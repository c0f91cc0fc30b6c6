// The reader of a file's version block: the ELF section found, the block checked, its values
// looked up; and the block reader on the input itself.

#include "FuzzSupport.h"
#include "version/ElfSection.h"
#include "version/VersionResource.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    return 0;
}

static void Query(const QByteArray &Block)
{
    static const char *const Paths[] = {
        "\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\041504E2\\FileVersion",
        "\\StringFileInfo\\041504E2\\ProductName", "\\stringfileinfo\\040904e4\\CompanyName"};
    if (!IsVersionBlockValid(Block))
        return;
    for (const char *path : Paths) {
        QByteArray value;
        if (VerQueryValue(Block, QString::fromLatin1(path), value)) {
            TFixedFileInfo info;
            (void)DecodeFixedFileInfo(value, info);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("fuzz.so"), Data, Size);
    QByteArray block;
    if (ReadVersionResource(path, block) == vrFound)
        Query(block);
    QByteArray translation;
    (void)ReadElfSection(path, TranslationSectionName, translation, 4096);
    Query(QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)));
    return 0;
}
