/*
 * Runs a CONNECT-only proxy on the loopback address. The constructor binds a free port and starts
 * an acceptor thread, which hands each client to its own Serve thread and keeps every client and
 * target socket in m_open. Serve records the request line and the Proxy-Authorization value under
 * m_mutex. It then either answers 403, or dials the target, answers 200 and runs two Relay loops,
 * one of them on a helper thread. The destructor stops the acceptor first, shuts down every open
 * socket so that blocked relays return, and then joins all serving threads.
 */
#include "ConnectProxy.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

namespace TestSupport
{
namespace
{
// Reads up to the blank line that ends a request header; empty when the
// client went away first.
std::string ReadHeader(Poco::Net::StreamSocket& socket)
{
    // One byte at a time, so that bytes the client sends after the blank line (such as a TLS
    // hello) stay in the socket for the relay; a header without a blank line within 16384 bytes
    // comes back empty.
    std::string header;
    char c = 0;
    while (header.size() < 16384 && header.find("\r\n\r\n") == std::string::npos &&
           socket.receiveBytes(&c, 1) == 1)
    {
        header += c;
    }
    return header.find("\r\n\r\n") == std::string::npos ? std::string() : header;
}

std::string FieldValue(const std::string& header, const std::string& name)
{
    const std::string lower = Poco::toLower(header);
    // Lowering the header keeps its length, so offsets found in lower also hold in header; the
    // leading "\r\n" matches field names only at a line start, never inside the request line.
    const std::size_t at = lower.find("\r\n" + Poco::toLower(name) + ":");
    if (at == std::string::npos)
    {
        return std::string();
    }
    // Skips the "\r\n", the name and the colon: for "\r\nProxy-Authorization: Basic x", begin
    // lands on the space after the colon, which trim removes.
    const std::size_t begin = at + name.size() + 3;
    return Poco::trim(header.substr(begin, header.find("\r\n", begin) - begin));
}

void SendText(Poco::Net::StreamSocket& socket, const std::string& text)
{
    socket.sendBytes(text.data(), static_cast<int>(text.size()));
}
} // namespace

ConnectProxy::ConnectProxy() : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    // Port 0 lets the system pick a free port; the one it chose is read back here.
    m_port = m_listener.address().port();
    m_acceptor = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy()
{
    // The acceptor must end before the swap below, so that no thread is added to m_threads
    // afterwards.
    m_stopping = true;
    m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Poco::Net::StreamSocket& socket : m_open)
        {
            try
            {
                // Shutting the sockets down makes each blocked receiveBytes in Relay return, so
                // the joins below can finish; a socket that is already gone may throw, and that is
                // ignored.
                socket.shutdown();
            }
            catch (...)
            {
            }
        }
        // Joined outside the lock because Serve takes m_mutex to record and to add its target.
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
}

std::vector<std::string> ConnectProxy::ConnectLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> ConnectProxy::Authorizations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_authorizations;
}

void ConnectProxy::Accept()
{
    // Polls so that the destructor can end the loop without closing the
    // socket under a blocked accept.
    while (!m_stopping)
    {
        if (!m_listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
        {
            continue;
        }
        Poco::Net::StreamSocket client = m_listener.acceptConnection();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.push_back(client);
        // The thread gets its own copy of the socket; copies of a Poco socket share one
        // connection, so shutting down the copy in m_open reaches this one too.
        m_threads.emplace_back([this, client] { Serve(client); });
    }
}

void ConnectProxy::Serve(Poco::Net::StreamSocket client)
{
    try
    {
        const std::string header = ReadHeader(client);
        const std::string line = header.substr(0, header.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_authorizations.push_back(FieldValue(header, "Proxy-Authorization"));
        }
        const std::size_t space = line.find(' ');
        // An empty header gives an empty line, which fails this test and gets 403; m_refuse is
        // read per request, so Refuse affects only later requests.
        if (line.compare(0, 8, "CONNECT ") != 0 || m_refuse)
        {
            SendText(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client.shutdown();
            return;
        }
        Poco::Net::StreamSocket target(
            Poco::Net::SocketAddress(line.substr(space + 1, line.find(' ', space + 1) - space - 1)));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(target);
        }
        SendText(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        // The helper copies target to client while this thread copies client to target.
        std::thread back([this, target, client] { Relay(target, client); });
        Relay(client, target);
        back.join();
    }
    catch (...)
    {
        // A client or target that went away ends its connection only.
    }
}

void ConnectProxy::Relay(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to)
{
    char buffer[16384];
    try
    {
        for (int n; (n = from.receiveBytes(buffer, sizeof buffer)) > 0;)
        {
            to.sendBytes(buffer, n);
        }
        // The half-close passes the end of the stream on while the other direction keeps flowing.
        to.shutdownSend();
    }
    catch (...)
    {
        // Either side broke off: so does the relay.
    }
}
} // namespace TestSupport
