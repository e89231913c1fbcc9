#pragma once

// A small HTTPS server for the benchmarks, built to be faster than the
// clients it measures: it sends a file from large buffers (so in full-size
// TLS records) and takes an upload in large reads straight into memory it
// has made ready beforehand (no file system, no page allocation while the
// upload runs). It knows two routes: GET of the download path sends the
// file, POST of the upload path stores the request body (chunked or with
// Content-Length) decoded of its transfer framing. Every connection has a
// thread of its own and may carry several requests.

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Poco::Net
{
class SecureStreamSocket;
}

class BenchTlsServer
{
public:
    struct Routes
    {
        std::string downloadPath; // GET: answered with downloadFile
        std::string downloadFile;
        std::string uploadPath;   // POST: the body is kept in memory
        std::size_t uploadCapacity; // the largest body kept; a larger one is refused
    };

    BenchTlsServer(Poco::Net::Context::Ptr context, Routes routes);
    ~BenchTlsServer();
    BenchTlsServer(const BenchTlsServer&) = delete;
    BenchTlsServer& operator=(const BenchTlsServer&) = delete;

    unsigned short Port() const;
    // The Content-Type of the last upload (its multipart boundary).
    std::string LastUploadContentType() const;
    // The body of the last upload, decoded of its transfer framing; valid
    // until the next upload begins.
    std::string_view LastUpload() const;
    // The processor time its connections have used on requests they have
    // answered, in seconds: beside a transfer's time, whether the server
    // was busy all along (then it, not the client, set the pace).
    double BusySeconds() const;
    // Stops accepting, waits for the open connections to end.
    void Stop();

private:
    void Accept();
    void Serve(Poco::Net::SecureStreamSocket socket);

    Routes m_routes;
    Poco::Net::SecureServerSocket m_socket;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::string m_lastUploadContentType;
    double m_busySeconds = 0;
    std::vector<char> m_upload; // every page touched once, when made
    std::size_t m_uploadSize = 0;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};
