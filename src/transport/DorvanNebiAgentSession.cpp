/*
 * Builds the session for one request to the local agent. The constructor picks its time-out from
 * the request path through IsInteractivePage, which matches the path's ending against three agent
 * page paths, and clears any proxy. ReadBody passes the base session's own read on to callers that
 * frame the body themselves.
 */
#include <transport/DorvanNebiAgentSession.h>

#include <runtime/DorvanNebiConnectorConstants.h>

#include <Poco/Timespan.h>

#include <string>

namespace DorvanNebi::transport
{
namespace
{
bool EndsWith(const std::string& text, const std::string& ending)
{
    // The size check comes first so that the subtraction cannot wrap; an empty ending always
    // matches.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

long TimeoutSecondsFor(const Poco::URI& uri)
{
    return DorvanNebiAgentSession::IsInteractivePage(uri) ? DorvanNebiConstants::kAgentSessionTimeoutSeconds
                                                          : DorvanNebiConstants::kAgentQuickTimeoutSeconds;
}
} // namespace

DorvanNebiAgentSession::DorvanNebiAgentSession(const Poco::URI& uri)
    : Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort())
{
    // Whole seconds, zero microseconds.
    setTimeout(Poco::Timespan(TimeoutSecondsFor(uri), 0));
    // The agent is always reached directly, whatever proxy the process uses.
    setProxyConfig(Poco::Net::HTTPClientSession::ProxyConfig());
}

bool DorvanNebiAgentSession::IsInteractivePage(const Poco::URI& uri)
{
    const std::string& path = uri.getPath();
    // Only the path's ending is compared, so any prefix before a page path still counts as that
    // page.
    for (const char* page : {DorvanNebiConstants::kAgentLoginUiPath, DorvanNebiConstants::kAgentSignUpUiPath,
                             DorvanNebiConstants::kAgentInviteUserUiPath})
    {
        if (EndsWith(path, page))
        {
            return true;
        }
    }
    return false;
}

int DorvanNebiAgentSession::ReadBody(char* buffer, std::streamsize length)
{
    // Makes the base class's protected read reachable to callers.
    return Poco::Net::HTTPSession::read(buffer, length);
}
} // namespace DorvanNebi::transport
