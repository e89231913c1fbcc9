#include <transport/DorvanNebiChunkedBodyWriter.h>

#include <runtime/DorvanNebiConnectorConstants.h>

#include <cstring>
#include <utility>

namespace DorvanNebi::transport
{
namespace
{
// The longest size line: 16 hexadecimal digits and its line end.
constexpr std::size_t kSizeLineRoom = 18;
constexpr char kLineEnd[] = "\r\n";
constexpr std::size_t kLineEndLength = 2;
constexpr std::size_t kHeld = DorvanNebiConstants::kUploadHeldBackBytes;

constexpr std::size_t HexDigits(std::size_t n)
{
    std::size_t digits = 1;
    for (; n >= 16; n /= 16)
    {
        ++digits;
    }
    return digits;
}

// The data of a full chunk: as much as fits in kUploadChunkSize with the
// chunk's size line and line end, so that every full chunk goes out as whole
// TLS records and no small record trails it.
constexpr std::size_t FullChunkData()
{
    std::size_t data = DorvanNebiConstants::kUploadChunkSize - 2 * kLineEndLength;
    while (data + HexDigits(data) + 2 * kLineEndLength > DorvanNebiConstants::kUploadChunkSize)
    {
        --data;
    }
    return data;
}
constexpr std::size_t kFullChunkData = FullChunkData();

// Writes the size line of a chunk of length bytes so that it ends right
// before end; returns where it begins.
char* PutSizeLineBefore(char* end, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char* begin = end - kLineEndLength;
    std::memcpy(begin, kLineEnd, kLineEndLength);
    do
    {
        *--begin = kDigits[length % 16];
        length /= 16;
    } while (length > 0);
    return begin;
}
} // namespace

DorvanNebiChunkedBodyWriter::DorvanNebiChunkedBodyWriter(Sink sink)
    : m_sink(std::move(sink)),
      m_frame(kSizeLineRoom + kFullChunkData + kHeld + kLineEndLength)
{
    setp(Data(), Data() + kFullChunkData + kHeld);
}

void DorvanNebiChunkedBodyWriter::WriteFrom(std::streambuf& source)
{
    for (;;)
    {
        if (pptr() == epptr())
        {
            SendAllButHeldBack();
        }
        const std::streamsize read = source.sgetn(pptr(), epptr() - pptr());
        if (read <= 0)
        {
            return;
        }
        pbump(static_cast<int>(read));
    }
}

void DorvanNebiChunkedBodyWriter::Finish()
{
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    if (held > 0)
    {
        SendChunk(held);
        setp(Data(), Data() + kFullChunkData + kHeld);
    }
}

DorvanNebiChunkedBodyWriter::int_type DorvanNebiChunkedBodyWriter::overflow(int_type c)
{
    if (pptr() == epptr())
    {
        SendAllButHeldBack();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DorvanNebiChunkedBodyWriter::sync()
{
    return 0; // nothing leaves before the buffer is full or Finish is called
}

char* DorvanNebiChunkedBodyWriter::Data()
{
    return m_frame.data() + kSizeLineRoom;
}

// Sends a full chunk off a full buffer; the bytes held back behind it then
// begin the next chunk.
void DorvanNebiChunkedBodyWriter::SendAllButHeldBack()
{
    char heldBack[kHeld];
    std::memcpy(heldBack, Data() + kFullChunkData, kHeld); // the chunk's line end goes there
    SendChunk(kFullChunkData);
    std::memcpy(Data(), heldBack, kHeld);
    setp(Data(), Data() + kFullChunkData + kHeld);
    pbump(static_cast<int>(kHeld));
}

// Frames the first length data bytes in place and sends them in one call.
void DorvanNebiChunkedBodyWriter::SendChunk(std::size_t length)
{
    char* const begin = PutSizeLineBefore(Data(), length);
    std::memcpy(Data() + length, kLineEnd, kLineEndLength);
    m_sink(begin, static_cast<std::size_t>(Data() + length + kLineEndLength - begin));
}
} // namespace DorvanNebi::transport
