// The XML document: a file as loaded, its tree walked, written and loaded again.

#include "FuzzSupport.h"
#include "xml/XMLDocument.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    return 0;
}

static void Walk(TXMLNode Root)
{
    // By a list of its own: the depth comes from the file.
    std::vector<TXMLNode> pending{Root};
    while (!pending.empty()) {
        const TXMLNode node = pending.back();
        pending.pop_back();
        const QString name = node.NodeName();
        (void)node.IsTextElement();
        (void)node.Text();
        (void)node.Attribute(QStringLiteral("name"));
        (void)node.ChildNode(name);
        for (TXMLNode child = node.FirstChild(); !child.IsNull(); child = child.NextSibling())
            pending.push_back(child);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("fuzz.xml"), Data, Size);
    TXMLDocument doc;
    try {
        doc.LoadFromFile(path);
    } catch (const EDOMParseError &) {
        return 0;
    }
    const TXMLNode root = doc.DocumentElement();
    if (!root.IsNull()) {
        Walk(root);
        root.SetAttribute(QStringLiteral("fuzz"), QStringLiteral("1"));
        root.AddChild(QStringLiteral("Fuzz"), 0).SetText(QStringLiteral("x"));
    }
    // What the document writes, it reads back.
    const QString copy = FuzzFolder() + QStringLiteral("/copy.xml");
    doc.SaveToFile(copy);
    TXMLDocument again;
    try {
        again.LoadFromFile(copy);
    } catch (const EDOMParseError &e) {
        qFatal("a written document does not load: %s", qPrintable(e.Message));
    }
    return 0;
}
