#pragma once

// The chunked request body of an upload. Internal: not installed with the
// public headers.

#include <cstddef>
#include <functional>
#include <streambuf>
#include <vector>

namespace DorvanNebi::transport
{
// A stream buffer that frames what is written into it as the data chunks of
// a chunked transfer encoding, kUploadChunkSize bytes each with their
// framing, and hands every framed chunk to the sink in one call. The last kUploadHeldBackBytes
// written stay behind until Finish, so that the caller can still decide to
// break the request off before the end of its body has left. Flushing sends
// nothing early. The zero-size last chunk is not written: that is left to
// whoever ends the request.
class DorvanNebiChunkedBodyWriter : public std::streambuf
{
public:
    // Takes one framed chunk; throws when it cannot be sent.
    using Sink = std::function<void(const char* data, std::size_t length)>;

    explicit DorvanNebiChunkedBodyWriter(Sink sink);

    // Writes what source holds, to its end, reading it straight into the
    // chunk buffer: its bytes are not copied on their way to the sink.
    void WriteFrom(std::streambuf& source);

    // Sends whatever is still held, as the body's last data chunk.
    void Finish();

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    char* Data();
    void SendAllButHeldBack();
    void SendChunk(std::size_t length);

    Sink m_sink;
    // Room for the size line, then the data, then the data's line end.
    std::vector<char> m_frame;
};
} // namespace DorvanNebi::transport
