#pragma once

/// @file
/// Addresses of the agent and the cloud, and one request to the agent.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>

#include <Poco/URI.h>

#include <string>

/// Addresses of the local agent and the cloud, from the cloud configuration
/// ("quarlconfig.json" beside the host's executable), and the one request to
/// the agent. Callable from any thread once the connector exists.
namespace DorvanNebiConnectorUtil
{
/// The local agent's TCP port. Read afresh on every call.
/// @return "quarlport" of the cloud configuration; 7285 when absent or not a
///         16-bit decimal number.
DORVANNEBICONNECTOR_EXPORT unsigned short GetLocalhostPort();

/// The address of an agent request.
/// @param path the request's path below /api/v1, starting with "/".
/// @return `http://127.0.0.1:<agent port>/api/v1<path>`
DORVANNEBICONNECTOR_EXPORT Poco::URI MakeLocalhostURI(const std::string& path);

/// One HTTP/1.1 GET to the local agent, never through a proxy. Blocks until
/// the exchange ends: call it on a worker thread, never the GUI thread. The
/// agent's interactive pages (login, sign-up, invite user) may take days to
/// answer; every other request times out after 30 s.
/// @param uri the request, from MakeLocalhostURI().
/// @param response receives the body of an answer with status 200; emptied
///        for any other status; left as it was when the exchange failed.
/// @return false when the exchange failed (agent not listening, connection
///         broken, time-out, malformed answer, a body cut short or larger
///         than 4 MiB); true when an answer arrived.
DORVANNEBICONNECTOR_EXPORT bool SendHTTPRequest(const Poco::URI& uri, std::string& response);

/// The address of a cloud request, each part read afresh from the cloud
/// configuration, with its default when absent.
/// @param path the request's path below the API version, starting with "/".
/// @return `<nebiprotocol>://<nebidomain>:<nebiport><nebiclientappapiversion><path>`
DORVANNEBICONNECTOR_EXPORT Poco::URI MakeCloudURI(const std::string& path);
} // namespace DorvanNebiConnectorUtil
