#pragma once

// Reads a response body off its session and makes sure it arrived whole.
// Internal: not installed with the public headers.

#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <string>
#include <vector>

namespace DorvanNebi::transport
{
// The body of a response whose header the session has just received, read
// with the framing the header announces:
//   - chunked transfer coding: chunk by chunk up to the last (empty) chunk
//     and the trailer, with every size line and delimiter checked;
//   - Content-Length: exactly that many bytes;
//   - neither: everything until the server closes the connection cleanly;
//   - none at all for a status that has no body (1xx, 204, 304).
// A body that ends before its framing says, or whose framing is malformed,
// makes Read throw Poco::Net::MessageException, so that a cut-off transfer is
// never taken for a complete one. So does a body longer than the reader's
// limit, and a negative result of the session's read.
class DorvanNebiHTTPSBodyReader
{
public:
    // What follows the response header on the connection: up to length
    // bytes into buffer, 0 at a clean end (a session's ReadBody).
    using ReadFunction = std::function<int(char* buffer, std::streamsize length)>;

    // Throws Poco::Net::MessageException for a header whose framing cannot be
    // read (a transfer coding other than chunked, or a Content-Length that is
    // no number or is given twice with different values) and for a declared
    // Content-Length above maxBytes, before any of the body is read.
    DorvanNebiHTTPSBodyReader(ReadFunction read, const Poco::Net::HTTPResponse& response, std::uint64_t maxBytes);

    // Puts up to size (> 0) bytes of the body into buffer and returns how
    // many; 0 once the whole body has been read.
    std::size_t Read(char* buffer, std::size_t size);

    // The whole body, for answers kept in memory.
    std::string ReadWhole();

    // Body bytes handed out so far.
    std::uint64_t BytesRead() const { return m_bytesRead; }

    // Whether the header declared the body's length, and that length.
    bool HasDeclaredLength() const { return m_framing == Framing::ContentLength; }
    std::uint64_t DeclaredLength() const { return m_contentLength; }

private:
    enum class Framing
    {
        None, // an interim answer, 204 or 304: no body, whatever the header says
        Chunked,
        ContentLength,
        UntilClose
    };

    static Framing FramingOf(const Poco::Net::HTTPResponse& response);
    static std::uint64_t ContentLengthOf(const Poco::Net::HTTPResponse& response);

    std::size_t ReadChunked(char* buffer, std::size_t size);
    std::size_t ReadFixedLength(char* buffer, std::size_t size);
    std::size_t ReadUntilClose(char* buffer, std::size_t size);

    // Chunked framing.
    void StartChunk();
    void EndChunk();
    void SkipTrailer();
    std::uint64_t ParseChunkSize(const std::string& line) const;

    // Bytes off the connection, through this reader's own buffer.
    std::size_t ReadData(char* buffer, std::size_t size);
    std::size_t ReadSession(char* buffer, std::size_t size);
    std::string ReadLine(std::size_t maxLength);
    bool Fill();
    void CountBytes(std::size_t n);
    [[noreturn]] void Fail(const std::string& reason) const;

    ReadFunction m_read;
    Framing m_framing;
    std::uint64_t m_maxBytes;
    std::uint64_t m_contentLength = 0;
    std::uint64_t m_chunkLeft = 0; // data bytes of the current chunk not yet read
    bool m_inChunk = false;        // between a size line and the chunk's CRLF
    bool m_finished = false;
    std::uint64_t m_bytesRead = 0;
    std::vector<char> m_buffer;
    std::size_t m_bufferBegin = 0;
    std::size_t m_bufferEnd = 0;
};
} // namespace DorvanNebi::transport
