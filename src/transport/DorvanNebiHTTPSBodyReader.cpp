/*
 * Decodes a response body on top of a raw read function. The constructor picks the framing from
 * the status and header, failing early on framing it cannot read or on a declared length over the
 * limit, and Read dispatches to the chunked, fixed-length or until-close path. All three pull
 * bytes through ReadData, which first drains the reader's own buffer (filled only by ReadLine
 * while parsing chunk framing) and otherwise reads the session straight into the caller's memory.
 * CountBytes keeps the running total against the limit, and every short or malformed body ends in
 * Fail.
 */
#include <transport/DorvanNebiHTTPSBodyReader.h>

#include <runtime/DorvanNebiConnectorConstants.h>

#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace DorvanNebi::transport
{
namespace
{
constexpr char kTransferEncoding[] = "Transfer-Encoding";
constexpr char kContentLength[] = "Content-Length";
constexpr char kChunked[] = "chunked";
// 16 hex digits fill 64 bits.
constexpr std::size_t kMaxChunkSizeDigits = 16;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return static_cast<unsigned>(c - '0');
    }
    // OR-ing with 0x20 lowers 'A'-'F' to 'a'-'f', so 'B' gives 'b' - 'a' + 10 = 11; callers check
    // IsHexDigit first.
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Every value of the header field name (names compared without letter case).
std::vector<std::string> ValuesOf(const Poco::Net::HTTPResponse& response, const char* name)
{
    std::vector<std::string> values;
    for (const auto& field : response)
    {
        if (Poco::icompare(field.first, name) == 0)
        {
            values.push_back(Poco::trim(field.second));
        }
    }
    return values;
}

void FailHeader(const std::string& reason)
{
    throw Poco::Net::MessageException(reason);
}
} // namespace

DorvanNebiHTTPSBodyReader::DorvanNebiHTTPSBodyReader(ReadFunction read, const Poco::Net::HTTPResponse& response,
                                                     std::uint64_t maxBytes)
    : m_read(std::move(read)),
      m_framing(FramingOf(response)),
      m_maxBytes(maxBytes),
      m_buffer(DorvanNebiConstants::kBodyCopyBufferSize)
{
    // Only ContentLength framing reads the field, so a Content-Length beside a chunked coding is
    // never parsed or checked.
    if (m_framing == Framing::ContentLength)
    {
        m_contentLength = ContentLengthOf(response);
        if (m_contentLength > m_maxBytes)
        {
            FailHeader("the declared body of " + std::to_string(m_contentLength) + " bytes exceeds the limit of " +
                       std::to_string(m_maxBytes));
        }
    }
}

std::string DorvanNebiHTTPSBodyReader::ReadWhole()
{
    std::string body;
    std::vector<char> block(DorvanNebiConstants::kBodyCopyBufferSize);
    for (std::size_t n = Read(block.data(), block.size()); n > 0; n = Read(block.data(), block.size()))
    {
        body.append(block.data(), n);
    }
    return body;
}

void DorvanNebiHTTPSBodyReader::CountBytes(std::size_t n)
{
    m_bytesRead += n;
    // The check follows the addition, so the bytes that cross the limit are already in the
    // caller's buffer when Fail throws.
    if (m_bytesRead > m_maxBytes)
    {
        Fail("the body is longer than the limit of " + std::to_string(m_maxBytes) + " bytes");
    }
}

