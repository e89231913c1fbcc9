#pragma once

/// @file
/// The system's trusted certificate authorities for a POCO TLS context.

#include <CoreServices/CoreServicesExport.h>

#include <cstddef>

namespace Poco::Net
{
class Context;
}

/// The system's trusted certificate authorities for the host's TLS set-up.
namespace SystemCertificates
{
/// Makes a POCO client context trust the certificate authorities that the
/// operating system trusts, for verifying the servers it connects to:
///
/// - Windows: OpenSSL knows no certificate store there, so every certificate
///   of the system store "ROOT" (the current user's view of it: the machine's
///   trusted roots and the user's own) is copied into the context's OpenSSL
///   certificate store. Certificates OpenSSL cannot read are skipped.
/// - Elsewhere: OpenSSL's default locations (the system's CA bundle, or the
///   file and folder that SSL_CERT_FILE and SSL_CERT_DIR name) are added to
///   the context.
///
/// Adds to what the context already trusts and never throws. Call it once per
/// context, before the context's first connection, from the thread that sets
/// up TLS (usually the GUI thread, before InitializeDorvanNebiConnector()).
/// @param context the client context, e.g. the one the host makes POCO's
///        default client context.
/// @return Windows: how many certificates were copied; 0 when the store
///         cannot be opened (logged) or is empty. Elsewhere 0: OpenSSL reads
///         the default locations when it verifies.
CORESERVICES_EXPORT std::size_t TrustSystemRoots(Poco::Net::Context& context);

#ifdef _WIN32
/// Windows: copies every certificate of the current user's system store
/// storeName into the context's certificate store, as trusted authorities.
/// @param context the client context.
/// @param storeName "ROOT", "CA", or a store of the host's own.
/// @return how many were copied; 0 when the store cannot be opened (logged)
///         or is empty.
CORESERVICES_EXPORT std::size_t TrustWindowsStore(Poco::Net::Context& context, const wchar_t* storeName);
#endif
} // namespace SystemCertificates
