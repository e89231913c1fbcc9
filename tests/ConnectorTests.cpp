// The connector's spine: instance, worker pool, delivery, addresses, role texts.

#include "AgentFixture.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filename.h>

#include <atomic>
#include <thread>

using namespace TestSupport;

// Role names match exactly: a capital letter, a space at either end, the empty string or any other
// word each map to UserRoleUnknown.
TEST(Texts, RoleConversionsAndTheRuntimeVersion)
{
    using namespace DorvanNebiConnectorTypes;
    EXPECT_EQ(FromString("admin"), UserRoleAdmin);
    EXPECT_EQ(FromString("operator"), UserRoleOperator);
    for (const char* other : {"Admin", "ADMIN", " admin", "admin ", "", "unknown", "Operator", "root"})
    {
        EXPECT_EQ(FromString(other), UserRoleUnknown) << '"' << other << '"';
    }
    // The values 3 and -1 lie outside the named roles; cast in, they must read as "unknown", as
    // UserRoleUnknown itself does.
    const std::pair<int, const char*> texts[] = {{UserRoleAdmin, "admin"}, {UserRoleOperator, "operator"},
                                                 {UserRoleUnknown, "unknown"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto& [role, text] : texts)
    {
        EXPECT_EQ(ToString(static_cast<NebiUserRole>(role)), text) << role;
    }
    // The library reports the version the host was compiled against.
    EXPECT_STREQ(DorvanNebiConnectorContext::GetDorvanNebiConnectorVersion(), DORVAN_NEBI_CONNECTOR_VERSION_STRING);
    // The version string must be the three numeric macros joined by dots; for example, major 1,
    // minor 2 and patch 3 give "1.2.3".
    EXPECT_EQ(std::to_string(DORVAN_NEBI_CONNECTOR_VERSION_MAJOR) + "." +
                  std::to_string(DORVAN_NEBI_CONNECTOR_VERSION_MINOR) + "." +
                  std::to_string(DORVAN_NEBI_CONNECTOR_VERSION_PATCH),
              DORVAN_NEBI_CONNECTOR_VERSION_STRING);
}

using Connector = AgentFixture;

// Two threads race for the first GetInstance. Both must get the same non-null pointer, and only
// one login start-up query may reach the agent.
TEST_F(Connector, FirstUseFromTwoThreadsConstructsOneInstance)
{
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(m_agent.Port()) + "\"}");
    DorvanNebiConnector* seen[2] = {nullptr, nullptr};
    std::thread other([&] { seen[1] = DorvanNebiConnector::GetInstance(); });
    seen[0] = DorvanNebiConnector::GetInstance();
    other.join();
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    // One login component, so one start-up query.
    WaitForStartupQuery();
    // The 300 ms of further event loop give a second instance's start-up query time to arrive
    // before the count is taken.
    RunEventLoopFor(300ms);
    EXPECT_EQ(m_agent.RequestCount(Paths::kLogin), 1u);
}

// Uninitialize as the first call constructs the connector; both may come in any order.
TEST_F(Connector, InitializeAndUninitializeMayComeInAnyOrder)
{
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(m_agent.Port()) + "\"}");
    // Uninitialize is called before any GetInstance and must still return true. Afterwards,
    // GetInstance must hand out a connector whose components and configurations are all set.
    EXPECT_TRUE(DorvanNebiConnectorContext::UninitializeDorvanNebiConnector());
    DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
    EXPECT_TRUE(connector->GetLoginComponent() && connector->GetServicesComponent() &&
                connector->GetBackupRestoreComponent() && connector->GetConfig() && connector->GetCloudConfig());
    // Waits until construction has sent its login query, so that the following calls meet a
    // running connector.
    EXPECT_TRUE(m_agent.WaitForRequests(Paths::kLogin, 1));
    // Repeated and mixed initialize and uninitialize calls must each return true and must never
    // replace the instance compared at the end.
    for (const bool initialize : {true, true, false, false, true})
    {
        EXPECT_TRUE(initialize ? DorvanNebiConnectorContext::InitializeDorvanNebiConnector() :
                                 DorvanNebiConnectorContext::UninitializeDorvanNebiConnector());
    }
    EXPECT_EQ(DorvanNebiConnector::GetInstance(), connector);
}