DorvanNebiHTTPSBodyReader::Framing DorvanNebiHTTPSBodyReader::FramingOf(const Poco::Net::HTTPResponse& response)
{
    const int status = static_cast<int>(response.getStatus());
    if (status < 200 || status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
        status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
    {
        return Framing::None;
    }
    const std::vector<std::string> codings = ValuesOf(response, kTransferEncoding);
    // One field whose trimmed value is "chunked" in any letter case is accepted; two fields, or a
    // single list such as "gzip, chunked", throw.
    if (codings.size() > 1 || (codings.size() == 1 && Poco::icompare(codings.front(), kChunked) != 0))
    {
        FailHeader("unsupported transfer coding in the response header");
    }
    if (codings.size() == 1)
    {
        return Framing::Chunked; // a Content-Length beside it does not count
    }
    return ValuesOf(response, kContentLength).empty() ? Framing::UntilClose : Framing::ContentLength;
}

std::uint64_t DorvanNebiHTTPSBodyReader::ContentLengthOf(const Poco::Net::HTTPResponse& response)
{
    const std::vector<std::string> values = ValuesOf(response, kContentLength);
    // values is not empty here: the constructor calls this only for ContentLength framing, which
    // FramingOf picks only when a Content-Length field exists.
    const std::string& text = values.front();
    // At most 18 decimal digits stay below 10^18, inside 64 bits, so std::stoull cannot overflow;
    // a sign, an inner blank or an empty value fails.
    const bool allDigits = !text.empty() && text.size() <= 18 &&
                           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits)
    {
        FailHeader("malformed Content-Length in the response header: " + text);
    }
    // Repeated fields must equal the first as text, so "042" beside "42" counts as a conflict.
    if (std::any_of(values.begin(), values.end(), [&](const std::string& value) { return value != text; }))
    {
        FailHeader("conflicting Content-Length fields in the response header");
    }
    return std::stoull(text);
}

std::size_t DorvanNebiHTTPSBodyReader::Read(char* buffer, std::size_t size)
{
    if (m_finished || size == 0)
    {
        return 0;
    }
    switch (m_framing)
    {
    case Framing::None:
        m_finished = true;
        return 0;
    case Framing::Chunked:
        return ReadChunked(buffer, size);
    case Framing::ContentLength:
        return ReadFixedLength(buffer, size);
    case Framing::UntilClose:
        break;
    }
    return ReadUntilClose(buffer, size);
}

std::size_t DorvanNebiHTTPSBodyReader::ReadFixedLength(char* buffer, std::size_t size)
{
    // Each read is capped at left, so this is the exact remainder: 100 declared and 60 read gives
    // 40.
    const std::uint64_t left = m_contentLength - m_bytesRead;
    if (left == 0)
    {
        m_finished = true;
        return 0;
    }
    const std::size_t n = ReadData(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)));
    if (n == 0)
    {
        Fail("the body ended after " + std::to_string(m_bytesRead) + " of its " + std::to_string(m_contentLength) +
             " bytes");
    }
    CountBytes(n);
    return n;
}

std::size_t DorvanNebiHTTPSBodyReader::ReadUntilClose(char* buffer, std::size_t size)
{
    const std::size_t n = ReadData(buffer, size);
    // With no declared length, the first 0 from the session is the only end marker; the byte limit
    // still applies through CountBytes.
    m_finished = n == 0;
    CountBytes(n);
    return n;
}

std::size_t DorvanNebiHTTPSBodyReader::ReadChunked(char* buffer, std::size_t size)
{
    // A zero count means either just after a chunk's data, which is closed first, or before the
    // first chunk; a size line of 0 sets m_finished and ends the body.
    while (m_chunkLeft == 0)
    {
        if (m_inChunk)
        {
            EndChunk();
        }
        StartChunk();
        if (m_finished)
        {
            return 0;
        }
    }
    // Never reads past the current chunk, so its closing line end stays unread for EndChunk to
    // check.
    const std::size_t n = ReadData(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, m_chunkLeft)));
    if (n == 0)
    {
        Fail("the body ended inside a chunk, after " + std::to_string(m_bytesRead) + " bytes");
    }
    m_chunkLeft -= n;
    CountBytes(n);
    return n;
}

void DorvanNebiHTTPSBodyReader::StartChunk()
{
    const std::uint64_t size = ParseChunkSize(ReadLine(DorvanNebiConstants::kChunkLineMaxLength));
    if (size == 0)
    {
        // The trailer fields up to the empty line are consumed and discarded, so the body ends
        // only after that line.
        SkipTrailer();
        m_finished = true;
        return;
    }
    m_chunkLeft = size;
    m_inChunk = true;
}

