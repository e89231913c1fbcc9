/*
 * Sends a GET with the header fields given at construction; the base's SendWithoutBody fills
 * m_response and m_responseBody, or records the failure and returns false.
 */
#include <DorvanNebiConnector/DorvanNebiHTTPSGetRestClient.h>

#include <runtime/DorvanNebiLog.h>

#include <Poco/Net/HTTPRequest.h>

DorvanNebiHTTPSGetRestClient::DorvanNebiHTTPSGetRestClient(const Poco::URI& uri, const HeaderFields& headers)
    : DorvanNebiHTTPSRestClient(uri),
      m_headers(headers)
{
}

DorvanNebiHTTPSGetRestClient::~DorvanNebiHTTPSGetRestClient() = default;

bool DorvanNebiHTTPSGetRestClient::SendRequest()
{
    return SendWithoutBody(Poco::Net::HTTPRequest::HTTP_GET, m_headers, DORVAN_NEBI_FUNCTION, "HTTP_GET ", m_response,
                           m_responseBody);
}