// Runs without the fixture, so no configuration file is written before the addresses are read.
TEST(ConnectorDefaults, AddressesWithoutAnyConfiguration)
{
    // No "quarlconfig.json": every key takes its default, and nothing is written.
    EXPECT_EQ(DorvanNebiConnectorUtil::MakeLocalhostURI("/nebiservices").toString(),
              "http://127.0.0.1:7285/api/v1/nebiservices");
    EXPECT_EQ(DorvanNebiConnectorUtil::MakeCloudURI("/resource").toString(),
              "https://api.nebi.dorvan.com/api/clientapp/v1/resource");
    // Reading the defaults must create neither the cloud configuration beside the executable nor
    // the connector's own file in the user data directory.
    EXPECT_FALSE(wxFileName::FileExists(ExecutableDir() + "/quarlconfig.json"));
    EXPECT_FALSE(wxFileName::FileExists(UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json"));
}

TEST(ConnectorDefaults, AddressesFromTheCloudConfiguration)
{
    WriteCloudConfig(R"({"quarlport": "4711", "nebiprotocol": "http", "nebidomain": "cloud.test",
                         "nebiport": "8443", "nebiclientappapiversion": "/v9"})");
    EXPECT_EQ(DorvanNebiConnectorUtil::GetLocalhostPort(), 4711);
    EXPECT_EQ(DorvanNebiConnectorUtil::MakeLocalhostURI("/nebilogin").toString(), "http://127.0.0.1:4711/api/v1/nebilogin");
    EXPECT_EQ(DorvanNebiConnectorUtil::MakeCloudURI("/resources/x").toString(), "http://cloud.test:8443/v9/resources/x");
}

// Two workers, whatever the machine: a third job waits while two are held.
TEST_F(Connector, PoolRunsExactlyTwoJobsAtOnce)
{
    std::atomic<bool> released{false};
    // Each services request is held for up to 1000 × 10 ms = 10 s, or until released, which keeps
    // the worker that sent it busy.
    m_agent.Route(Paths::kServices, [&released](const RecordedRequest&) {
        for (int i = 0; i < 1000 && !released; ++i)
        {
            std::this_thread::sleep_for(10ms);
        }
        return Reply::Json("[]");
    });
    StartConnector();
    WaitForStartupQuery();
    auto services = DorvanNebiConnector::GetInstance()->GetServicesComponent();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(services->GetServices());
    }
    EXPECT_TRUE(m_agent.WaitForRequests(Paths::kServices, 2));
    RunEventLoopFor(300ms); // time enough for a third worker's request
    // Only two requests may have reached the agent; the third job must still be waiting for a free
    // worker.
    EXPECT_EQ(m_agent.RequestCount(Paths::kServices), 2u);
    // Results arrive on the GUI thread (the recorder checks) also after Uninitialize.
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    released = true;
    EXPECT_TRUE(m_signals.WaitFor("services 0", 3));
}

TEST_F(Connector, WithoutAnApplicationObjectResultsAreDroppedAndLogged)
{
    StartConnector();
    WaitForStartupQuery();
    // Kept, so that the application object can be put back after the test has removed it.
    wxAppConsole* const app = wxTheApp;
    wxApp::SetInstance(nullptr);
    DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices();
    // After the request reaches the agent, the log is polled for up to 200 × 10 ms = 2 s. Exactly
    // one "no application object" line must appear.
    const bool logged = m_agent.WaitForRequests(Paths::kServices, 1) && [] {
        for (int i = 0; i < 200 && CountLogLines("no application object") == 0; ++i)
        {
            std::this_thread::sleep_for(10ms);
        }
        return CountLogLines("no application object") == 1;
    }();
    // Restored before the check, so that later tests run with the application object again.
    wxApp::SetInstance(app);
    EXPECT_TRUE(logged);
}
