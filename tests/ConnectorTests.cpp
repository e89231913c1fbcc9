// The connector's spine: the instance, its worker pool, the delivery of
// results to the GUI thread, the addresses it reads and the role texts.

#include "AgentFixture.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filename.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using namespace TestSupport;

TEST(UserRole, TextConversions)
{
    using namespace DorvanNebiConnectorTypes;
    EXPECT_EQ(FromString("admin"), UserRoleAdmin);
    EXPECT_EQ(FromString("operator"), UserRoleOperator);
    for (const char* other : {"Admin", "ADMIN", " admin", "admin ", "", "unknown", "Operator", "root"})
    {
        EXPECT_EQ(FromString(other), UserRoleUnknown) << '"' << other << '"';
    }
    const std::pair<int, const char*> texts[] = {{UserRoleAdmin, "admin"}, {UserRoleOperator, "operator"},
                                                 {UserRoleUnknown, "unknown"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto& [role, text] : texts)
    {
        EXPECT_EQ(ToString(static_cast<NebiUserRole>(role)), text) << role;
    }
}

using Connector = AgentFixture;

// The loaded library reports the version the host was compiled against, and
// the string agrees with the three numbers.
TEST(Version, RuntimeVersionIsTheCompiledOne)
{
    EXPECT_STREQ(DorvanNebiConnectorContext::GetDorvanNebiConnectorVersion(), DORVAN_NEBI_CONNECTOR_VERSION_STRING);
    EXPECT_EQ(std::to_string(DORVAN_NEBI_CONNECTOR_VERSION_MAJOR) + "." +
                  std::to_string(DORVAN_NEBI_CONNECTOR_VERSION_MINOR) + "." +
                  std::to_string(DORVAN_NEBI_CONNECTOR_VERSION_PATCH),
              DORVAN_NEBI_CONNECTOR_VERSION_STRING);
}

TEST_F(Connector, FirstUseFromTwoThreadsConstructsOneInstance)
{
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(m_agent.Port()) + "\"}");
    DorvanNebiConnector* seen[2] = {nullptr, nullptr};
    std::thread other([&] { seen[1] = DorvanNebiConnector::GetInstance(); });
    seen[0] = DorvanNebiConnector::GetInstance();
    other.join();
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(DorvanNebiConnector::GetInstance(), seen[0]);
    // One login component, so one start-up query.
    WaitForStartupQuery();
    RunEventLoopFor(300ms);
    EXPECT_EQ(m_agent.RequestCount(Paths::kLogin), 1u);
}

// Uninitialize as the very first call constructs the connector (and its
// start-up query runs all the same); both calls may be repeated in any order.
TEST_F(Connector, InitializeAndUninitializeMayComeInAnyOrder)
{
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(m_agent.Port()) + "\"}");
    EXPECT_TRUE(DorvanNebiConnectorContext::UninitializeDorvanNebiConnector());
    DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
    EXPECT_TRUE(connector->GetLoginComponent() && connector->GetServicesComponent() &&
                connector->GetBackupRestoreComponent() && connector->GetConfig() && connector->GetCloudConfig());
    EXPECT_TRUE(m_agent.WaitForRequests(Paths::kLogin, 1));
    for (const bool initialize : {true, true, false, false, true})
    {
        EXPECT_TRUE(initialize ? DorvanNebiConnectorContext::InitializeDorvanNebiConnector() :
                                 DorvanNebiConnectorContext::UninitializeDorvanNebiConnector());
    }
    EXPECT_EQ(DorvanNebiConnector::GetInstance(), connector);
}

