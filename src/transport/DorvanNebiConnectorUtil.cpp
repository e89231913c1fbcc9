#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>

#include <transport/DorvanNebiAgentSession.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiConnectorThreads.h>
#include <transport/DorvanNebiHTTPSBodyReader.h>

#include <runtime/DorvanNebiLog.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <memory>

using namespace DorvanNebi::transport;

namespace
{
using namespace DorvanNebiConstants;
using DorvanNebi::runtime::LoggableAnswer;
using DorvanNebi::runtime::TextOf;

// The value at Key in the cloud configuration. Read before every request:
// the key's text is made once, not converted anew each time.
template <const char* Key, typename T>
T ReadCloudConfig(const T& defaultValue)
{
    const std::shared_ptr<GenericConfig> config = DorvanNebiConnector::GetInstance()->GetCloudConfig();
    return config->GetValue<T>(DorvanNebi::runtime::TextConstant<Key>(), defaultValue);
}

std::string RequestTarget(const Poco::URI& uri)
{
    const std::string target = uri.getPathAndQuery();
    return target.empty() ? "/" : target;
}
} // namespace

namespace DorvanNebiConnectorUtil
{
unsigned short GetLocalhostPort()
{
    return ReadCloudConfig<kKeyQuarlPort, unsigned short>(kDefaultQuarlPort);
}

Poco::URI MakeLocalhostURI(const std::string& path)
{
    Poco::URI uri;
    uri.setScheme(kAgentScheme);
    uri.setHost(kAgentHost);
    uri.setPort(GetLocalhostPort());
    uri.setPath(std::string(kAgentApiBase) + path);
    return uri;
}

bool SendHTTPRequest(const Poco::URI& uri, std::string& response)
{
    std::unique_ptr<DorvanNebiAgentSession> session;
    try
    {
        session = std::make_unique<DorvanNebiAgentSession>(uri);
    }
    catch (const std::exception& e)
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceUtil) << "HTTPClientSession creation failed, message " << TextOf(e);
        return false;
    }

    const std::string target = RequestTarget(uri);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse httpResponse;
    try
    {
        // An interactive page may keep the agent's answer back for days: at
        // process exit the connection is cut rather than waited for.
        const DorvanNebi::runtime::ConnectionCutAtExit cutAtExit(*session);
        session->sendRequest(request);
        session->receiveResponse(httpResponse);
        if (httpResponse.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            response.clear();
            DORVAN_NEBI_LOG(SeverityError, kLogSourceUtil) << "HTTPRequest " << target << " failed";
            return true;
        }
        // Read with its framing checked and its size bounded: an answer cut
        // short or without end is a failed exchange, never a short record.
        DorvanNebiAgentSession& agent = *session;
        DorvanNebiHTTPSBodyReader body([&agent](char* buffer, std::streamsize length) {
            return agent.ReadBody(buffer, length);
        }, httpResponse, kMaxBodyInMemory);
        response = body.ReadWhole();
        // The body of the login data record carries the API key and secret.
        DORVAN_NEBI_LOG(SeverityTrace, kLogSourceUtil)
            << "HTTPRequest " << target << " success, response " << LoggableAnswer(response);
    }
    catch (const std::exception& e)
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceUtil)
            << "HTTPRequest " << target << " exception, message " << TextOf(e);
        return false;
    }
    return true;
}

Poco::URI MakeCloudURI(const std::string& path)
{
    Poco::URI uri;
    uri.setScheme(ReadCloudConfig<kKeyNebiProtocol, std::string>(kDefaultNebiProtocol));
    uri.setHost(ReadCloudConfig<kKeyNebiDomain, std::string>(kDefaultNebiDomain));
    uri.setPort(ReadCloudConfig<kKeyNebiPort, unsigned short>(kDefaultNebiPort));
    uri.setPath(ReadCloudConfig<kKeyNebiApiVersion, std::string>(kDefaultNebiApiVersion) + path);
    return uri;
}
} // namespace DorvanNebiConnectorUtil
