#include <transport/DorvanNebiHTTPSSession.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace DorvanNebi::transport
{
namespace
{
bool IsHostNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// An IP address exactly as it is written back: the system's parser stops at
// white space and takes "127.0.0.1<CR><LF>X-Field: ..." for 127.0.0.1, so
// whatever follows the address would reach the Host field of every request.
bool IsCanonicalAddress(const std::string& host)
{
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(host, address) && Poco::icompare(address.toString(), host) == 0;
}

// The host of a cloud URI comes from the configuration as it is. Only a DNS
// name or an IP address is looked up and connected to: a path, a port, user
// information or a line break there would otherwise go to the name resolver,
// to a proxy's CONNECT line or into the Host field.
const std::string& CheckedHost(const std::string& host)
{
    const bool isName = !host.empty() && host.size() <= DorvanNebiConstants::kMaxHostNameLength &&
                        std::all_of(host.begin(), host.end(), IsHostNameCharacter);
    if (!isName && !IsCanonicalAddress(host))
    {
        throw Poco::InvalidArgumentException("the cloud host in the configuration is no host name");
    }
    return host;
}

void FailHeader(const std::string& reason)
{
    throw Poco::Net::MessageException(reason);
}
} // namespace

DorvanNebiHTTPSSession::DorvanNebiHTTPSSession(const Poco::URI& uri)
    : Poco::Net::HTTPSClientSession(CheckedHost(uri.getHost()), uri.getPort()),
      m_speedFloor(DorvanNebiConstants::kCloudSpeedFloorBytes,
                   std::chrono::seconds(DorvanNebiConstants::kCloudSpeedFloorSeconds))
{
    setTimeout(Poco::Timespan(DorvanNebiConstants::kCloudConnectTimeoutSeconds, 0),
               Poco::Timespan(DorvanNebiConstants::kCloudSendReceiveTimeoutSeconds, 0),
               Poco::Timespan(DorvanNebiConstants::kCloudSendReceiveTimeoutSeconds, 0));
}

void DorvanNebiHTTPSSession::ReceiveHeader(Poco::Net::HTTPResponse& response)
{
    flushRequest();
    m_speedFloor.Restart();
    do
    {
        ReadHeaderOnce(response);
    } while (response.getStatus() == Poco::Net::HTTPResponse::HTTP_CONTINUE);
}

// Byte by byte off the session's buffer up to the empty line, each byte
// counted against the low-speed limit, then parsed as POCO parses it.
void DorvanNebiHTTPSSession::ReadHeaderOnce(Poco::Net::HTTPResponse& response)
{
    std::string header;
    while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0)
    {
        if (header.size() >= 2 && header.compare(header.size() - 2, 2, "\n\n") == 0)
        {
            break;
        }
        const int c = get();
        m_speedFloor.Moved(c == std::char_traits<char>::eof() ? 0 : 1);
        if (c == std::char_traits<char>::eof())
        {
            FailHeader(header.empty() ? "no response" : "the response header ended early");
        }
        if (header.size() == DorvanNebiConstants::kMaxResponseHeaderLength)
        {
            FailHeader("the response header is too long");
        }
        header += static_cast<char>(c);
    }
    response.clear();
    std::istringstream text(header);
    try
    {
        response.read(text);
    }
    catch (const Poco::Exception& e)
    {
        // A status line or field that does not parse is a malformed answer,
        // whatever POCO calls it.
        FailHeader("the response header is malformed: " + DorvanNebi::runtime::TextOf(e));
    }
}

int DorvanNebiHTTPSSession::ReadBody(char* buffer, std::streamsize length)
{
    const int n = Poco::Net::HTTPSession::read(buffer, length);
    m_speedFloor.Moved(n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
}

int DorvanNebiHTTPSSession::write(const char* buffer, std::streamsize length)
{
    const int n = Poco::Net::HTTPSClientSession::write(buffer, length);
    m_speedFloor.Moved(n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
}

void DorvanNebiHTTPSSession::SendBody(const char* data, std::size_t length)
{
    while (length > 0)
    {
        const int n = write(data, static_cast<std::streamsize>(length));
        if (n <= 0)
        {
            throw Poco::Net::NetException("the connection took no more of the request body");
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}
} // namespace DorvanNebi::transport
