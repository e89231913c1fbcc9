#include "BenchTlsServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
// Reads and writes in blocks this large: the TLS layer then sends full-size
// records, and the disk sees few calls.
constexpr std::size_t kBlock = 1024 * 1024;
const Poco::Timespan kPollInterval(0, 200000);

// The receiving side of one connection, buffered.
class Input
{
public:
    Input(Poco::Net::SecureStreamSocket& socket, const std::atomic<bool>& stopping)
        : m_socket(socket), m_stopping(stopping), m_buffer(kBlock)
    {
    }

    // A header (through its empty line); false when the peer has gone.
    bool ReadHeader(std::string& header)
    {
        header.clear();
        while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0)
        {
            if (m_begin == m_end && !Fill())
            {
                return false;
            }
            header += m_buffer[m_begin++];
        }
        return true;
    }

    bool ReadLine(std::string& line)
    {
        line.clear();
        while (line.empty() || line.back() != '\n')
        {
            if (m_begin == m_end && !Fill())
            {
                return false;
            }
            line += m_buffer[m_begin++];
        }
        return true;
    }

    // Copies length bytes to out.
    bool Copy(std::uint64_t length, std::ostream& out)
    {
        while (length > 0)
        {
            if (m_begin == m_end && !Fill())
            {
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_end - m_begin));
            out.write(m_buffer.data() + m_begin, static_cast<std::streamsize>(n));
            m_begin += n;
            length -= n;
        }
        return true;
    }

private:
    // One read from the TLS layer. The socket waits at most kPollInterval
    // at a time (its receive time-out), so that a stop is seen: no poll
    // before each read, which would cost a system call for every record.
    bool Fill()
    {
        m_begin = 0;
        m_end = 0;
        for (;;)
        {
            try
            {
                const int n = m_socket.receiveBytes(m_buffer.data(), static_cast<int>(m_buffer.size()));
                m_end = n > 0 ? static_cast<std::size_t>(n) : 0;
                return n > 0;
            }
            catch (const Poco::TimeoutException&)
            {
                if (m_stopping)
                {
                    return false;
                }
            }
        }
    }

    Poco::Net::SecureStreamSocket& m_socket;
    const std::atomic<bool>& m_stopping;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

void SendAll(Poco::Net::SecureStreamSocket& socket, const char* data, std::size_t length)
{
    while (length > 0)
    {
        const int n = socket.sendBytes(data, static_cast<int>(std::min<std::size_t>(length, kBlock)));
        if (n <= 0)
        {
            throw std::runtime_error("the client took no more");
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void SendAnswer(Poco::Net::SecureStreamSocket& socket, const std::string& status, const std::string& body)
{
    const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    SendAll(socket, answer.data(), answer.size());
}

void SendFile(Poco::Net::SecureStreamSocket& socket, const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
    file.seekg(0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    SendAll(socket, head.data(), head.size());
    std::vector<char> block(kBlock);
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
    {
        SendAll(socket, block.data(), static_cast<std::size_t>(file.gcount()));
    }
}

// The body of a request, without its transfer framing, into out.
bool ReceiveBody(Input& input, const Poco::Net::HTTPRequest& request, std::ostream& out)
{
    if (!request.getChunkedTransferEncoding())
    {
        return input.Copy(request.hasContentLength() ? static_cast<std::uint64_t>(request.getContentLength64()) : 0,
                          out);
    }
    for (std::string line;;)
    {
        if (!input.ReadLine(line))
        {
            return false;
        }
        const std::uint64_t size = std::stoull(line, nullptr, 16);
        if (size == 0)
        {
            return input.ReadLine(line); // the empty line after the last chunk (no trailer fields)
        }
        if (!input.Copy(size, out) || !input.ReadLine(line))
        {
            return false;
        }
    }
}
} // namespace

BenchTlsServer::BenchTlsServer(Poco::Net::Context::Ptr context, Routes routes)
    : m_routes(std::move(routes)),
      m_socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context),
      m_acceptor([this] { Accept(); })
{
}

BenchTlsServer::~BenchTlsServer()
{
    Stop();
}

unsigned short BenchTlsServer::Port() const
{
    return m_socket.address().port();
}

std::string BenchTlsServer::LastUploadContentType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastUploadContentType;
}

void BenchTlsServer::Stop()
{
    m_stopping = true;
    if (m_acceptor.joinable())
    {
        m_acceptor.join();
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    for (std::thread& connection : connections)
    {
        connection.join();
    }
}

void BenchTlsServer::Accept()
{
    while (!m_stopping)
    {
        if (!m_socket.poll(kPollInterval, Poco::Net::Socket::SELECT_READ))
        {
            continue;
        }
        Poco::Net::SecureStreamSocket socket = m_socket.acceptConnection();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back([this, socket] { Serve(socket); });
    }
}

void BenchTlsServer::Serve(Poco::Net::SecureStreamSocket socket)
{
    try
    {
        socket.setNoDelay(true);
        socket.setReceiveTimeout(kPollInterval);
        Input input(socket, m_stopping);
        std::vector<char> fileBuffer(kBlock);
        for (std::string header; input.ReadHeader(header);)
        {
            Poco::Net::HTTPRequest request;
            std::istringstream text(header);
            request.read(text);
            if (request.getMethod() == "GET" && request.getURI() == m_routes.downloadPath)
            {
                SendFile(socket, m_routes.downloadFile);
                continue;
            }
            if (request.getMethod() != "POST" || request.getURI() != m_routes.uploadPath)
            {
                SendAnswer(socket, "404 Not Found", "");
                break;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastUploadContentType = request.getContentType();
            }
            if (request.getExpectContinue())
            {
                const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
                SendAll(socket, interim.data(), interim.size());
            }
            std::ofstream body;
            body.rdbuf()->pubsetbuf(fileBuffer.data(), static_cast<std::streamsize>(fileBuffer.size()));
            body.open(m_routes.uploadFile, std::ios::binary | std::ios::trunc);
            if (!ReceiveBody(input, request, body))
            {
                break;
            }
            body.close();
            SendAnswer(socket, "200 OK", "{}");
        }
    }
    catch (const std::exception&)
    {
        // The peer went away or sent no HTTP: the connection ends.
    }
}
