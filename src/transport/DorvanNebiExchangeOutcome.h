#pragma once

// How one exchange with the cloud ended, and the one way an exchange is run.
// Internal: not installed with the public headers.

#include <DorvanNebiConnector/DorvanNebiFailure.h>

#include <exception>
#include <string>

namespace DorvanNebi::transport
{
// The outcome of one exchange: a success, a refusal by the cloud with its
// status, or a failure of some kind with its reason. Made by the factories
// below; a plain value.
class DorvanNebiExchangeOutcome
{
public:
    static DorvanNebiExchangeOutcome Success();
    // The cloud answered with status (other than 200).
    static DorvanNebiExchangeOutcome Refused(int status);
    static DorvanNebiExchangeOutcome Failed(DorvanNebiFailure::Kind kind, const std::string& reason);
    // An exchange that ended with e: its kind and its text.
    static DorvanNebiExchangeOutcome FailedWith(const std::exception& e);
    // The exchange ended with the exception being handled: its kind and its
    // text. Only inside a catch block.
    static DorvanNebiExchangeOutcome FailedWithCurrentException();
    // Whatever the clients recorded when their SendRequest() returned false.
    static DorvanNebiExchangeOutcome FailedAs(const DorvanNebiFailure& failure);

    bool Succeeded() const { return m_succeeded; }
    // Why it failed; meaningless after a success.
    const DorvanNebiFailure& Failure() const { return m_failure; }

    // The same failure, put down to another cause (the kind changes, the
    // status and reason stay); a success stays one.
    DorvanNebiExchangeOutcome BlamedOn(DorvanNebiFailure::Kind kind) const;

    // The same failure with what + " " before its reason; a success stays one.
    DorvanNebiExchangeOutcome Naming(const std::string& what) const;

private:
    DorvanNebiExchangeOutcome() = default;

    bool m_succeeded = false;
    DorvanNebiFailure m_failure;
};

// One exchange: the client made by makeClient() and sent, its answer read by
// readAnswer(client) into the outcome. A client whose SendRequest() fails
// gives its recorded failure; whatever throws on the way (making the client
// too) gives a failure of the exception's kind, so that the exchange always
// ends with an outcome.
template <typename MakeClient, typename ReadAnswer>
DorvanNebiExchangeOutcome RunExchange(const MakeClient& makeClient, const ReadAnswer& readAnswer)
{
    try
    {
        const auto client = makeClient();
        return client->SendRequest() ? readAnswer(*client) : DorvanNebiExchangeOutcome::FailedAs(client->m_failure);
    }
    catch (...)
    {
        return DorvanNebiExchangeOutcome::FailedWithCurrentException();
    }
}
} // namespace DorvanNebi::transport
