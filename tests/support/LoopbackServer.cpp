/*
 * Implements LoopbackServer on POCO's HTTPServer. Start binds an ephemeral loopback port with its
 * own thread pool, and each request reaches Serve through a Handler made by HandlerFactory. Serve
 * looks up the route (raw routes first), records the request and wakes the waiters on
 * m_requestArrived. Answer then writes either an ordinary POCO response or, for a fault, raw bytes
 * on the detached connection. m_mutex guards the routes, the requests and m_stopping. The one
 * condition variable serves both WaitForRequests and Delay, so Stop cuts short every pending
 * delay.
 */
#include "LoopbackServer.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <algorithm>
#include <sstream>

namespace TestSupport
{
namespace
{
class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    // Holds a reference only: the server must outlive every request, which Stop ensures by joining
    // the pool.
    explicit Handler(LoopbackServer& server) : m_server(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        m_server.Serve(request, response);
    }

private:
    LoopbackServer& m_server;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(LoopbackServer& server) : m_server(server) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // POCO deletes each handler once its request has been handled.
        return new Handler(m_server);
    }

private:
    LoopbackServer& m_server;
};

// False when the client went away first.
bool SendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    std::size_t sent = 0;
    // sendBytes may write fewer bytes than asked, so the loop goes on from where it stopped; a
    // result of zero or less ends it.
    while (sent < bytes.size())
    {
        const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A body cut short, which POCO's response object would not produce.
std::string CutReply(const Reply& reply)
{
    std::ostringstream raw;
    raw << "HTTP/1.1 " << reply.status << " "
        << Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status))
        << "\r\n";
    for (const auto& header : reply.headers)
    {
        raw << header.first << ": " << header.second << "\r\n";
    }
    // Content-Length announces the whole body while only cutAfter bytes follow: a 5000-byte body
    // with cutAfter 100 announces 5000 and sends 100.
    raw << "Content-Length: " << reply.body.size() << "\r\n\r\n" << reply.body.substr(0, reply.cutAfter);
    return raw.str();
}
} // namespace

std::vector<std::string> RecordedRequest::HeaderValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& header : headers)
    {
        // Case-insensitive, and it keeps repeated fields in their received order.
        if (Poco::icompare(header.first, name) == 0)
        {
            values.push_back(header.second);
        }
    }
    return values;
}

Reply Reply::Json(const std::string& json, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = json;
    // Only Json adds a Content-Type; Status and Failing send none.
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

Reply Reply::Status(int status, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

Reply Reply::Failing(Fault fault, const std::string& body, std::size_t cutAfter)
{
    Reply reply;
    reply.fault = fault;
    reply.body = body;
    reply.cutAfter = cutAfter;
    return reply;
}

Reply Reply::Generating(const std::string& rawHead, Generator generate, std::chrono::milliseconds pace)
{
    Reply reply;
    // A generated reply ignores status and body; everything on the wire comes from rawHead and the
    // generator.
    reply.fault = Fault::Generated;
    reply.rawHead = rawHead;
    reply.generate = std::move(generate);
    reply.pace = pace;
    return reply;
}

LoopbackServer::LoopbackServer()
{
    Start(Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)));
}

LoopbackServer::LoopbackServer(Poco::Net::Context::Ptr tlsContext)
{
    // 64 is the listen backlog; the TLS handshake uses tlsContext.
    Start(Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, tlsContext));
}

LoopbackServer::~LoopbackServer()
{
    Stop();
}

void LoopbackServer::Start(const Poco::Net::ServerSocket& socket)
{
    m_port = socket.address().port();
    // The server takes over the params and the factory through POCO's reference-counted pointers.
    auto params = new Poco::Net::HTTPServerParams();
    params->setMaxThreads(16);
    params->setMaxQueued(64);
    // Without keep-alive, each connection carries one request, so detaching a connection for a
    // fault affects that request alone.
    params->setKeepAlive(false);
    // A pool of its own, so Stop can join exactly this server's threads.
    m_threads = std::make_unique<Poco::ThreadPool>(2, 24);
    m_server = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(*this), *m_threads, socket, params);
    m_server->start();
}

void LoopbackServer::Stop()
{
    // A second Stop, for example from the destructor after an explicit call, returns here.
    if (!m_server)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that the predicate in Delay sees it.
        m_stopping = true;
    }
    // Wakes handlers that sleep in Delay, so that the stopAll below does not wait out their
    // delays.
    m_requestArrived.notify_all();
    m_server->stopAll(true);
    // After the join, no handler can still call into this object, so the server may go.
    m_threads->joinAll();
    m_server.reset();
}