void DorvanNebiHTTPSBodyReader::EndChunk()
{
    // After exactly the declared data bytes the next line must be empty; any text there means more
    // data followed than the size line said.
    if (!ReadLine(DorvanNebiConstants::kChunkLineMaxLength).empty())
    {
        Fail("a chunk's data is longer than its size line says");
    }
    m_inChunk = false;
}

void DorvanNebiHTTPSBodyReader::SkipTrailer()
{
    std::size_t trailerLength = 0;
    for (std::string line = ReadLine(DorvanNebiConstants::kChunkLineMaxLength); !line.empty();
         line = ReadLine(DorvanNebiConstants::kChunkLineMaxLength))
    {
        trailerLength += line.size();
        if (trailerLength > DorvanNebiConstants::kChunkTrailerMaxLength)
        {
            Fail("the trailer of the chunked body is too long");
        }
    }
}

// chunk-size [ BWS ";" chunk-ext ]: the hex digits up to any extension, which
// is ignored, with blanks allowed after the digits.
std::uint64_t DorvanNebiHTTPSBodyReader::ParseChunkSize(const std::string& line) const
{
    // Cutting at ';' drops any extension and trimRight the blanks before it: "1A ;x=y" leaves
    // "1A", which gives 26.
    const std::string digits = Poco::trimRight(line.substr(0, line.find(';')));
    if (digits.empty() || digits.size() > kMaxChunkSizeDigits ||
        !std::all_of(digits.begin(), digits.end(), IsHexDigit))
    {
        Fail("malformed chunk size line");
    }
    std::uint64_t size = 0;
    for (const char c : digits)
    {
        size = size * 16 + HexValue(c);
    }
    return size;
}

std::size_t DorvanNebiHTTPSBodyReader::ReadData(char* buffer, std::size_t size)
{
    // Bytes ReadLine pulled in beyond a framing line belong to the body and must be handed out
    // before the session is read again.
    if (m_bufferBegin < m_bufferEnd)
    {
        const std::size_t n = std::min(size, m_bufferEnd - m_bufferBegin);
        std::memcpy(buffer, m_buffer.data() + m_bufferBegin, n);
        m_bufferBegin += n;
        return n;
    }
    return ReadSession(buffer, size);
}

std::size_t DorvanNebiHTTPSBodyReader::ReadSession(char* buffer, std::size_t size)
{
    // The read function takes and returns int-sized counts, so a larger request is capped at
    // INT_MAX and returns a short count.
    const std::size_t limit = std::min<std::size_t>(size, std::numeric_limits<int>::max());
    const int n = m_read(buffer, static_cast<std::streamsize>(limit));
    if (n < 0)
    {
        Fail("reading the body failed after " + std::to_string(m_bytesRead) + " bytes");
    }
    return static_cast<std::size_t>(n);
}

// One framing line without its line end (CRLF, or a bare LF).
std::string DorvanNebiHTTPSBodyReader::ReadLine(std::size_t maxLength)
{
    std::string line;
    for (;;)
    {
        if (m_bufferBegin == m_bufferEnd && !Fill())
        {
            Fail("the body ended before its last chunk, after " + std::to_string(m_bytesRead) + " bytes");
        }
        const char c = m_buffer[m_bufferBegin++];
        if (c == '\n')
        {
            break;
        }
        // The '\r' of a CRLF counts toward maxLength, since it is removed only after the loop.
        if (line.size() == maxLength)
        {
            Fail("a framing line of the chunked body is too long");
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
    {
        line.pop_back();
    }
    return line;
}

bool DorvanNebiHTTPSBodyReader::Fill()
{
    m_bufferBegin = 0;
    m_bufferEnd = ReadSession(m_buffer.data(), m_buffer.size());
    return m_bufferEnd > 0;
}

void DorvanNebiHTTPSBodyReader::Fail(const std::string& reason) const
{
    throw Poco::Net::MessageException(reason);
}
} // namespace DorvanNebi::transport
