#pragma once

/// @file
/// The system's proxy settings for the connections a host's libraries make
/// through POCO.

#include <CoreServices/CoreServicesExport.h>

#include <string>

/// Installs proxy settings as POCO's process-wide proxy configuration
/// (Poco::Net::HTTPClientSession::setGlobalProxyConfig), which every POCO
/// HTTP(S) session made afterwards starts with. The connector's cloud
/// sessions follow it; its sessions to the local agent never use a proxy.
/// Call these functions at start-up, on the GUI thread, before the first
/// request (sessions made before keep the configuration they started with).
/// A host may instead set POCO's configuration itself.
namespace SystemProxy
{
/// Reads the system's proxy settings for HTTPS and installs them with
/// UseProxy():
/// - Linux and other Unix systems: the environment variables https_proxy
///   (or HTTPS_PROXY) and no_proxy (or NO_PROXY); the lower-case name wins.
/// - Windows: the current user's Internet settings
///   (WinHttpGetIEProxyConfigForCurrentUser): the proxy for https, or the
///   one for every protocol, and the bypass list ("<local>" stands for host
///   names without a dot). Automatic detection and configuration scripts
///   (PAC) are not supported: they are logged and ignored.
/// Without a proxy setting POCO's configuration is made empty (direct
/// connections).
/// @return true when a proxy is now in use.
CORESERVICES_EXPORT bool UseSystemProxy();

/// Installs one proxy as POCO's process-wide proxy configuration. User name
/// and password in the proxy's address become POCO's proxy credentials
/// (HTTP basic authentication); they never reach the log.
/// @param proxy "[http://][user[:password]@]host[:port]" (port 1080 when
///        none is given); an empty text means no proxy. A proxy spoken to over
///        TLS (https://) or SOCKS is not supported: it is logged and no proxy
///        is installed.
/// @param noProxy the hosts reached directly, separated by commas,
///        semicolons or blanks: "*" for every host; "<local>" for every host
///        name without a dot; a name, which also covers every name below it
///        ("example.com" and ".example.com" cover "example.com" and
///        "a.example.com"); an IP address, which covers that address only
///        (so "localhost" and "127.0.0.1" are separate entries); "*" inside an
///        entry stands for any characters. A port after an entry is ignored;
///        address ranges ("10.0.0.0/8") are not supported and are logged.
/// @return true when a proxy is now in use.
CORESERVICES_EXPORT bool UseProxy(const std::string& proxy, const std::string& noProxy);
} // namespace SystemProxy
