#pragma once
// An XML document kept in memory and in one file, with the operations of the desktop class
// library's document interface: created empty or loaded from a file, elements added by name
// at an index or at the end, attributes and texts set, children found by name, siblings
// walked, and the whole written back with indentation.
//
//   TXMLDocument doc;
//   doc.New(QStringLiteral("1.0"));
//   TXMLNode root = doc.AddChild(QStringLiteral("VORN"));
//   root.AddChild(QStringLiteral("Event")).SetAttribute(QStringLiteral("name"), name);
//   doc.SaveToFile(path);
//
// Files are read with Qt's stream reader and written by our own writer (XMLWriter.h), which
// produces what Qt's stream writer produces, byte for byte, straight into one large buffer.
// The tree in between is our own and compact: Qt's DOM keeps every element's attributes in a
// hash of its own, which loses their order and costs kilobytes per element. Here nodes and
// attributes are small records in large blocks that link by index, element and attribute
// names are kept once per document, and texts are UTF-8 in blocks of their own. A document
// too large to hold at all (a converted event log) keeps its frame as a tree and has the
// content of one element streamed into the file as it is saved.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

// The file is not well-formed XML; the text names the parser's complaint and its place.
ORVIX_EXCEPTION_CLASS(EDOMParseError, Exception)

// The text with every character that XML 1.0 cannot carry (control characters, lone
// surrogates, U+FFFE and U+FFFF) replaced by U+FFFD, so that every file written parses.
QString XmlSafe(const QString &Text);

class TXMLDocument;
// XMLWriter.h: the stream through which SaveToFile takes the content of one element.
class TXMLStream;
class TXMLWriter;

// The storage of one node and of one attribute, reached only through TXMLNode. Nodes and
// attributes refer to each other by their index in the document's stores, 0 meaning none
// (node 0 is the document itself, attribute 0 is never used). Texts are UTF-8 in the
// document's text blocks; a lone surrogate keeps its three-byte form, so that every text
// reads back as it was set. A null Text is no text at all, which differs from an empty one
// only for the data of a processing instruction.
struct TXMLNodeData {
    enum TKind : std::uint8_t { nkDocument, nkElement, nkText, nkCData, nkComment, nkInstruction };
    // Text, comment, instruction data; for an element, its text when the text was set as its
    // whole content (one node less per element, for files of a million events).
    const char *Value = nullptr;
    std::uint32_t ValueLength = 0;
    // The kind in the low 8 bits, the index of the name (element name, instruction target)
    // in the document's name list above them.
    std::uint32_t KindAndName = 0;
    std::uint32_t FirstChild = 0;
    std::uint32_t LastChild = 0;
    std::uint32_t Next = 0;
    std::uint32_t FirstAttribute = 0;

    TKind Kind() const { return TKind(KindAndName & 0xFF); }
    std::uint32_t Name() const { return KindAndName >> 8; }
};

// Packed: a million events have three million attributes, and the four bytes of padding
// behind the pointer would be a sixth of them.
struct __attribute__((packed)) TXMLAttributeData {
    const char *Value = nullptr;
    std::uint32_t ValueLength = 0;
    std::uint32_t Name = 0;
    std::uint32_t Next = 0;
};

// One element of a document, or none (IsNull). Changes made through it mark the document
// modified. A node is a handle: copies refer to the same element, valid as long as its
// document.
class TXMLNode {
public:
    TXMLNode() = default;

    bool IsNull() const { return !m_node; }
    QString NodeName() const;

    // True when the element's whole content is text (at least one character node and no
    // element, comment or instruction among its children).
    bool IsTextElement() const;
    // The text of a text element; empty for any other element.
    QString Text() const;
    // Replaces the element's content by the text; an empty text leaves it without content.
    void SetText(const QString &Value) const;
    // The same for text that is UTF-8 already (Length bytes), without a detour through UTF-16.
    void SetTextUtf8(const char *Value, qsizetype Length) const;

