// Configuration files a careless tool or an attacker left behind give the defaults
// or a request that fails cleanly (one process per row: the connector reads once).

#include "AgentFixture.h"
#include "SignalRecorder.h"
#include "TestTls.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <chrono>
#include <regex>

using namespace TestSupport;

namespace
{
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";

enum class Expect
{
    Defaults,        // every address key reads as its default
    RequestSucceeds, // the cloud is reached over TLS all the same
    RequestFails     // the list request fails before anything reaches the network
};

struct Row
{
    const char* name;
    std::string cloudConfig;     // $AGENT and $CLOUD stand for the servers' ports
    std::string connectorConfig; // "dorvannebiconnector.json", when not empty
    Expect expect;
};

// The agent's port, and the cloud at domain (a JSON string's text).
std::string At(const std::string& domain, const std::string& more = "")
{
    return "{\"quarlport\": \"$AGENT\", \"nebidomain\": \"" + domain + "\", \"nebiport\": \"$CLOUD\"" + more + "}";
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const Row kRows[] = {
    {"NestedKeys",
         "{\"quarlport\": {\"value\": \"$AGENT\"}, \"nebiprotocol\": [\"http\"], \"nebidomain\": {\"host\": "
     "\"localhost\"}, \"nebiport\": {\"\": \"$CLOUD\"}, \"nebiclientappapiversion\": {\"v\": \"/x\"}}",
     "", Expect::Defaults},
    {"ProtocolHttp", At("localhost", ", \"nebiprotocol\": \"http\""), "", Expect::RequestSucceeds},
    {"DomainWithPath", At("localhost/evil"), "", Expect::RequestFails},
    {"DomainWithPort", At("localhost:$CLOUD"), "", Expect::RequestFails},
    {"DomainWithUserInfo", At("user@localhost"), "", Expect::RequestFails},
    {"AddressWithLineBreak", At("127.0.0.1\\r\\nX-Injected: 1"), "", Expect::RequestFails},
    {"EmptyDomain", At(""), "", Expect::RequestFails},
    {"ConnectorConfigNested", At("localhost"),
     "{\"dorvannebilastprivatebackuptime\": {\"t\": \"2023-05-04T10:11:12\"}}", Expect::RequestSucceeds},
};

class HostileConfiguration : public AgentFixture, public testing::WithParamInterface<Row>
{
protected:
    HostileConfiguration() : m_cloud(ServerTlsContext())
    {
        TrustTestAuthority();
        m_agent.Route("/api/v1/nebilogin", Reply::Json(SignedInRecord()));
        m_cloud.Route(kListPath, Reply::Json("{\"response\":[{\"resourceid\":\"r-1\",\"resourcename\":\"n\","
                                             "\"description\":\"\"}]}"));
    }

    // The list request's one final signal: "list N".
    std::string ListResult()
    {
        auto backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
        SignalRecorder signals;
        signals.Listen(*backup);
        const wxString requestId = backup->GetListOfBackup();
        EXPECT_TRUE(signals.WaitForEnd(requestId)); // and checks that one final signal came
        return signals.Texts(requestId).back();
    }

    LoopbackServer m_cloud;
};
} // namespace

TEST_P(HostileConfiguration, GivesTheDefaultsOrARequestThatFailsCleanly)
{
    const Row& row = GetParam();
    const std::string cloudConfig =
        std::regex_replace(std::regex_replace(row.cloudConfig, std::regex("\\$AGENT"), std::to_string(m_agent.Port())),
                           std::regex("\\$CLOUD"), std::to_string(m_cloud.Port()));
    WriteCloudConfig(cloudConfig);
    if (!row.connectorConfig.empty())
    {
        wxFileName::Mkdir(UserDataDir() + "/dorvannebiconnector", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        WriteFile(UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json", row.connectorConfig);
    }
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    RunEventLoopFor(std::chrono::milliseconds(100));

    switch (row.expect)
    {
    case Expect::Defaults:
        EXPECT_EQ(DorvanNebiConnectorUtil::GetLocalhostPort(), 7285);
        EXPECT_EQ(DorvanNebiConnectorUtil::MakeCloudURI("/resource").toString(),
                  "https://api.nebi.dorvan.com/api/clientapp/v1/resource");
        EXPECT_EQ(m_agent.RequestCount("/api/v1/nebilogin"), 0u) << "the agent was reached on its configured port";
        break;
    case Expect::RequestSucceeds:
        EXPECT_EQ(ListResult(), "list 1");
        EXPECT_EQ(m_cloud.RequestCount(kListPath), 1u);
        // A connector configuration that is no configuration gives no time.
        EXPECT_FALSE(
            DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent()->GetLastPrivateBackupTimestamp().IsValid());
        break;
    case Expect::RequestFails:
        EXPECT_EQ(ListResult(), "list 0");
        EXPECT_TRUE(m_cloud.Requests().empty());
        // Refused before any name lookup or connection.
        const std::string refused = " failed, message Invalid argument: the cloud host";
        EXPECT_EQ(CountLogLines("HTTP_GET " + std::string(kListPath) + refused), 1u);
        break;
    }
    // Reading never rewrites the file the host gave.
    EXPECT_TRUE(ReadFile(ExecutableDir() + "/quarlconfig.json") == cloudConfig);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileConfiguration, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
