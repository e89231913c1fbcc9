#pragma once

// A test with a local agent stand-in and a connector that reaches it.

#include "HealthyPeers.h"
#include "LoopbackServer.h"
#include "SignalRecorder.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace TestSupport
{
// The agent's login data record for a signed-in user.
std::string SignedInRecord(const std::string& name = "Ada Lovelace", const std::string& email = "ada@example.com",
                           const std::string& role = "admin", const std::string& apiKey = kHealthyApiKey,
                           const std::string& apiSecret = kHealthyApiSecret);
std::string SignedOutRecord();

/// The members of "quarlconfig.json" that make cloud the connector's cloud.
std::string CloudMembers(const LoopbackServer& cloud);

class AgentFixture : public ::testing::Test
{
protected:
    AgentFixture();

    // Writes "quarlconfig.json" for the agent plus extraMembers (a JSON
    // fragment), initializes the connector (whose start-up query goes to the
    // agent at once; unless routed, nobody is signed in) and records it.
    void StartConnector(const std::string& extraMembers = std::string());

    // Until the start-up query's first attempt and its delivery have ended.
    void WaitForStartupQuery();

    LoopbackServer m_agent;
    SignalRecorder m_signals;
};
} // namespace TestSupport
