#pragma once

/// @file
/// The cloud's DELETE client.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSRestClient.h>

#include <Poco/Net/HTTPResponse.h>

#include <string>

/// A DELETE request to the cloud that removes a resource (a backup); the answer is kept in memory.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiHTTPSDeleteRestClient : public DorvanNebiHTTPSRestClient
{
public:
    /// @param uri the resource.
    /// @param headers the request's header fields.
    DorvanNebiHTTPSDeleteRestClient(const Poco::URI& uri, const HeaderFields& headers);
    ~DorvanNebiHTTPSDeleteRestClient() override; ///< Nothing to release.

    /// Sends the request on the calling thread (a worker).
    /// @return true when an answer arrived and its body was read, whatever
    ///         its status: a caller succeeds only with true and then status
    ///         200 in m_response. False, with a log line, when the exchange
    ///         failed (connection, TLS, time-out, malformed answer);
    ///         m_response and m_responseBody then say nothing. A body cut
    ///         short, or larger than 4 MiB, is a failed exchange.
    bool SendRequest() override;

    HeaderFields m_headers;             ///< the request's header fields
    Poco::Net::HTTPResponse m_response; ///< the answer's status and header, after SendRequest() returned true
    std::string m_responseBody;         ///< the answer's body, after SendRequest() returned true
};
