#pragma once

/// @file
/// The base of the cloud's REST clients.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>
#include <DorvanNebiConnector/DorvanNebiFailure.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <wx/object.h>

#include <map>
#include <string>

namespace DorvanNebi::transport
{
class DorvanNebiHTTPSSession;
}

/// One request to the cloud's REST interface over HTTPS. A client object
/// serves exactly one SendRequest() call: construct it with the URI (from
/// DorvanNebiConnectorUtil::MakeCloudURI()) and the header fields, call
/// SendRequest() on a worker thread (it blocks until the exchange has ended),
/// then read the outcome from the object's fields. Every request opens its
/// own TLS connection, with the process's default client TLS context and
/// POCO's process-wide proxy configuration, and closes it before SendRequest()
/// returns. The scheme of the URI has no effect: the request always goes over
/// TLS to its host and port. The backup component uses these clients; a host
/// rarely needs them directly.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiHTTPSRestClient : public wxObject
{
public:
    /// Header fields by name, sent in ascending name order.
    using HeaderFields = std::map<std::string, std::string>;

    /// @param uri where the request goes.
    explicit DorvanNebiHTTPSRestClient(const Poco::URI& uri);
    /// Nothing to release: the connection is closed by SendRequest().
    ~DorvanNebiHTTPSRestClient() override;

    DorvanNebiHTTPSRestClient(const DorvanNebiHTTPSRestClient&) = delete;            ///< not copyable
    DorvanNebiHTTPSRestClient& operator=(const DorvanNebiHTTPSRestClient&) = delete; ///< not copyable

    /// Performs the exchange, on the calling thread (a worker, never the GUI
    /// thread: it may take up to the cloud's time-outs).
    /// @return what true and false mean is each client's own.
    virtual bool SendRequest() = 0;

    /// Where the request goes.
    Poco::URI m_uri;
    /// Why the exchange failed, after SendRequest() returned false.
    DorvanNebiFailure m_failure;

protected:
    /// @return the path and query of m_uri as sent, or "/" when both are empty.
    std::string RequestTarget() const;

    /// The one place where a request is made: method, target, HTTP/1.1 and
    /// each header field once, in ascending name order. Throws
    /// Poco::InvalidArgumentException for a field whose name or value would
    /// break the header (a line break, a NUL, a name that is no token), so
    /// that such a request is never sent.
    /// @param request the request to fill.
    /// @param method the HTTP method.
    /// @param headers the header fields.
    void PrepareRequest(Poco::Net::HTTPRequest& request, const std::string& method,
                        const HeaderFields& headers) const;

    /// A request without a body whose answer is kept in memory, as GET and
    /// DELETE make it.
    /// @param method the HTTP method.
    /// @param headers the header fields.
    /// @param function the caller's name, for the log.
    /// @param logName the request's name in the log line.
    /// @param response receives the answer's status and header.
    /// @param responseBody receives the answer's body.
    /// @return true when an answer arrived and its whole body was read,
    ///         whatever the status; false, after logging
    ///         logName + target + " failed, message " + reason, when the
    ///         exchange failed.
    bool SendWithoutBody(const std::string& method, const HeaderFields& headers, const char* function,
                         const char* logName, Poco::Net::HTTPResponse& response, std::string& responseBody);

    /// The body of the response whose header session has just received, with
    /// its framing checked and at most 4 MiB of it.
    /// @param session the session that received the response's header.
    /// @param response the response's header.
    /// @return the body.
    /// @throws Poco::Net::MessageException for a body cut short or larger than that.
    static std::string ReadBodyInMemory(DorvanNebi::transport::DorvanNebiHTTPSSession& session, const Poco::Net::HTTPResponse& response);

    /// Logs the error line of a failed exchange.
    /// @param function the caller's name.
    /// @param line the caller's source line.
    /// @param message what failed.
    static void LogFailure(const char* function, int line, const std::string& message);

    /// Records in m_failure why the exchange failed with e, and logs
    /// logName + target + " failed, message " + the exception's text.
    /// @param e what ended the exchange.
    /// @param function the caller's name, for the log.
    /// @param logName the request's name in the log line.
    /// @return false, for SendRequest() to return.
    bool FailWith(const std::exception& e, const char* function, const char* logName);
};