    bool HasAttribute(const QString &Name) const;
    QString Attribute(const QString &Name) const;
    void SetAttribute(const QString &Name, const QString &Value) const;
    void SetAttributeUtf8(const QString &Name, const char *Value, qsizetype Length) const;

    // A new element appended as the last child, or inserted before the child element at
    // Index (0 the first); an Index past the last child element appends.
    TXMLNode AddChild(const QString &Name, int Index = -1) const;
    // Child elements in document order; text, comments and instructions are passed over.
    TXMLNode FirstChild() const;
    TXMLNode NextSibling() const;
    // The first direct child element called Name (case-sensitive), or a null node.
    TXMLNode ChildNode(const QString &Name) const;

    friend bool operator==(const TXMLNode &A, const TXMLNode &B) { return A.m_node == B.m_node; }

private:
    friend class TXMLDocument;
    TXMLNode(TXMLDocument *Owner, TXMLNodeData *Node) : m_owner(Owner), m_node(Node) {}

    TXMLDocument *m_owner = nullptr;
    TXMLNodeData *m_node = nullptr;
};

// Raw memory for the node stores: blocks of 2 MiB. Those of a Large document (one that filled
// a block already) the kernel may back with huge pages: a document of a million elements
// touches hundreds of megabytes, and the first touch of every small page costs a fault. A
// small one touches only the small pages it uses. Raises std::bad_alloc.
constexpr std::size_t XMLBlockBytes = std::size_t(2) << 20;
void *AllocateXMLBlock(bool Large = false);
void FreeXMLBlock(void *Block);

// Objects of one kind kept in large blocks: stable addresses and one allocation per block,
// where a million small allocations would cost more than the objects themselves.
template <class T> class TXMLStore {
public:
    TXMLStore() = default;
    ~TXMLStore() { Clear(); }
    TXMLStore(const TXMLStore &) = delete;
    TXMLStore &operator=(const TXMLStore &) = delete;

    // A new object and its index.
    std::uint32_t Add()
    {
        if (m_blocks.empty() || m_used == PerBlock) {
            if (m_blocks.size() == m_blocks.capacity())
                m_blocks.reserve(2 * m_blocks.capacity() + 1);
            m_blocks.push_back(static_cast<T *>(AllocateXMLBlock(!m_blocks.empty())));
            m_used = 0;
        }
        new (m_blocks.back() + m_used) T();
        const std::size_t index = (m_blocks.size() - 1) * PerBlock + m_used++;
        // Indices are 32 bits wide: a tree of four thousand million nodes does not fit anyway.
        if (index > 0xFFFFFFFFu)
            throw std::bad_alloc();
        return std::uint32_t(index);
    }
    T &operator[](std::size_t Index) { return m_blocks[Index / PerBlock][Index % PerBlock]; }
    const T &operator[](std::size_t Index) const
    {
        return m_blocks[Index / PerBlock][Index % PerBlock];
    }
    std::size_t Count() const
    {
        return m_blocks.empty() ? 0 : (m_blocks.size() - 1) * PerBlock + m_used;
    }
    void Clear()
    {
        for (std::size_t b = 0; b < m_blocks.size(); ++b) {
            const std::size_t used = b + 1 == m_blocks.size() ? m_used : PerBlock;
            for (std::size_t i = 0; i < used; ++i)
                m_blocks[b][i].~T();
            FreeXMLBlock(m_blocks[b]);
        }
        m_blocks.clear();
        m_used = 0;
    }

private:
    static constexpr std::size_t PerBlock = XMLBlockBytes / sizeof(T);
    std::vector<T *> m_blocks;
    std::size_t m_used = 0;
};

