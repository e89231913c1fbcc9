/*
 * Builds, once per process, a test certificate authority and three server certificates as PEM
 * files in the sandbox's "pki" directory, and turns them into POCO TLS contexts. Pki() is the one
 * lazily made store behind every entry point: ServerTlsContext picks a server certificate by its
 * ServerCertificate value, TrustTestAuthority installs a client context that trusts the authority
 * alone, and TestAuthorityFile returns the authority's path. Pki() also calls
 * Poco::Net::initializeSSL before it makes anything.
 */
#include "TestTls.h"

#include "TestHost.h"

#include <CertificateAuthority.h>
#include <CoreServices/GlobalUtils.h>

#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>

#include <filesystem>
#include <mutex>

namespace TestSupport
{
namespace
{
// UTF-8 paths of a PEM certificate and of its private key.
struct CertificateFiles
{
    std::string certificate;
    std::string privateKey;
};

struct TestPki
{
    std::string authorityFile;
    // The order must follow the enum's: index 0 Localhost, 1 SelfSigned, 2 OtherHost, because
    // ServerTlsContext indexes with the cast enum value.
    CertificateFiles servers[3]; // by ServerCertificate
};

// Writes NAME.pem and NAME-key.pem into directory, e.g. "localhost.pem" and "localhost-key.pem".
CertificateFiles Store(const std::filesystem::path& directory, const std::string& name,
                       const DorvanNebiPki::Credentials& credentials)
{
    const std::filesystem::path certificate = directory / (name + ".pem");
    const std::filesystem::path key = directory / (name + "-key.pem");
    DorvanNebiPki::WritePemFile(certificate, credentials.certificatePem, false);
    DorvanNebiPki::WritePemFile(key, credentials.privateKeyPem, true);
    return CertificateFiles{certificate.u8string(), key.u8string()};
}

const TestPki& Pki()
{
    // A function-local static: made on the first call only, and C++ runs its initialization once
    // even when callers race.
    static const TestPki pki = [] {
        Poco::Net::initializeSSL();
        const std::filesystem::path directory = GlobalUtils::ToFileSystemPath(SandboxDir()) / "pki";
        std::filesystem::create_directories(directory);
        const auto authority = DorvanNebiPki::CertificateAuthority::Create("Dorvan Nebi test authority");
        const DorvanNebiPki::ServerIdentity localhost{{"localhost"}, {"127.0.0.1"}};
        TestPki made;
        made.authorityFile = (directory / "authority.pem").u8string();
        DorvanNebiPki::WritePemFile(made.authorityFile, authority.GetCredentials().certificatePem, false);
        made.servers[0] = Store(directory, "localhost", authority.IssueServerCertificate(localhost));
        made.servers[1] = Store(directory, "self-signed", DorvanNebiPki::MakeSelfSignedServerCertificate(localhost));
        made.servers[2] = Store(directory, "other-host", authority.IssueServerCertificate({{"other.invalid"}, {}}));
        return made;
    }();
    return pki;
}
} // namespace

Poco::Net::Context::Ptr ServerTlsContext(ServerCertificate certificate)
{
    const CertificateFiles& files = Pki().servers[static_cast<int>(certificate)];
    // Server side: VERIFY_NONE asks no certificate of the client, and no CA location is given.
    return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, files.privateKey, files.certificate, "",
                                  Poco::Net::Context::VERIFY_NONE);
}

void TrustTestAuthority()
{
    static std::once_flag once;
    // call_once makes every later call a no-op, so the first installed client context stays.
    std::call_once(once, [] {
        // The host name check is POCO's extended verification, on by default.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", Pki().authorityFile,
                                   Poco::Net::Context::VERIFY_STRICT, 9, false);
        // Passes no passphrase handler, since the client has no key of its own; the false argument
        // makes the rejecting handler the client-side one.
        Poco::Net::SSLManager::instance().initializeClient(
            nullptr, new Poco::Net::RejectCertificateHandler(false), context);
    });
}

wxString TestAuthorityFile()
{
    return wxString::FromUTF8(Pki().authorityFile);
}
} // namespace TestSupport
