#pragma once

// The HTTPS session of one cloud request. Internal: not installed with the
// public headers.

#include <runtime/DorvanNebiConnectorThreads.h>
#include <transport/DorvanNebiSpeedFloor.h>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <cstddef>
#include <ios>

namespace DorvanNebi::transport
{
// An HTTPS session to the host and port of a cloud URI, whatever its scheme,
// with the process's default client TLS context and proxy settings. Besides
// the streams of its base it lets a caller read the response header and body
// itself, so that the caller can check the body's framing (see
// DorvanNebiHTTPSBodyReader). Every transfer, both ways, is held to the
// low-speed limit besides the per-read time-out.
class DorvanNebiHTTPSSession : public Poco::Net::HTTPSClientSession
{
public:
    // Throws Poco::InvalidArgumentException, before any connection, when the
    // URI's host is neither a host name nor an IP address in canonical form.
    explicit DorvanNebiHTTPSSession(const Poco::URI& uri);

    // Sends what is left of the request, then reads the response header
    // (skipping any interim 100 Continue) into response. Throws
    // Poco::Net::MessageException for a header that is too long or malformed,
    // Poco::TimeoutException when it trickles in below the low-speed limit.
    void ReceiveHeader(Poco::Net::HTTPResponse& response);

    // Up to length bytes of what follows the response header: first the bytes
    // the session has already buffered, then straight from the connection.
    // 0 when the server has closed the connection cleanly (TLS close_notify).
    // A connection that ends without close_notify, or breaks, throws: unlike
    // the base's own read, which takes that for a regular end.
    int ReadBody(char* buffer, std::streamsize length);

    // Sends length bytes of the request body as they are, in one write to
    // the connection where it takes them whole (counted against the
    // low-speed limit). Throws when the connection fails or times out.
    void SendBody(const char* data, std::size_t length);

protected:
    // The request, counted against the low-speed limit.
    int write(const char* buffer, std::streamsize length) override;

private:
    void ReadHeaderOnce(Poco::Net::HTTPResponse& response);

    DorvanNebiSpeedFloor m_speedFloor;
    // Made after the base, gone before it: the connection is cut at process
    // exit while the session exists.
    DorvanNebi::runtime::ConnectionCutAtExit m_cutAtExit{*this};
};
} // namespace DorvanNebi::transport
