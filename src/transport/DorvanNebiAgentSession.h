#pragma once

// The HTTP session of one request to the local agent. Internal: not installed
// with the public headers.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>

#include <ios>

namespace DorvanNebi::transport
{
// A plain HTTP session to the host and port of an agent URI, never through a
// proxy. Its time-out depends on the page: the interactive pages, which
// answer only once a person has finished with them, wait for days; every
// other request is answered by the agent itself and waits a short while.
// Besides the streams of its base it lets a caller read the response body
// itself, so that the caller can check the body's framing and size (see
// DorvanNebiHTTPSBodyReader).
class DorvanNebiAgentSession : public Poco::Net::HTTPClientSession
{
public:
    explicit DorvanNebiAgentSession(const Poco::URI& uri);

    // Whether the path of uri is one of the agent's interactive pages.
    static bool IsInteractivePage(const Poco::URI& uri);

    // Up to length bytes of what follows the response header: first the bytes
    // the session has already buffered, then straight from the connection;
    // 0 when the agent has closed the connection.
    int ReadBody(char* buffer, std::streamsize length);
};
} // namespace DorvanNebi::transport
