#pragma once

// TLS for the cloud stand-ins: a test authority and server certificates,
// made in the sandbox on first use (no key is stored with the sources).

#include <Poco/Net/Context.h>
#include <wx/string.h>

namespace TestSupport
{
enum class ServerCertificate
{
    Localhost,  // issued by the test authority for "localhost" and 127.0.0.1
    SelfSigned, // the same names, but no authority vouches for it
    OtherHost   // issued by the test authority, for "other.invalid" only
};

Poco::Net::Context::Ptr ServerTlsContext(ServerCertificate certificate = ServerCertificate::Localhost);

// Makes POCO's default client context trust the test authority only, with
// the host name checked, as a host sets up its TLS. Before the first request.
void TrustTestAuthority();
// The authority's certificate (PEM file).
wxString TestAuthorityFile();
} // namespace TestSupport
