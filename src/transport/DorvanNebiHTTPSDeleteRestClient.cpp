/*
 * Sends an HTTP DELETE with the header fields given at construction and no body through
 * SendWithoutBody, passing the function name, the "HTTP_DELETE " label and the response and body
 * members to fill.
 */
#include <DorvanNebiConnector/DorvanNebiHTTPSDeleteRestClient.h>

#include <runtime/DorvanNebiLog.h>

#include <Poco/Net/HTTPRequest.h>

DorvanNebiHTTPSDeleteRestClient::DorvanNebiHTTPSDeleteRestClient(const Poco::URI& uri, const HeaderFields& headers)
    : DorvanNebiHTTPSRestClient(uri),
      m_headers(headers)
{
}

DorvanNebiHTTPSDeleteRestClient::~DorvanNebiHTTPSDeleteRestClient() = default;

bool DorvanNebiHTTPSDeleteRestClient::SendRequest()
{
    return SendWithoutBody(Poco::Net::HTTPRequest::HTTP_DELETE, m_headers, DORVAN_NEBI_FUNCTION, "HTTP_DELETE ",
                           m_response, m_responseBody);
}
