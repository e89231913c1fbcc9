/*
 * Base of the HTTPS REST clients. It builds a request from the URI's path and query and a map of
 * header fields, refusing any field that could break the header, then sends it over a new session
 * and reads the answer and its body into memory up to a bound. SendWithoutBody runs these steps in
 * order inside one try, so an exception from any step becomes a recorded failure outcome, a log
 * line and false. PrepareRequest must come before sendRequest, and ReceiveHeader before
 * ReadBodyInMemory, because the body reader takes its framing from the parsed response.
 */
#include <DorvanNebiConnector/DorvanNebiHTTPSRestClient.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <transport/DorvanNebiExchangeOutcome.h>
#include <transport/DorvanNebiHTTPSBodyReader.h>
#include <transport/DorvanNebiHTTPSSession.h>

#include <CoreServices/Logger.h>

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>

using namespace DorvanNebi::transport;

namespace
{
// RFC 9110 token characters: what a header field name may consist of.
bool IsTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsLineBreakOrNul(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

// A name that is no token, or a value with a line break, would let the text
// of a field (credentials from the agent, say) end the header early or add
// fields of its own.
void CheckHeaderField(const std::string& name, const std::string& value)
{
    // An empty name is refused as well. For example, X-Key passes, while X Key (a space) and X:Key
    // (a colon) both throw.
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenCharacter))
    {
        throw Poco::InvalidArgumentException("unusable header field name", name);
    }
    // Only CR, LF and NUL are refused in a value; a tab and other bytes go out unchanged.
    if (std::any_of(value.begin(), value.end(), IsLineBreakOrNul))
    {
        throw Poco::InvalidArgumentException("line break or NUL in the value of the header field", name);
    }
}
} // namespace

DorvanNebiHTTPSRestClient::DorvanNebiHTTPSRestClient(const Poco::URI& uri) : m_uri(uri)
{
}

DorvanNebiHTTPSRestClient::~DorvanNebiHTTPSRestClient() = default;

std::string DorvanNebiHTTPSRestClient::RequestTarget() const
{
    const std::string target = m_uri.getPathAndQuery();
    // A URI of a bare host has an empty path and query, but the request line still needs a target,
    // so it gets "/".
    return target.empty() ? "/" : target;
}

void DorvanNebiHTTPSRestClient::PrepareRequest(Poco::Net::HTTPRequest& request, const std::string& method,
                                               const HeaderFields& headers) const
{
    request.setMethod(method);
    request.setURI(RequestTarget());
    request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    // A std::map hands its entries out in ascending key order, byte by byte.
    for (const auto& field : headers)
    {
        // Each field is checked just before it is added. A bad field therefore throws with the
        // earlier fields already on request; the callers' request is local and is dropped with the
        // exception.
        CheckHeaderField(field.first, field.second);
        request.add(field.first, field.second);
    }
}

bool DorvanNebiHTTPSRestClient::SendWithoutBody(const std::string& method, const HeaderFields& headers,
                                                const char* function, const char* logName,
                                                Poco::Net::HTTPResponse& response, std::string& responseBody)
{
    try
    {
        // A new session for each call. Its constructor checks the host before connecting, so an
        // unusable host fails here without any traffic.
        DorvanNebiHTTPSSession session(m_uri);
        Poco::Net::HTTPRequest request;
        PrepareRequest(request, method, headers);
        session.sendRequest(request);
        // This sends what is left of the request, then reads the header, skipping any interim 100
        // Continue.
        session.ReceiveHeader(response);
        responseBody = ReadBodyInMemory(session, response);
        // The status is not judged here: an answer such as 404 or 500 also returns true, with its
        // body, and the caller decides what it means.
        return true;
    }
    catch (const std::exception& e)
    {
        return FailWith(e, function, logName);
    }
}

std::string DorvanNebiHTTPSRestClient::ReadBodyInMemory(DorvanNebiHTTPSSession& session,
                                                         const Poco::Net::HTTPResponse& response)
{
    // Reading goes through ReadBody, so the body is also held to the low-speed limit, and the
    // reader stops at kMaxBodyInMemory.
    DorvanNebiHTTPSBodyReader body([&session](char* buffer, std::streamsize length) {
        return session.ReadBody(buffer, length);
    }, response, DorvanNebiConstants::kMaxBodyInMemory);
    return body.ReadWhole();
}

void DorvanNebiHTTPSRestClient::LogFailure(const char* function, int line, const std::string& message)
{
    SetLevelAndGetLogger(SeverityError, DorvanNebiConstants::kLogSourceRestClient, function, line) << message;
}

bool DorvanNebiHTTPSRestClient::FailWith(const std::exception& e, const char* function, const char* logName)
{
    // m_failure keeps the outcome classified from e, for the caller to read after false. The log
    // line holds the method label, the target with its query and the exception's text, but no
    // header field.
    m_failure = DorvanNebi::transport::DorvanNebiExchangeOutcome::FailedWith(e).Failure();
    LogFailure(function, __LINE__, logName + RequestTarget() + " failed, message " + DorvanNebi::runtime::TextOf(e));
    return false;
}
