#include <CoreServices/SystemProxy.h>

#include <CoreServices/Logger.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <wx/string.h>
#include <wx/utils.h>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

#include <vector>

namespace
{
// The port of a proxy address that names none, as curl assumes.
constexpr Poco::UInt16 kDefaultProxyPort = 1080;

void Log(SeverityLevel severity, int line, const std::string& text)
{
    SetLevelAndGetLogger(severity, "CoreServices/SystemProxy", "SystemProxy", line) << text;
}

std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> entries;
    std::string entry;
    for (char c : list + ",")
    {
        if (c == ',' || c == ';' || c == ' ' || c == '\t')
        {
            if (!entry.empty())
            {
                entries.push_back(entry);
            }
            entry.clear();
        }
        else
        {
            entry += c;
        }
    }
    return entries;
}

// The entry without a trailing ":port" and without the brackets of an IPv6
// address.
std::string WithoutPort(const std::string& entry)
{
    if (!entry.empty() && entry.front() == '[')
    {
        const std::size_t close = entry.find(']');
        return close == std::string::npos ? entry.substr(1) : entry.substr(1, close - 1);
    }
    const std::size_t colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
    {
        return entry.substr(0, colon);
    }
    return entry;
}

// A regular expression matching what the text matches literally, with "*"
// standing for any characters.
std::string Pattern(const std::string& text)
{
    std::string pattern;
    for (char c : text)
    {
        if (c == '*')
        {
            pattern += ".*";
        }
        else
        {
            if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos)
            {
                pattern += '\\';
            }
            pattern += c;
        }
    }
    return pattern;
}

// One no-proxy entry as an alternative of POCO's nonProxyHosts expression,
// which must match a session's whole host name (letter case ignored).
// Empty for an entry that cannot be used.
std::string EntryPattern(const std::string& rawEntry)
{
    if (rawEntry == "<local>")
    {
        return "[^.]+";
    }
    if (rawEntry.find('/') != std::string::npos)
    {
        Log(SeverityWarning, __LINE__, "no-proxy entry \"" + rawEntry + "\" ignored: address ranges are not supported");
        return std::string();
    }
    std::string entry = WithoutPort(rawEntry);
    Poco::Net::IPAddress address;
    if (Poco::Net::IPAddress::tryParse(entry, address))
    {
        return Pattern(entry);
    }
    while (!entry.empty() && (entry.front() == '.' || (entry.front() == '*' && entry.size() > 1 && entry[1] == '.')))
    {
        entry.erase(0, entry.front() == '.' ? 1 : 2);
    }
    return entry.empty() ? std::string() : "(.*\\.)?" + Pattern(entry);
}

// Every usable entry as one expression; "*" when every host goes direct.
std::string NonProxyHosts(const std::string& noProxy)
{
    std::string expression;
    for (const std::string& entry : SplitList(noProxy))
    {
        if (entry == "*")
        {
            return "*";
        }
        const std::string pattern = EntryPattern(entry);
        if (!pattern.empty())
        {
            expression += (expression.empty() ? "" : "|") + pattern;
        }
    }
    return expression.empty() ? expression : "(?:" + expression + ")";
}