TEST(ConnectorDefaults, AddressesWithoutAnyConfiguration)
{
    // No "quarlconfig.json": every key takes its default, and nothing is written.
    EXPECT_EQ(DorvanNebiConnectorUtil::MakeLocalhostURI("/nebiservices").toString(),
              "http://127.0.0.1:7285/api/v1/nebiservices");
    EXPECT_EQ(DorvanNebiConnectorUtil::MakeCloudURI("/resource").toString(),
              "https://api.nebi.dorvan.com/api/clientapp/v1/resource");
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

// Two workers, whatever the machine: while two jobs are held by the agent, a
// third waits until one of them ends.
TEST_F(Connector, PoolRunsExactlyTwoJobsAtOnce)
{
    std::atomic<bool> released{false};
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
    EXPECT_EQ(m_agent.RequestCount(Paths::kServices), 2u);
    released = true;
    EXPECT_TRUE(m_signals.WaitFor("services", 3));
}

// The recorder checks the thread of every signal.
TEST_F(Connector, ResultsArriveOnTheGuiThreadAlsoAfterUninitialize)
{
    m_agent.Route(Paths::kServices, [](const RecordedRequest&) {
        std::this_thread::sleep_for(300ms);
        return Reply::Json("[]");
    });
    StartConnector();
    DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices();
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    EXPECT_TRUE(m_signals.WaitFor("services 0"));
}

TEST_F(Connector, WithoutAnApplicationObjectResultsAreDroppedAndLogged)
{
    StartConnector();
    WaitForStartupQuery();
    wxAppConsole* const app = wxTheApp;
    wxApp::SetInstance(nullptr);
    DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices();
    const bool logged = m_agent.WaitForRequests(Paths::kServices, 1) && [] {
        for (int i = 0; i < 200 && CountLogLines("no application object") == 0; ++i)
        {
            std::this_thread::sleep_for(10ms);
        }
        return CountLogLines("no application object") == 1;
    }();
    wxApp::SetInstance(app);
    EXPECT_TRUE(logged);
}

// The process exit. A host whose main() returns while connector jobs are in
// flight ends at once and with the exit code main() returned (7): the jobs
// are neither waited for nor allowed to hang or crash the exit.
namespace
{
// Runs exit_with_jobs MODE PORT; once it has printed "posted", calls
// whenPosted (which may write to its standard input), then waits for its end.
// A host still running a minute later is taken for hung and killed. Returns
// what it printed, and "exit code N" for how it ended.
std::string RunExitingHost(const std::string& mode, unsigned short port,
                           const std::function<void(Poco::PipeOutputStream&)>& whenPosted)
{
    Poco::Pipe in;
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch(HelperProgram("exit_with_jobs").utf8_string(),
                                                        {mode, std::to_string(port)}, &in, &out, nullptr);
    Poco::PipeInputStream fromHost(out);
    Poco::PipeOutputStream toHost(in);
    std::string output;
    for (std::string line; std::getline(fromHost, line);)
    {
        output += line + "\n";
        if (line.rfind("posted", 0) == 0)
        {
            whenPosted(toHost);
            break;
        }
    }
    toHost.close();
    int exitCode = -1;
    for (int i = 0; i < 600 && exitCode == -1; ++i)
    {
        exitCode = process.tryWait();
        std::this_thread::sleep_for(std::chrono::milliseconds(exitCode == -1 ? 100 : 0));
    }
    if (exitCode == -1)
    {
        Poco::Process::kill(process.id()); // by id: keeps the handle open on Windows
        process.wait();
    }
    for (std::string rest; std::getline(fromHost, rest);)
    {
        output += rest + "\n";
    }
    return output + (exitCode == -1 ? "hung" : "exit code " + std::to_string(exitCode));
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

// On Windows the connector's exit handler runs when the workers have already
// been ended; one that waited in a pause must not make the exit wait for it.
TEST(ProcessExit, HostEndsWhileTheStartupQueryPausesBetweenAttempts)
{
    LoopbackServer gone;
    const unsigned short port = gone.Port();
    gone.Stop();
    const std::string output = RunExitingHost("paused", port, [](Poco::PipeOutputStream&) {});
    EXPECT_TRUE(output.find("leaving main\n") != std::string::npos && EndsWith(output, "\nexit code 7")) << output;
}

TEST(ProcessExit, HostEndsWhileJobsWaitForASilentAgent)
{
    LoopbackServer agent;
    agent.Route(Paths::kLogin, Reply::Json(SignedOutRecord()));
    Reply never = Reply::Json("[]");
    never.delay = std::chrono::hours(1); // cut short only when the agent stops
    agent.Route(Paths::kServices, never);
    const std::string output = RunExitingHost("blocked", agent.Port(), [&agent](Poco::PipeOutputStream& toHost) {
        // Both workers hold a request to the agent; the third job is queued.
        EXPECT_TRUE(agent.WaitForRequests(Paths::kServices, 2));
        toHost << "exit" << std::endl;
    });
    EXPECT_TRUE(output.find("leaving main\n") != std::string::npos && EndsWith(output, "\nexit code 7")) << output;
    // The queued job never started.
    EXPECT_EQ(agent.RequestCount(Paths::kServices), 2u);
}
