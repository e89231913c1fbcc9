#include <transport/DorvanNebiExchangeOutcome.h>

#include <runtime/DorvanNebiConnectorText.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/String.h>

namespace
{
using DorvanNebi::runtime::TextOf;
using Kind = DorvanNebiFailure::Kind;

template <typename ExceptionType>
bool Is(const std::exception& e)
{
    return dynamic_cast<const ExceptionType*>(&e) != nullptr;
}

// OpenSSL reports a certificate it does not trust as a failed handshake whose
// text names the verification; other failed handshakes are no verdict on the
// certificate.
bool IsCertificateVerdict(const std::exception& e)
{
    if (Is<Poco::Net::CertificateValidationException>(e) || Is<Poco::Net::InvalidCertificateException>(e))
    {
        return true;
    }
    return Is<Poco::Net::SSLException>(e) &&
           Poco::toLower(TextOf(e)).find("certificate") != std::string::npos;
}

// A message is one line: a peer's text may carry line breaks of its own.
std::string OneLine(std::string text)
{
    for (char& c : text)
    {
        if (c == '\r' || c == '\n')
        {
            c = ' ';
        }
    }
    return text;
}

// Tested in this order: the answer's framing and the files are checked before
// the broader network and I/O families they belong to.
Kind KindOf(const std::exception& e)
{
    if (IsCertificateVerdict(e))
    {
        return Kind::CertificateRejected;
    }
    if (Is<Poco::Net::MessageException>(e))
    {
        return Kind::IncompleteAnswer;
    }
    if (Is<Poco::FileException>(e))
    {
        return Kind::LocalFile;
    }
    if (Is<Poco::IllegalStateException>(e))
    {
        return Kind::ShuttingDown; // no exchange begins once work has stopped
    }
    if (Is<Poco::LogicException>(e) || Is<Poco::SyntaxException>(e))
    {
        return Kind::InvalidArgument;
    }
    // Name lookup, connection, proxy, time-out, a connection that broke.
    return Kind::CloudUnreachable;
}
} // namespace

namespace DorvanNebi::transport
{
DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::Success()
{
    DorvanNebiExchangeOutcome outcome;
    outcome.m_succeeded = true;
    return outcome;
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::Refused(int status)
{
    DorvanNebiExchangeOutcome outcome = Failed(Kind::RefusedByCloud, "refused, status " + std::to_string(status));
    outcome.m_failure.httpStatus = status;
    return outcome;
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::Failed(DorvanNebiFailure::Kind kind, const std::string& reason)
{
    DorvanNebiExchangeOutcome outcome;
    outcome.m_failure.kind = kind;
    outcome.m_failure.message = wxString::FromUTF8(OneLine(reason));
    return outcome;
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::FailedWith(const std::exception& e)
{
    return Failed(KindOf(e), "failed, message " + TextOf(e));
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::FailedWithCurrentException()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return FailedWith(e);
    }
    catch (...)
    {
        return Failed(Kind::CloudUnreachable, "failed, unknown exception");
    }
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::FailedAs(const DorvanNebiFailure& failure)
{
    DorvanNebiExchangeOutcome outcome;
    outcome.m_failure = failure;
    return outcome;
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::BlamedOn(DorvanNebiFailure::Kind kind) const
{
    DorvanNebiExchangeOutcome outcome = *this;
    if (!m_succeeded)
    {
        outcome.m_failure.kind = kind;
    }
    return outcome;
}

DorvanNebiExchangeOutcome DorvanNebiExchangeOutcome::Naming(const std::string& what) const
{
    DorvanNebiExchangeOutcome outcome = *this;
    if (!m_succeeded)
    {
        outcome.m_failure.message = wxString::FromUTF8(what + " ") + m_failure.message;
    }
    return outcome;
}
} // namespace DorvanNebi::transport
