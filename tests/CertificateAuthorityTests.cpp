// The certificate authority of the test servers and the cloud stand-in.

#include "TestHost.h"

#include <CertificateAuthority.h>
#include <CoreServices/GlobalUtils.h>

#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Net/X509Certificate.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace
{
// Parses PEM text into a certificate object. The certificate constructor reads from a stream, so
// the text is wrapped in one first.
Poco::Crypto::X509Certificate Certificate(const std::string& pem)
{
    std::istringstream text(pem);
    return Poco::Crypto::X509Certificate(text);
}
} // namespace

TEST(CertificateAuthority, ReloadedAuthorityIssuesForExactlyTheGivenNamesAndRefusesWhatCannotServe)
{
    using namespace DorvanNebiPki;
    const CertificateAuthority created = CertificateAuthority::Create("Stand-in authority");
    const std::filesystem::path directory = GlobalUtils::ToFileSystemPath(TestSupport::SandboxDir());
    // The certificate is written with false and the key with true. The permission check below
    // shows that true leaves the key file with no group or others bits on POSIX.
    WritePemFile(directory / "ca.pem", created.GetCredentials().certificatePem, false);
    WritePemFile(directory / "ca-key.pem", created.GetCredentials().privateKeyPem, true);
#ifndef _WIN32
    // The key is private (Windows has no POSIX permission bits to check).
    const auto keyPermissions = std::filesystem::status(directory / "ca-key.pem").permissions();
    EXPECT_EQ(keyPermissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
#endif

    // The authority is loaded from the files just written, so the round trip through disk is
    // exercised and not only the in-memory credentials.
    const CertificateAuthority loaded = CertificateAuthority::Load(
        Credentials{ReadPemFile(directory / "ca.pem"), ReadPemFile(directory / "ca-key.pem")});
    const Credentials server = loaded.IssueServerCertificate({{"localhost", "cloud.test"}, {"127.0.0.1", "::1"}});

    const Poco::Crypto::X509Certificate authority = Certificate(created.GetCredentials().certificatePem);
    const Poco::Crypto::X509Certificate issued = Certificate(server.certificatePem);
    // The certificate was issued through the loaded authority but is checked against the created
    // one, which shows the reload kept the same signing identity.
    EXPECT_TRUE(issued.issuedBy(authority));
    EXPECT_EQ(issued.commonName(), "localhost");
    for (const char* name : {"localhost", "cloud.test", "127.0.0.1"})
    {
        EXPECT_TRUE(Poco::Net::X509Certificate::verify(issued, name)) << name;
    }
    // A name that was not given must fail, so the certificate covers exactly the listed names and
    // addresses.
    EXPECT_FALSE(Poco::Net::X509Certificate::verify(issued, "other.test"));

    const Credentials selfSigned = MakeSelfSignedServerCertificate({{"localhost"}, {}});
    // A self-signed certificate is signed only by itself, never by the test authority.
    EXPECT_FALSE(Certificate(selfSigned.certificatePem).issuedBy(authority));
    EXPECT_TRUE(Certificate(selfSigned.certificatePem).issuedBy(Certificate(selfSigned.certificatePem)));

    // Refused: a server certificate as authority, a key of another
    // certificate, no PEM, no names, a name for an address.
    EXPECT_THROW(CertificateAuthority::Load(server), std::runtime_error);
    EXPECT_THROW(CertificateAuthority::Load({created.GetCredentials().certificatePem, server.privateKeyPem}),
                 std::runtime_error);
    EXPECT_THROW(CertificateAuthority::Load({"no PEM", "at all"}), std::runtime_error);
    // Issuing with no names and no addresses at all is refused.
    EXPECT_THROW(loaded.IssueServerCertificate({{}, {}}), std::runtime_error);
    EXPECT_THROW(loaded.IssueServerCertificate({{}, {"not-an-address"}}), std::runtime_error);
}
