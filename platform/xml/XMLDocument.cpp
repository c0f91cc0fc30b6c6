#include "XMLDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString XmlSafe(const QString &Text)
{
    const qsizetype n = Text.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(Text.constData());
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            ++i;
            continue;
        }
        if (!IsXmlChar(c) || QChar::isSurrogate(c))
            break;
    }
    if (i == n)
        return Text;
    QString safe = Text;
    char16_t *d = reinterpret_cast<char16_t *>(safe.data());
    for (; i < n; ++i) {
        const char16_t c = d[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            ++i;
            continue;
        }
        if (!IsXmlChar(c) || QChar::isSurrogate(c))
            d[i] = 0xFFFD;
    }
    return safe;
}

namespace {

// Output to a file descriptor through one large buffer: the stream writer hands over many
// small pieces, and QFile's ring buffer costs more per piece than the XML itself.
class TFileSink : public QIODevice {
public:
    explicit TFileSink(int Fd) : m_fd(Fd), m_buffer(1 << 20, Qt::Uninitialized)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    int Error() const { return m_error; }

    bool Flush()
    {
        if (m_error)
            return false;
        if (!WriteAll(m_buffer.constData(), m_used))
            return false;
        m_used = 0;
        return true;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *Data, qint64 Length) override
    {
        if (m_error)
            return -1;
        if (m_used + Length > m_buffer.size() && !Flush())
            return -1;
        if (Length > m_buffer.size())
            return WriteAll(Data, Length) ? Length : -1;
        std::memcpy(m_buffer.data() + m_used, Data, size_t(Length));
        m_used += Length;
        return Length;
    }

private:
    bool WriteAll(const char *Data, qint64 Length)
    {
        while (Length > 0) {
            const ssize_t done = ::write(m_fd, Data, size_t(Length));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                return false;
            }
            Data += done;
            Length -= done;
        }
        return true;
    }

    int m_fd;
    QByteArray m_buffer;
    qint64 m_used = 0;
    int m_error = 0;
};

mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

