#pragma once

// A small HTTP proxy on the loopback address that understands CONNECT only:
// it records the request line and the Proxy-Authorization field of each
// CONNECT, then either relays bytes both ways between the client and the
// target (as a real proxy does for HTTPS) or refuses with 403.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport
{
class ConnectProxy
{
public:
    ConnectProxy();
    ~ConnectProxy();

    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    unsigned short Port() const { return m_port; }
    // Answers every later CONNECT with 403 instead of relaying.
    void Refuse(bool refuse) { m_refuse = refuse; }

    // "CONNECT host:port HTTP/1.1" of every request, in order.
    std::vector<std::string> ConnectLines() const;
    // The Proxy-Authorization value of every request ("" without one).
    std::vector<std::string> Authorizations() const;

private:
    void Accept();
    void Serve(Poco::Net::StreamSocket client);
    void Relay(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to);

    Poco::Net::ServerSocket m_listener;
    unsigned short m_port = 0;
    std::atomic<bool> m_refuse{false};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_authorizations;
    std::vector<Poco::Net::StreamSocket> m_open; // shut down when the proxy stops
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};
} // namespace TestSupport