void LoopbackServer::Route(const std::string& path, const Reply& reply)
{
    Route(path, [reply](const RecordedRequest&) { return reply; });
}

void LoopbackServer::Route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each path has at most one kind of route; a stale raw route would otherwise win in Serve.
    m_rawHandlers.erase(path);
    m_handlers[path] = std::move(handler);
}

void LoopbackServer::RouteRaw(const std::string& path, RawHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.erase(path);
    m_rawHandlers[path] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t LoopbackServer::RequestCount(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                  [&](const RecordedRequest& r) { return r.path == path; }));
}

bool LoopbackServer::WaitForRequests(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when enough requests are recorded already; Record wakes the wait for each
    // new request, and the result is false on timeout.
    return m_requestArrived.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                      [&](const RecordedRequest& r) { return r.path == path; })) >=
               count;
    });
}

void LoopbackServer::Record(const RecordedRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_requestArrived.notify_all();
}

bool LoopbackServer::Delay(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait yields true once stopping is set; negated, true means that the full delay passed.
    return !m_requestArrived.wait_for(lock, delay, [this] { return m_stopping; });
}

void LoopbackServer::Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // The query is dropped because routes are keyed by path alone.
    const std::string path = Poco::URI(request.getURI()).getPath();
    Handler handler;
    RawHandler rawHandler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The handler is copied out so that it runs without the lock and may itself call Route or
        // Requests.
        if (auto raw = m_rawHandlers.find(path); raw != m_rawHandlers.end())
        {
            rawHandler = raw->second;
        }
        else if (auto found = m_handlers.find(path); found != m_handlers.end())
        {
            handler = found->second;
        }
    }

    RecordedRequest recorded;
    recorded.arrived = std::chrono::steady_clock::now();
    recorded.method = request.getMethod();
    recorded.target = request.getURI();
    recorded.path = path;
    for (const auto& header : request)
    {
        recorded.headers.emplace_back(header.first, header.second);
    }
    recorded.chunked = request.getChunkedTransferEncoding();
    recorded.hasContentLength = request.hasContentLength();

    if (rawHandler)
    {
        // A raw exchange is recorded before its body is read, with an empty body; the handler
        // reads the stream itself.
        Record(recorded);
        rawHandler(request, response);
        return;
    }

    std::ostringstream body;
    // The whole body is read before the handler runs; POCO's stream already undoes chunked
    // transfer.
    Poco::StreamCopier::copyStream(request.stream(), body);
    recorded.body = body.str();
    Record(recorded);

    Answer(handler ? handler(recorded) : Reply::Status(404, "{\"error\":\"no such path\"}"), request, response);
}

void LoopbackServer::Answer(const Reply& reply, Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response)
{
    // If Stop comes during the delay, nothing is sent.
    if (reply.delay.count() > 0 && !Delay(reply.delay))
    {
        return;
    }
    if (reply.fault == Reply::Fault::None)
    {
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
        for (const auto& header : reply.headers)
        {
            response.add(header.first, header.second);
        }
        response.sendBuffer(reply.body.data(), reply.body.size());
        return;
    }

    // Everything else is written to the bare connection, which is then closed.
    Poco::Net::StreamSocket socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
    try
    {
        // CloseWithoutAnswer matches no branch here, so only the shutdown and close below apply to
        // it.
        if (reply.fault == Reply::Fault::NotHttp)
        {
            SendAll(socket, "this is not an HTTP answer\r\n\r\n" + reply.body);
        }
        else if (reply.fault == Reply::Fault::Generated)
        {
            SendGenerated(reply, socket);
        }
        else if (reply.fault == Reply::Fault::CutBodyShort)
        {
            SendAll(socket, CutReply(reply));
        }
        socket.shutdown();
    }
    catch (const Poco::Exception&)
    {
        // The client went away first; nothing to do.
    }
    // Runs even after an exception, so the connection never stays open.
    socket.close();
}
void LoopbackServer::SendGenerated(const Reply& reply, Poco::Net::StreamSocket& socket)
{
    if (!SendAll(socket, reply.rawHead))
    {
        return;
    }
    std::string piece;
    // Stops when the generator reports its end or a send fails, whichever comes first.
    while (reply.generate(piece) && SendAll(socket, piece))
    {
        // The pace is waited between pieces, and Stop cuts the wait short.
        if (reply.pace.count() > 0 && !Delay(reply.pace))
        {
            return;
        }
    }
}
} // namespace TestSupport