QString SystemError(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// Text as character data. A carriage return goes out as a character reference: written raw,
// a parser would read it back as a line feed.
void WriteText(QXmlStreamWriter &Writer, const QString &Text)
{
    const QString safe = XmlSafe(Text);
    qsizetype from = 0;
    for (qsizetype cr = safe.indexOf(QLatin1Char('\r')); cr >= 0;
         cr = safe.indexOf(QLatin1Char('\r'), from)) {
        if (cr > from)
            Writer.writeCharacters(safe.mid(from, cr - from));
        Writer.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    if (from == 0)
        Writer.writeCharacters(safe);
    else if (from < safe.size())
        Writer.writeCharacters(safe.mid(from));
}

int IndentOf(const QString &Indent)
{
    if (!Indent.isEmpty() && Indent.count(QLatin1Char('\t')) == Indent.size())
        return -int(Indent.size());
    if (!Indent.isEmpty() && Indent.count(QLatin1Char(' ')) == Indent.size())
        return int(Indent.size());
    return -1;
}

} // namespace

// Blocks given back are kept for the next document, up to a bound: memory the process has
// touched once costs nothing to reuse, while fresh pages must be found and cleared by the
// kernel, which for a folder of large files took a third of the whole conversion.
namespace {
constexpr std::size_t IdleBlockLimit = 64;
std::mutex IdleBlocksLock;
std::vector<void *> IdleBlocks;
} // namespace

void *AllocateXMLBlock()
{
    {
        const std::lock_guard<std::mutex> hold(IdleBlocksLock);
        if (!IdleBlocks.empty()) {
            void *block = IdleBlocks.back();
            IdleBlocks.pop_back();
            return block;
        }
    }
    void *block =
        ::mmap(nullptr, XMLBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(block, XMLBlockBytes, MADV_HUGEPAGE);
    return block;
}

void FreeXMLBlock(void *Block)
{
    {
        const std::lock_guard<std::mutex> hold(IdleBlocksLock);
        if (IdleBlocks.size() < IdleBlockLimit) {
            IdleBlocks.push_back(Block);
            return;
        }
    }
    ::munmap(Block, XMLBlockBytes);
}

// ---- nodes --------------------------------------------------------------------------------

QString TXMLNode::NodeName() const
{
    return m_node ? m_node->Name : QString();
}

bool TXMLNode::IsTextElement() const
{
    if (!m_node)
        return false;
    if (!m_node->FirstChild)
        return !m_node->Value.isEmpty();
    for (const TXMLNodeData *child = m_node->FirstChild; child; child = child->Next)
        if (child->Kind != TXMLNodeData::nkText && child->Kind != TXMLNodeData::nkCData)
            return false;
    return true;
}

QString TXMLNode::Text() const
{
    if (!IsTextElement())
        return QString();
    if (!m_node->FirstChild)
        return QString(m_node->Value.constData(), m_node->Value.size());
    if (!m_node->FirstChild->Next)
        return QString(m_node->FirstChild->Value.constData(), m_node->FirstChild->Value.size());
    QString text;
    for (const TXMLNodeData *child = m_node->FirstChild; child; child = child->Next)
        text.append(child->Value.constData(), child->Value.size());
    return text;
}

void TXMLNode::SetText(const QString &Value) const
{
    if (!m_node)
        return;
    // The old children stay in the document's storage, unreachable.
    m_node->FirstChild = nullptr;
    m_node->LastChild = nullptr;
    m_node->Value = m_owner->Keep(Value);
    m_owner->Modified = true;
}

bool TXMLNode::HasAttribute(const QString &Name) const
{
    return m_node && m_owner->FindAttribute(m_node, Name);
}

QString TXMLNode::Attribute(const QString &Name) const
{
    const TXMLAttributeData *attribute = m_node ? m_owner->FindAttribute(m_node, Name) : nullptr;
    return attribute ? QString(attribute->Value.constData(), attribute->Value.size()) : QString();
}

void TXMLNode::SetAttribute(const QString &Name, const QString &Value) const
{
    if (!m_node)
        return;
    m_owner->SetAttribute(m_node, Name, Value);
    m_owner->Modified = true;
}

TXMLNode TXMLNode::AddChild(const QString &Name, int Index) const
{
    if (!m_node)
        return TXMLNode();
    if (!m_node->Value.isEmpty()) {
        // Text held in the element itself comes first once the element has children.
        TXMLDocument::Append(m_node,
                             m_owner->NewNode(TXMLNodeData::nkText, QString(), m_node->Value));
        m_node->Value.clear();
    }
    TXMLNodeData *child = m_owner->NewNode(TXMLNodeData::nkElement, Name, QString());
    TXMLNodeData *before = nullptr;
    if (Index >= 0) {
        before = FirstChild().m_node;
        for (int i = 0; i < Index && before; ++i)
            before = TXMLNode(m_owner, before).NextSibling().m_node;
    }
    if (!before) {
        TXMLDocument::Append(m_node, child);
    } else {
        child->Parent = m_node;
        child->Next = before;
        child->Previous = before->Previous;
        if (before->Previous)
            before->Previous->Next = child;
        else
            m_node->FirstChild = child;
        before->Previous = child;
    }
    m_owner->Modified = true;
    return TXMLNode(m_owner, child);
}

static TXMLNodeData *ElementFrom(TXMLNodeData *Node)
{
    while (Node && Node->Kind != TXMLNodeData::nkElement)
        Node = Node->Next;
    return Node;
}

TXMLNode TXMLNode::FirstChild() const
{
    return m_node ? TXMLNode(m_owner, ElementFrom(m_node->FirstChild)) : TXMLNode();
}

TXMLNode TXMLNode::NextSibling() const
{
    return m_node ? TXMLNode(m_owner, ElementFrom(m_node->Next)) : TXMLNode();
}

TXMLNode TXMLNode::ChildNode(const QString &Name) const
{
    if (!m_node)
        return TXMLNode();
    for (TXMLNodeData *child = m_node->FirstChild; child; child = child->Next)
        if (child->Kind == TXMLNodeData::nkElement && child->Name == Name)
            return TXMLNode(m_owner, child);
    return TXMLNode();
}

// ---- document -----------------------------------------------------------------------------

TXMLDocument::TXMLDocument() = default;
TXMLDocument::~TXMLDocument()
{
    Clear();
}

QString TXMLDocument::Keep(const QString &Text)
{
    static constexpr std::size_t BlockChars = XMLBlockBytes / sizeof(char16_t);
    const auto length = std::size_t(Text.size());
    // Long texts keep their own (shared) storage rather than waste the rest of a block.
    if (length == 0 || length > BlockChars / 16)
        return Text;
    if (m_textBlocks.empty() || m_textUsed + length > BlockChars) {
        if (m_textBlocks.size() == m_textBlocks.capacity())
            m_textBlocks.reserve(2 * m_textBlocks.capacity() + 1);
        m_textBlocks.push_back(static_cast<char16_t *>(AllocateXMLBlock()));
        m_textUsed = 0;
    }
    char16_t *text = m_textBlocks.back() + m_textUsed;
    std::memcpy(text, Text.utf16(), length * sizeof(char16_t));
    m_textUsed += length;
    return QString::fromRawData(reinterpret_cast<const QChar *>(text), qsizetype(length));
}

void TXMLDocument::Clear()
{
    m_nodes.Clear();
    m_attributes.Clear();
    for (char16_t *block : m_textBlocks)
        FreeXMLBlock(block);
    m_textBlocks.clear();
    m_textUsed = 0;
    m_top = nullptr;
    m_active = false;
}

TXMLNodeData *TXMLDocument::NewNode(TXMLNodeData::TKind Kind, const QString &Name,
                                    const QString &Value)
{
    TXMLNodeData &node = m_nodes.Add();
    node.Kind = Kind;
    node.Name = Name;
    node.Value = Keep(Value);
    return &node;
}

void TXMLDocument::Append(TXMLNodeData *Parent, TXMLNodeData *Child)
{
    Child->Parent = Parent;
    Child->Previous = Parent->LastChild;
    Child->Next = nullptr;
    if (Parent->LastChild)
        Parent->LastChild->Next = Child;
    else
        Parent->FirstChild = Child;
    Parent->LastChild = Child;
}

void TXMLDocument::New(const QString &Version)
{
    Clear();
    m_top = NewNode(TXMLNodeData::nkDocument, QString(), QString());
    XMLVersion = Version;
    m_active = true;
    Modified = true;
}

TXMLAttributeData *TXMLDocument::FindAttribute(const TXMLNodeData *Node, const QString &Name)
{
    for (std::int32_t i = Node->FirstAttribute; i >= 0; i = m_attributes[size_t(i)].Next)
        if (m_attributes[size_t(i)].Name == Name)
            return &m_attributes[size_t(i)];
    return nullptr;
}

void TXMLDocument::SetAttribute(TXMLNodeData *Node, const QString &Name, const QString &Value)
{
    if (TXMLAttributeData *existing = FindAttribute(Node, Name)) {
        existing->Value = Keep(Value);
        return;
    }
    const auto index = std::int32_t(m_attributes.Count());
    TXMLAttributeData &attribute = m_attributes.Add();
    attribute.Name = Name;
    attribute.Value = Keep(Value);
    if (Node->LastAttribute >= 0)
        m_attributes[size_t(Node->LastAttribute)].Next = index;
    else
        Node->FirstAttribute = index;
    Node->LastAttribute = index;
}

TXMLNode TXMLDocument::DocumentElement()
{
    return m_active ? TXMLNode(this, ElementFrom(m_top->FirstChild)) : TXMLNode();
}

TXMLNode TXMLDocument::AddChild(const QString &Name)
{
    if (!m_active)
        return TXMLNode();
    TXMLNodeData *root = NewNode(TXMLNodeData::nkElement, Name, QString());
    Append(m_top, root);
    Modified = true;
    return TXMLNode(this, root);
}

void TXMLDocument::LoadFromFile(const QString &FileName)
{
    Clear();
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Nie można otworzyć pliku \"%1\": %2")
                              .arg(FileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();

    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    m_top = NewNode(TXMLNodeData::nkDocument, QString(), QString());
    TXMLNodeData *parent = m_top;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            XMLVersion = reader.documentVersion().toString();
            Encoding = reader.documentEncoding().toString();
            break;
        case QXmlStreamReader::StartElement: {
            TXMLNodeData *element =
                NewNode(TXMLNodeData::nkElement, reader.qualifiedName().toString(), QString());
            Append(parent, element);
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                SetAttribute(element, attribute.qualifiedName().toString(),
                             attribute.value().toString());
            parent = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            parent = parent->Parent;
            break;
        case QXmlStreamReader::Characters:
            // Whitespace between elements is layout, not content.
            if (!reader.isWhitespace())
                Append(parent,
                       NewNode(reader.isCDATA() ? TXMLNodeData::nkCData : TXMLNodeData::nkText,
                               QString(), reader.text().toString()));
            break;
        case QXmlStreamReader::Comment:
            Append(parent, NewNode(TXMLNodeData::nkComment, QString(), reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            Append(parent, NewNode(TXMLNodeData::nkInstruction,
                                   reader.processingInstructionTarget().toString(),
                                   reader.processingInstructionData().toString()));
            break;
        case QXmlStreamReader::EntityReference:
            reader.raiseError(QStringLiteral("Undeclared entity '%1'.").arg(reader.name()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        const QString message = QStringLiteral("%1 (wiersz %2, kolumna %3)")
                                    .arg(reader.errorString())
                                    .arg(reader.lineNumber())
                                    .arg(reader.columnNumber());
        Clear();
        throw EDOMParseError(message);
    }
    m_active = true;
    Modified = false;
}

void TXMLDocument::Write(QXmlStreamWriter &Writer) const
{
    Writer.writeStartDocument(XMLVersion.isEmpty() ? QStringLiteral("1.0") : XMLVersion);
    // Depth first without recursion: a loaded file may nest arbitrarily deep.
    const TXMLNodeData *node = m_top->FirstChild;
    while (node) {
        switch (node->Kind) {
        case TXMLNodeData::nkElement: {
            const bool empty = !node->FirstChild && node->Value.isEmpty();
            if (empty)
                Writer.writeEmptyElement(node->Name);
            else
                Writer.writeStartElement(node->Name);
            for (std::int32_t i = node->FirstAttribute; i >= 0; i = m_attributes[size_t(i)].Next)
                Writer.writeAttribute(m_attributes[size_t(i)].Name,
                                      XmlSafe(m_attributes[size_t(i)].Value));
            if (node->FirstChild) {
                node = node->FirstChild;
                continue;
            }
            if (!empty) {
                WriteText(Writer, node->Value);
                Writer.writeEndElement();
            }
            break;
        }
        case TXMLNodeData::nkText:
            WriteText(Writer, node->Value);
            break;
        case TXMLNodeData::nkCData:
            Writer.writeCDATA(XmlSafe(node->Value));
            break;
        case TXMLNodeData::nkComment:
            Writer.writeComment(XmlSafe(node->Value));
            break;
        case TXMLNodeData::nkInstruction:
            Writer.writeProcessingInstruction(node->Name, XmlSafe(node->Value));
            break;
        case TXMLNodeData::nkDocument:
            break;
        }
        while (node && !node->Next) {
            node = node->Parent;
            if (node == m_top)
                node = nullptr;
            else
                Writer.writeEndElement();
        }
        if (node)
            node = node->Next;
    }
    Writer.writeEndDocument();
}
void TXMLDocument::SaveToFile(const QString &FileName)
{
    if (!m_active)
        throw EWriteError(
            QStringLiteral("Brak dokumentu xml do zapisania w pliku \"%1\".").arg(FileName));
    const QByteArray target = QFile::encodeName(FileName);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(QStringLiteral("Nie można utworzyć pliku \"%1\": %2")
                                .arg(FileName, SystemError(errno)));
    // The new file takes the place of the old one, permissions and (where the process may
    // give it) owner included.
    struct stat old;
    if (::stat(target.constData(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may hand a file to another owner; the file is then the
            // writer's, as any new file would be.
        }
    } else {
        ::fchmod(fd, 0666 & ~CurrentUmask());
    }

    int error = 0;
    {
        TFileSink sink(fd);
        QXmlStreamWriter writer(&sink);
        writer.setAutoFormatting(NodeAutoIndent);
        writer.setAutoFormattingIndent(IndentOf(NodeIndentStr));
        Write(writer);
        if (!sink.Flush() || writer.hasError())
            error = sink.Error() ? sink.Error() : EIO;
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        throw EWriteError(
            QStringLiteral("Błąd zapisu pliku \"%1\": %2").arg(FileName, SystemError(error)));
    }
    // The rename itself must survive a power cut too.
    const int folder = ::open(QFile::encodeName(QFileInfo(FileName).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    Modified = false;
}
