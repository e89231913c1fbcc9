#pragma once

// A programmable HTTP(S) server on an ephemeral loopback port that plays the
// local agent or the cloud: answers each path as set up (404 otherwise),
// records every request, and can also answer late, wrongly or endlessly.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco
{
class ThreadPool;
}

namespace Poco::Net
{
class HTTPServer;
class ServerSocket;
class StreamSocket;
}

namespace TestSupport
{
struct RecordedRequest
{
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // without the query
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;   // decoded from chunked transfer when it was chunked
    bool chunked = false;
    bool hasContentLength = false;
    std::chrono::steady_clock::time_point arrived; // when the request's header had been read

    // Every value of the header field name (any letter case).
    std::vector<std::string> HeaderValues(const std::string& name) const;
};

struct Reply
{
    enum class Fault
    {
        None,
        CloseWithoutAnswer, // accept the request, then close the connection
        NotHttp,            // answer with text that is no HTTP response
        CutBodyShort,       // announce the whole body, send cutAfter bytes, then close
        Generated           // send rawHead, then what generate hands out, then close
    };
    // Hands out the next piece of an answer; false at its end.
    using Generator = std::function<bool(std::string& piece)>;

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Fault fault = Fault::None;
    std::size_t cutAfter = 0;
    std::chrono::milliseconds delay{0}; // waited before answering
    // Fault::Generated: the raw header (ending in an empty line), then the
    // pieces, pace apart, until the generator, the client or the server ends.
    std::string rawHead;
    Generator generate;
    std::chrono::milliseconds pace{0};

    static Reply Json(const std::string& json, int status = 200);
    static Reply Status(int status, const std::string& body = std::string());
    static Reply Failing(Fault fault, const std::string& body = std::string(), std::size_t cutAfter = 0);
    static Reply Generating(const std::string& rawHead, Generator generate,
                            std::chrono::milliseconds pace = std::chrono::milliseconds(0));
};

class LoopbackServer
{
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;
    // Handles the exchange itself, for bodies too large to record.
    using RawHandler = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    LoopbackServer();
    // HTTPS.
    explicit LoopbackServer(Poco::Net::Context::Ptr tlsContext);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short Port() const { return m_port; }

    // Answers path (without query); a later call for the same path replaces it.
    void Route(const std::string& path, const Reply& reply);
    void Route(const std::string& path, Handler handler);
    void RouteRaw(const std::string& path, RawHandler handler);

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount(const std::string& path) const;
    bool WaitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    void Stop();

    // Used by the server's request handler.
    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

private:
    void Start(const Poco::Net::ServerSocket& socket);
    void Record(const RecordedRequest& request);
    void Answer(const Reply& reply, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void SendGenerated(const Reply& reply, Poco::Net::StreamSocket& socket);
    // Waits for the reply's delay; false when the server stopped meanwhile.
    bool Delay(std::chrono::milliseconds delay);

    std::unique_ptr<Poco::ThreadPool> m_threads;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    bool m_stopping = false;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestArrived;
    std::map<std::string, Handler> m_handlers;
    std::map<std::string, RawHandler> m_rawHandlers;
    std::vector<RecordedRequest> m_requests;
};
} // namespace TestSupport
