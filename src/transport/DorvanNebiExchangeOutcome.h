#pragma once

// How one exchange with the cloud ended. Internal: not installed with the
// public headers.

#include <DorvanNebiConnector/DorvanNebiFailure.h>

#include <exception>
#include <string>

namespace DorvanNebiConnectorUtil
{
// The most telling one-line text of an exception: POCO's own exceptions name
// their cause only in their display text. The one place an exception becomes
// text in the library.
std::string TextOf(const std::exception& e);

// Why an exchange that threw e failed.
DorvanNebiFailure::Kind FailureKindOf(const std::exception& e);
} // namespace DorvanNebiConnectorUtil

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
    // Whatever the clients recorded when their SendRequest() returned false.
    static DorvanNebiExchangeOutcome FailedAs(const DorvanNebiFailure& failure);

    bool Succeeded() const { return m_succeeded; }
    // Why it failed; meaningless after a success.
    const DorvanNebiFailure& Failure() const { return m_failure; }

    // The same failure, put down to another cause (the kind changes, the
    // status and reason stay); a success stays one.
    DorvanNebiExchangeOutcome BlamedOn(DorvanNebiFailure::Kind kind) const;

private:
    DorvanNebiExchangeOutcome() = default;

    bool m_succeeded = false;
    DorvanNebiFailure m_failure;
};
