#pragma once

// The credentials for one cloud request, with the reason when there are none.
// Internal: not installed with the public headers.

#include <string>

namespace DorvanNebi::records
{
// What the agent's login data record gives for one cloud request: the API
// key and secret, or why there are none.
struct DorvanNebiLoginToken
{
    enum class Lack
    {
        None,             // key and secret are both there
        NotSignedIn,      // the agent answered with a login record without them
        AgentUnreachable  // no answer, or one that is no login record
    };

    std::string key;
    std::string secret;
    Lack lack = Lack::AgentUnreachable;

    // Asks the agent afresh, on the calling thread (a worker).
    static DorvanNebiLoginToken Fetch();
};
} // namespace DorvanNebi::records
