// The system's authorities in a client context: by SSL_CERT_FILE, or on Windows a user store read like "ROOT".

#include "LoopbackServer.h"
#include "TestHost.h"
#include "TestTls.h"

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/SystemCertificates.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <cstdlib>
#endif

using namespace TestSupport;

namespace
{
// Verifies the server's chain and name, trusting no authority yet.
Poco::Net::Context::Ptr VerifyingContext()
{
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_RELAXED, 9,
                                  false);
}

// Whether one HTTPS exchange went through.
bool Exchange(const Poco::Net::Context::Ptr& context, unsigned short port)
{
    try
    {
        Poco::Net::HTTPSClientSession session("localhost", port, context);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ping", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

// While it lives, the system trusts the test authority.
class SystemTrustsTestAuthority
{
public:
    SystemTrustsTestAuthority()
    {
#ifdef _WIN32
        const std::string pem = ReadFile(TestAuthorityFile());
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::vector<BYTE> der(size);
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
        m_storeName = L"DorvanNebiTest-" + GlobalUtils::GetUUID().ToStdWstring();
        HCERTSTORE store =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, m_storeName.c_str());
        m_added = store && !der.empty() &&
                  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (store)
        {
            CertCloseStore(store, 0); // saves what was added
        }
#else
        m_added = setenv("SSL_CERT_FILE", TestAuthorityFile().utf8_string().c_str(), 1) == 0;
#endif
    }

    ~SystemTrustsTestAuthority()
    {
#ifdef _WIN32
        CertUnregisterSystemStore(m_storeName.c_str(), CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_DELETE_FLAG);
#else
        unsetenv("SSL_CERT_FILE");
#endif
    }

    bool m_added = false;
#ifdef _WIN32
    std::wstring m_storeName;
#endif
};
} // namespace

// Trusted once the system trusts its authority, by a context given the
// system's authorities; a self-signed server never.
TEST(SystemCertificates, AServerIsTrustedExactlyWhenTheSystemTrustsItsAuthority)
{
    TrustTestAuthority(); // installs the handler that refuses what fails verification
    LoopbackServer server(ServerTlsContext(ServerCertificate::Localhost));
    LoopbackServer selfSigned(ServerTlsContext(ServerCertificate::SelfSigned));
    server.Route("/ping", Reply::Status(200, "pong"));
    selfSigned.Route("/ping", Reply::Status(200, "pong"));

    EXPECT_FALSE(Exchange(VerifyingContext(), server.Port()));
    SystemTrustsTestAuthority trust;
    ASSERT_TRUE(trust.m_added);
    Poco::Net::Context::Ptr after = VerifyingContext();
#ifdef _WIN32
    const std::size_t copied = SystemCertificates::TrustWindowsStore(*after, trust.m_storeName.c_str());
#else
    const std::size_t copied = SystemCertificates::TrustSystemRoots(*after);
#endif
    [[maybe_unused]] const std::size_t roots = SystemCertificates::TrustSystemRoots(*after);
    EXPECT_TRUE(Exchange(after, server.Port()));
    EXPECT_FALSE(Exchange(after, selfSigned.Port()));
#ifdef _WIN32
    EXPECT_EQ(copied, 1u); // the store holds the test authority alone
    EXPECT_GT(roots, 0u);  // "ROOT" holds the machine's roots (under Wine, the host's bundle)
#else
    EXPECT_EQ(copied, 0u);
#endif
}
