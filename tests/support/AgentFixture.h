#pragma once

// A test with a local agent stand-in and a connector configured to reach it.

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

/// The members of "quarlconfig.json" that make cloud the connector's cloud,
/// for StartConnector().
std::string CloudMembers(const LoopbackServer& cloud);

class AgentFixture : public ::testing::Test
{
protected:
    AgentFixture();

    // Writes "quarlconfig.json" pointing at the agent (plus extraMembers, a
    // JSON fragment such as "\"nebiport\": 8443"), then initializes the
    // connector. Route the agent's answers before calling it: the login
    // component asks "/api/v1/nebilogin" at once. Without a route the agent
    // answers that nobody is signed in. From then on m_signals records the
    // signals of every component.
    void StartConnector(const std::string& extraMembers = std::string());

    // Waits until the start-up query's first attempt has ended and what it
    // delivered has reached the GUI thread.
    void WaitForStartupQuery();

    LoopbackServer m_agent;
    SignalRecorder m_signals;
};
} // namespace TestSupport