// The proxy's address as POCO's configuration, without the bypass list.
// False (logged, without the user information) when it is unusable.
bool ParseProxy(const std::string& proxy, Poco::Net::HTTPClientSession::ProxyConfig& config)
{
    const std::string withScheme = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    Poco::URI uri;
    try
    {
        uri = Poco::URI(withScheme);
    }
    catch (const Poco::Exception&)
    {
        Log(SeverityError, __LINE__, "the proxy setting is no address; no proxy is used");
        return false;
    }
    if (Poco::toLower(uri.getScheme()) != "http" || uri.getHost().empty())
    {
        Log(SeverityError, __LINE__,
            "proxy scheme \"" + uri.getScheme() + "\" not supported (only http://host:port); no proxy is used");
        return false;
    }
    config.host = uri.getHost();
    config.port = uri.getSpecifiedPort() != 0 ? uri.getSpecifiedPort() : kDefaultProxyPort;
    const std::string userInfo = uri.getUserInfo();
    const std::size_t colon = userInfo.find(':');
    // Percent-encoded in the address (a password may hold ':' or '@').
    Poco::URI::decode(userInfo.substr(0, colon), config.username);
    if (colon != std::string::npos)
    {
        Poco::URI::decode(userInfo.substr(colon + 1), config.password);
    }
    // Without a user name no credentials at all: POCO would otherwise send
    // basic authentication of an empty user and password.
    config.authMethod = config.username.empty() ? Poco::Net::HTTPClientSession::PROXY_AUTH_NONE :
                                                  Poco::Net::HTTPClientSession::PROXY_AUTH_HTTP_BASIC;
    return true;
}

void Install(const Poco::Net::HTTPClientSession::ProxyConfig& config)
{
    Poco::Net::HTTPClientSession::setGlobalProxyConfig(config);
}

#ifndef _WIN32
std::string Environment(const char* lowerName, const char* upperName)
{
    wxString value;
    if ((wxGetEnv(lowerName, &value) && !value.empty()) || (wxGetEnv(upperName, &value) && !value.empty()))
    {
        return value.utf8_string();
    }
    return std::string();
}
#else
std::string Utf8(const wchar_t* text)
{
    return text ? wxString(text).utf8_string() : std::string();
}

// From a list such as "http=h1:80;https=h2:8080" or "h3:3128": the proxy for
// https, else the one for every protocol.
std::string HttpsEntry(const std::string& proxyList)
{
    std::string common;
    for (const std::string& entry : SplitList(proxyList))
    {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
        {
            common = common.empty() ? entry : common;
        }
        else if (Poco::toLower(entry.substr(0, equals)) == "https")
        {
            return entry.substr(equals + 1);
        }
    }
    return common;
}
#endif
} // namespace

namespace SystemProxy
{
bool UseProxy(const std::string& proxy, const std::string& noProxy)
{
    Poco::Net::HTTPClientSession::ProxyConfig config;
    const std::string nonProxyHosts = NonProxyHosts(noProxy);
    if (proxy.empty() || nonProxyHosts == "*" || !ParseProxy(proxy, config))
    {
        Install(Poco::Net::HTTPClientSession::ProxyConfig());
        Log(SeverityInfo, __LINE__, "cloud connections go direct, without a proxy");
        return false;
    }
    config.nonProxyHosts = nonProxyHosts;
    Install(config);
    Log(SeverityInfo, __LINE__,
        "cloud connections go through the proxy " + config.host + ":" + std::to_string(config.port) +
            (config.username.empty() ? "" : " (with credentials)") +
            (nonProxyHosts.empty() ? "" : ", except to hosts matching " + nonProxyHosts));
    return true;
}

bool UseSystemProxy()
{
#ifdef _WIN32
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
    {
        Log(SeverityWarning, __LINE__,
            "the user's proxy settings cannot be read, error " + std::to_string(GetLastError()));
        return UseProxy(std::string(), std::string());
    }
    if (settings.fAutoDetect || settings.lpszAutoConfigUrl)
    {
        Log(SeverityWarning, __LINE__,
            "automatic proxy detection and configuration scripts are not supported: ignored");
    }
    const std::string proxy = HttpsEntry(Utf8(settings.lpszProxy));
    const std::string bypass = Utf8(settings.lpszProxyBypass);
    for (LPWSTR text : {settings.lpszAutoConfigUrl, settings.lpszProxy, settings.lpszProxyBypass})
    {
        if (text)
        {
            GlobalFree(text);
        }
    }
    return UseProxy(proxy, bypass);
#else
    return UseProxy(Environment("https_proxy", "HTTPS_PROXY"), Environment("no_proxy", "NO_PROXY"));
#endif
}
} // namespace SystemProxy
