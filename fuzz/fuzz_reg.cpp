// The registry file format: a file as read, applied to a tree, written and read back.

#include "FuzzSupport.h"
#include "registry/RegFileFormat.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(Data), qsizetype(Size));
    std::vector<RegFileSection> sections;
    try {
        sections = RegParseFile(bytes, QStringLiteral("fuzz.reg"));
    } catch (const ERegistryException &) {
        return 0;
    }
    // The hive files hold one root each.
    std::map<QString, std::vector<const RegFileSection *>> roots;
    for (const RegFileSection &section : sections)
        roots[section.Root.toUpper()].push_back(&section);
    for (const auto &[root, own] : roots) {
        RegKeyNode tree;
        try {
            RegApplySections(tree, own);
        } catch (const ERegistryException &) {
            continue;
        }
        for (const auto &[name, key] : tree.SubKeys)
            for (const RegValue &value : key->Values)
                (void)value.DataSize();
        // What the format writes, it reads back.
        const QByteArray written = RegFormatTree(root, {}, tree);
        try {
            RegParseFile(written, QStringLiteral("written.reg"));
        } catch (const ERegistryException &e) {
            qFatal("a written tree does not read back: %s", qPrintable(e.Message));
        }
    }
    return 0;
}
