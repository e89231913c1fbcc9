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
#include <time.h> // clock_gettime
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

    // Copies length bytes to out. What is buffered is copied; the rest is
    // read from the TLS layer straight into out, without a copy between.
    bool Copy(std::size_t length, char* out)
    {
        const std::size_t buffered = std::min(length, m_end - m_begin);
        std::memcpy(out, m_buffer.data() + m_begin, buffered);
        m_begin += buffered;
        for (std::size_t done = buffered; done < length;)
        {
            const int n = Receive(out + done, std::min<std::size_t>(length - done, kBlock));
            if (n <= 0)
            {
                return false;
            }
            done += static_cast<std::size_t>(n);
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
        const int n = Receive(m_buffer.data(), m_buffer.size());
        m_end = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n > 0;
    }

    int Receive(char* to, std::size_t length)
    {
        for (;;)
        {
            try
            {
                return m_socket.receiveBytes(to, static_cast<int>(length));
            }
            catch (const Poco::TimeoutException&)
            {
                if (m_stopping)
                {
                    return 0;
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

// The body of a request, without its transfer framing, into out (capacity
// bytes); its size goes to size. False when it does not fit.
bool ReceiveBody(Input& input, const Poco::Net::HTTPRequest& request, char* out, std::size_t capacity,
                 std::size_t& size)
{
    size = 0;
    if (!request.getChunkedTransferEncoding())
    {
        const std::uint64_t length =
            request.hasContentLength() ? static_cast<std::uint64_t>(request.getContentLength64()) : 0;
        size = static_cast<std::size_t>(length);
        return length <= capacity && input.Copy(size, out);
    }
    for (std::string line;;)
    {
        if (!input.ReadLine(line))
        {
            return false;
        }
        const std::uint64_t length = std::stoull(line, nullptr, 16);
        if (length == 0)
        {
            return input.ReadLine(line); // the empty line after the last chunk (no trailer fields)
        }
        if (length > capacity - size || !input.Copy(static_cast<std::size_t>(length), out + size) ||
            !input.ReadLine(line))
        {
            return false;
        }
        size += static_cast<std::size_t>(length);
    }
}

// This thread's processor time so far, in seconds.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
} // namespace

BenchTlsServer::BenchTlsServer(Poco::Net::Context::Ptr context, Routes routes)
    : m_routes(std::move(routes)),
      m_socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context),
      m_upload(m_routes.uploadCapacity), // zeroed: each page is touched now, not during an upload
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

double BenchTlsServer::BusySeconds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busySeconds;
}

std::string_view BenchTlsServer::LastUpload() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::string_view(m_upload.data(), m_uploadSize);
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
        for (std::string header; input.ReadHeader(header);)
        {
            // From the request's header to its answer; the wait for the
            // next request is no work.
            const double busyFrom = ThreadCpuSeconds();
            const auto countBusy = [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_busySeconds += ThreadCpuSeconds() - busyFrom;
            };
            Poco::Net::HTTPRequest request;
            std::istringstream text(header);
            request.read(text);
            if (request.getMethod() == "GET" && request.getURI() == m_routes.downloadPath)
            {
                SendFile(socket, m_routes.downloadFile);
                countBusy();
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
            // One upload at a time: the benchmark makes them one after another.
            std::size_t size = 0;
            const bool received = ReceiveBody(input, request, m_upload.data(), m_upload.size(), size);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_uploadSize = received ? size : 0;
            }
            if (!received)
            {
                break;
            }
            SendAnswer(socket, "200 OK", "{}");
            countBusy();
        }
    }
    catch (const std::exception&)
    {
        // The peer went away or sent no HTTP: the connection ends.
    }
}