class TXMLDocument {
public:
    TXMLDocument();
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument &) = delete;
    TXMLDocument &operator=(const TXMLDocument &) = delete;

    // Whether a document exists (made with New or loaded).
    bool Active() const { return m_active; }
    // Starts an empty document for the given XML version; it counts as modified.
    void New(const QString &XMLVersion);
    // Replaces the document by the file's. Raises EFOpenError when the file cannot be read
    // and EDOMParseError when it is not well-formed; the document is then inactive.
    void LoadFromFile(const QString &FileName);
    // Writes the document: UTF-8 without byte-order mark, declaration first. The file is
    // replaced atomically (a temporary file in the same folder, synced, renamed over it), so
    // a failure leaves the old file as it was. Characters that XML 1.0 does not allow are
    // written as U+FFFD. Raises EFCreateError or EWriteError; clears Modified on success.
    void SaveToFile(const QString &FileName);
    // The same, with Content writing more content into the element Streamed, behind the
    // children it holds, while the file is written. An error Content raises leaves the file
    // as it was and travels on.
    void SaveToFile(const QString &FileName, const TXMLNode &Streamed,
                    const std::function<void(TXMLStream &)> &Content);

    TXMLNode DocumentElement();
    // Adds the root element (a document has one).
    TXMLNode AddChild(const QString &Name);

    bool Modified = false;
    // Indentation of nested elements on output, by NodeIndentStr per level (TABs or blanks).
    bool NodeAutoIndent = false;
    QString NodeIndentStr = QStringLiteral("  ");
    QString Encoding;
    QString XMLVersion;

private:
    friend class TXMLNode;

    void Clear();
    TXMLNodeData &Node(std::uint32_t Index) { return m_nodes[Index]; }
    const TXMLNodeData &Node(std::uint32_t Index) const { return m_nodes[Index]; }
    TXMLNodeData *NodeOrNull(std::uint32_t Index) { return Index ? &m_nodes[Index] : nullptr; }
    std::uint32_t NameIndex(const QString &Name);
    std::uint32_t NameIndex(QStringView Name);
    std::uint32_t FindOrAddName(const QString &Name);
    // Copies the text into the text blocks; the pointer stays valid as long as the document.
    const char *Keep(QStringView Text, std::uint32_t &Length);
    const char *KeepUtf8(const char *Text, qsizetype Length);
    char *TextSpace(std::size_t Bytes);
    std::uint32_t NewNode(TXMLNodeData::TKind Kind, std::uint32_t Name);
    std::uint32_t FindAttribute(const TXMLNodeData *Node, std::uint32_t Name) const;
    TXMLAttributeData &AttributeFor(TXMLNodeData *Node, const QString &Name);
    void Append(TXMLNodeData *Parent, std::uint32_t Child);
    void Write(TXMLWriter &Writer, const TXMLNodeData *Streamed,
               const std::function<void(TXMLStream &)> *Content) const;
    static QString TextOf(const char *Value, std::uint32_t Length);

    bool m_active = false;
    // Every node and attribute of the document, allocated in large blocks; node 0 is the
    // document, whose children are its top level.
    TXMLStore<TXMLNodeData> m_nodes;
    TXMLStore<TXMLAttributeData> m_attributes;
    // Element and attribute names, each once; the converter asks for the same few names a
    // million times, so the last ones asked for are remembered by where their text lives.
    std::vector<QString> m_names;
    std::vector<QByteArray> m_namesUtf8;
    QHash<QString, std::uint32_t> m_nameIndex;
    struct TRecentName {
        const QChar *Data = nullptr;
        qsizetype Size = 0;
        std::uint32_t Index = 0;
    };
    TRecentName m_recentNames[8];
    unsigned m_recentNext = 0;
    // The texts of nodes and attributes, copied into large blocks; texts too long for a block
    // get an allocation of their own. Texts never change once kept, so a short one that was
    // kept lately is shared rather than kept again: the converter's event names and comments
    // repeat from line to line.
    struct TRecentText {
        const char *Data = nullptr;
        std::uint32_t Length = 0;
        std::uint64_t Hash = 0;
    };
    std::vector<TRecentText> m_recentTexts;
    std::vector<char *> m_textBlocks;
    std::size_t m_textUsed = 0;
    std::vector<char *> m_longTexts;
};
