/*
 * Builds the JSON bodies the test agent serves and the connector's config, and runs a connector
 * against them. AgentFixture answers the login page with a signed-out record from construction on.
 * StartConnector writes the config before initializing the connector and attaching listeners.
 * WaitForStartupQuery pumps the event loop until the first login attempt has been delivered.
 */
#include "AgentFixture.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

namespace TestSupport
{
std::string SignedInRecord(const std::string& name, const std::string& email, const std::string& role,
                           const std::string& apiKey, const std::string& apiSecret)
{
    // Values are spliced in without escaping, so they must hold no quotes or backslashes.
    return "{\"isLoginSuccess\":\"yes\",\"signintime\":\"2026-03-04T05:06:07\",\"sessionid\":\"session-42\","
           "\"name\":\"" + name + "\",\"email\":\"" + email + "\",\"userrole\":\"" + role +
           "\",\"apiKey\":\"" + apiKey + "\",\"apiSceret\":\"" + apiSecret + "\"}";
}

std::string SignedOutRecord()
{
    return "{\"isLoginSuccess\":\"no\"}";
}

std::string CloudMembers(const LoopbackServer& cloud)
{
    return "\"nebidomain\": \"localhost\", \"nebiport\": \"" + std::to_string(cloud.Port()) + "\"";
}

AgentFixture::AgentFixture()
{
    m_agent.Route("/api/v1/nebilogin", Reply::Json(SignedOutRecord()));
}

void AgentFixture::StartConnector(const std::string& extraMembers)
{
    std::string config = "{\"quarlport\": \"" + std::to_string(m_agent.Port()) + "\"";
    // Extra members get a comma only when given, which keeps the object valid JSON.
    if (!extraMembers.empty())
    {
        config += ", " + extraMembers;
    }
    config += "}";
    WriteCloudConfig(config);
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    m_signals.Listen(*DorvanNebiConnector::GetInstance());
}

void AgentFixture::WaitForStartupQuery()
{
    // The attempt's closures are queued before its log line is written, so
    // once the line is there one more turn of the loop delivers them.
    ASSERT_TRUE(RunEventLoopUntil([] { return CountLogLines("Initial login Retry attempt: 1") > 0; }));
    RunEventLoopUntil([] { return true; });
}
} // namespace TestSupport
