// The connector under load and at the end of its process: thousands of mixed
// operations with faults injected at random, and a host process that exits
// while jobs are still running.

#include "AgentFixture.h"
#include "ReceivedForm.h"
#include "TestTls.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Pipe.h>
#include <Poco/Exception.h>
#include <Poco/Process.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace TestSupport;

namespace
{
const char kLoginPath[] = "/api/v1/nebilogin";
const char kUploadPath[] = "/api/clientapp/v1/resource";
const char kResourcePath[] = "/api/clientapp/v1/resource/r-1/";
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";

Reply Slow(Reply reply, std::chrono::milliseconds delay)
{
    reply.delay = delay;
    return reply;
}

struct ProcessResult
{
    int status = -1;
    std::string output; // stdout and stderr
};

// Runs program to its end (killing it after timeout) and collects its output.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::seconds timeout, const Poco::Process::Env& environment = {})
{
    Poco::Pipe pipe;
    Poco::ProcessHandle handle = Poco::Process::launch(program, arguments, nullptr, &pipe, &pipe, environment);
    std::future<std::string> output = std::async(std::launch::async, [&pipe] {
        std::string collected;
        char buffer[4096];
        for (int got = pipe.readBytes(buffer, sizeof(buffer)); got > 0; got = pipe.readBytes(buffer, sizeof(buffer)))
        {
            collected.append(buffer, static_cast<std::size_t>(got));
        }
        return collected;
    });
    if (output.wait_for(timeout) != std::future_status::ready)
    {
        try
        {
            // By process id: killing by handle would close the handle on
            // Windows, after which the process could no longer be waited for.
            Poco::Process::kill(handle.id());
        }
        catch (const Poco::Exception&)
        {
            // It ended meanwhile.
        }
    }
    ProcessResult result;
    result.status = handle.wait();
    result.output = output.get();
    return result;
}

// Text that shows a sanitizer or the system found fault with a process.
bool HasFaultReport(const std::string& output)
{
    for (const char* marker : {"Sanitizer", "runtime error:", "Segmentation fault", "Aborted", "terminate called"})
    {
        if (output.find(marker) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}
} // namespace

// A host that returns from main while one job is blocked on a peer that never
// answers, a download is streaming, and many jobs wait in the queue: the
// process ends, with status 0 and without a sanitizer's report.
TEST(ProcessExit, EndsCleanlyWithJobsInFlight)
{
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    // The credentials come slowly: a cloud job running at exit is most likely
    // still waiting for them, and would then open its TLS connection while
    // the process is being torn down.
    agent.Route(kLoginPath, Slow(Reply::Json(SignedInRecord()), std::chrono::milliseconds(300)));
    agent.Route("/api/v1/nebiinviteuserui", Slow(Reply::Json("{}"), std::chrono::minutes(10)));
    agent.Route("/api/v1/nebiservices", Slow(Reply::Json("[]"), std::chrono::milliseconds(100)));
    cloud.Route(kUploadPath, Slow(Reply::Json("{\"resourceid\":\"r-1\"}"), std::chrono::milliseconds(150)));
    cloud.Route(kListPath, Slow(Reply::Json("{\"response\":[]}"), std::chrono::milliseconds(150)));
    // The archive comes in slowly, block by block.
    cloud.RouteRaw(kResourcePath, [](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        const std::string block(4096, 'z');
        response.setContentLength(static_cast<std::streamsize>(block.size() * 20));
        std::ostream& body = response.send();
        for (int i = 0; i < 20 && body; ++i)
        {
            body << block << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // A host that hung at exit would be killed, and fail.
    const ProcessResult host = RunProcess(HelperProgram("exit_with_jobs_in_flight").utf8_string(),
                                          {std::to_string(agent.Port()), std::to_string(cloud.Port()),
                                           TestAuthorityFile().utf8_string()},
                                          std::chrono::seconds(60));
    const int status = host.status;
    const std::string& output = host.output;

    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("exiting with jobs in flight"), std::string::npos) << output;
    EXPECT_FALSE(HasFaultReport(output)) << output;
    // The blocked job and the cloud's work really were under way.
    EXPECT_EQ(agent.RequestCount("/api/v1/nebiinviteuserui"), 1u);
#ifndef _WIN32
    // The job waiting for the page did not outlive the exit: its connection
    // was cut, and its exchange ended (logged on the host's console). On
    // Windows the process's other threads are gone before the exit handlers
    // run.
    const std::size_t exiting = output.find("exiting with jobs in flight");
    EXPECT_NE(output.find("HTTPRequest /api/v1/nebiinviteuserui exception", exiting), std::string::npos) << output;
#endif
    EXPECT_GE(cloud.Requests().size(), 2u);

    const std::string sandboxLine = output.substr(0, output.find('\n'));
    ASSERT_EQ(sandboxLine.rfind("sandbox ", 0), 0u) << output;
    const std::filesystem::path sandbox = std::filesystem::u8path(sandboxLine.substr(8));
    // A download cut off at exit leaves no partial file behind.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "userdata" / "Backup", ignored))
    {
        EXPECT_EQ(entry.path().extension(), ".zip") << entry.path();
    }
    std::filesystem::remove_all(sandbox, ignored);
}

// A GUI host (wxIMPLEMENT_APP, under an X server) closes its main window
// during a large upload, during a download, and while the agent's login page
// does not answer: wxEntry destroys the application object with the job under
// way. Twenty times each, the process ends with the host's own status, without
// a sanitizer's report, and the connector stopped delivering before the object
// was destroyed.
class WindowClosedDuringJob : public ::testing::TestWithParam<std::string>
{
};

TEST_P(WindowClosedDuringJob, HostEndsWithItsOwnStatus)
{
#ifdef _WIN32
    GTEST_SKIP() << "the GUI host needs an X server; the Windows build has the wxWidgets base library only";
#else
    constexpr int kRuns = 20;
    constexpr int kOwnStatus = 5; // close_window_with_jobs's, when its main loop ended normally
    const std::string mode = GetParam();
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    agent.Route(kLoginPath, Reply::Json(mode == "login" ? SignedOutRecord() : SignedInRecord()));
    agent.Route("/api/v1/nebiloginui", Slow(Reply::Json("{}"), std::chrono::minutes(10)));
    cloud.Route(kListPath, Reply::Json("{\"response\":[]}"));
    // The upload is read and the download sent slowly, block by block: both
    // are still running when the window closes.
    cloud.RouteRaw(kUploadPath, [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        char block[64 * 1024];
        while (request.stream().read(block, sizeof(block)) || request.stream().gcount() > 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        response.setContentType("application/json");
        response.send() << "{\"resourceid\":\"r-1\"}";
    });
    cloud.RouteRaw("/api/clientapp/v1/resource/dorvannebiuserpersonalsetting/",
                   [](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
                       const std::string block(64 * 1024, 'z');
                       response.setContentLength(static_cast<std::streamsize>(block.size() * 200));
                       std::ostream& body = response.send();
                       for (int i = 0; i < 200 && body; ++i)
                       {
                           body << block << std::flush;
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                   });

    // The host's copy beside its own "quarlconfig.json", as a host is installed.
    const std::filesystem::path sandbox = std::filesystem::temp_directory_path() /
                                          ("dorvan-nebi-close-window-" + GlobalUtils::GetUUID().ToStdString());
    std::filesystem::create_directories(sandbox / "bin");
    const std::filesystem::path host = sandbox / "bin" / "close_window_with_jobs";
    std::filesystem::copy_file(HelperProgram("close_window_with_jobs").utf8_string(), host);
    WriteFile(wxString::FromUTF8((sandbox / "bin" / "quarlconfig.json").u8string()),
              "{\"quarlport\": \"" + std::to_string(agent.Port()) + "\", \"nebidomain\": \"localhost\", " +
                  "\"nebiport\": \"" + std::to_string(cloud.Port()) + "\"}");
    const std::filesystem::path log = sandbox / "connector.log";
    const Poco::Process::Env environment = {{"DORVAN_USER_DATA_DIR", (sandbox / "userdata").u8string()},
                                            {"DORVAN_LOG_FILE", log.u8string()}};

    // xvfb-run -a looks for a free display from the given number on: from
    // one of this process's own, so that tests running side by side do not
    // race for the same.
    const std::string firstDisplay = std::to_string(100 + Poco::Process::id() % 5000);
    for (int run = 0; run < kRuns; ++run)
    {
        std::filesystem::remove(log);
        // A host that hung at exit would be killed, and fail.
        const ProcessResult result =
            RunProcess("xvfb-run", {"-a", "-n", firstDisplay, host.u8string(), mode, TestAuthorityFile().utf8_string()},
                       std::chrono::seconds(60), environment);
        ASSERT_EQ(result.status, kOwnStatus) << "run " << run << ":\n" << result.output;
        ASSERT_FALSE(HasFaultReport(result.output)) << "run " << run << ":\n" << result.output;
        ASSERT_NE(result.output.find("delivery stopped before the application object was destroyed: yes"),
                  std::string::npos)
            << "run " << run << ":\n"
            << result.output;
    }
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);
#endif
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, WindowClosedDuringJob, ::testing::Values("upload", "download", "login"));

namespace
{
// The run's size and its randomness: fixed, so that a failure can be
// repeated; DORVAN_STRESS_SEED chooses another sequence.
constexpr int kOperationCount = 4000;
constexpr unsigned kDefaultSeed = 20240611;
// Uninitialize and Initialize again after every so many operations.
constexpr int kReinitializeEvery = 400;
// Requests with an id that may wait for their result at once.
constexpr std::size_t kMaxOutstanding = 32;
// One answer in this many meets a fault.
constexpr int kFaultOneIn = 5;

const char kApiKey[] = "KEY-stress-41d2";
const char kApiSecret[] = "SECRET-stress-e7b9";

const std::string kArchive(3000, 'q');

unsigned StressSeed()
{
    const char* text = std::getenv("DORVAN_STRESS_SEED");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

// Decides, for every answer the stand-ins give, whether it meets a fault and
// which: a connection closed without answer, an answer that is not HTTP, a
// status of 500, a body cut short, or a slow answer.
class FaultDice
{
public:
    explicit FaultDice(unsigned seed) : m_random(seed) {}

    Reply Roll(const Reply& good)
    {
        int face = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            face = std::uniform_int_distribution<int>(0, kFaultOneIn * 5 - 1)(m_random);
        }
        if (face >= 5)
        {
            return good;
        }
        ++m_faults;
        Reply reply = good;
        switch (face)
        {
        case 0:
            return Reply::Failing(Reply::Fault::CloseWithoutAnswer);
        case 1:
            return Reply::Failing(Reply::Fault::NotHttp, good.body);
        case 2:
            reply.status = 500;
            return reply;
        case 3:
            reply.fault = Reply::Fault::CutBodyShort;
            reply.cutAfter = good.body.size() / 2;
            return reply;
        default:
            reply.delay = std::chrono::milliseconds(20);
            return reply;
        }
    }

    int Faults() const { return m_faults; }

private:
    std::mutex m_mutex;
    std::mt19937 m_random;
    std::atomic<int> m_faults{0};
};

enum class Kind
{
    Backup,
    Restore,
    List,
    Delete,
    Logout
};

// Every request with an id, from the call that returned the id to its one
// final signal; and whatever broke that rule.
class RequestLedger
{
public:
    void Issued(const wxString& id, Kind kind)
    {
        if (id.empty())
        {
            Fault("an operation with its arguments returned no request id");
            return;
        }
        if (!m_open.emplace(id, kind).second)
        {
            Fault("request id issued twice: " + id.utf8_string());
        }
    }

    void Started(const wxString& id, Kind kind)
    {
        const auto it = m_open.find(id);
        if (id.empty() || it == m_open.end() || it->second != kind || !m_started.insert(id).second)
        {
            Fault("unexpected start signal for \"" + id.utf8_string() + "\"");
        }
    }

    void Finished(const wxString& id, Kind kind)
    {
        const auto it = m_open.find(id);
        if (id.empty() || it == m_open.end() || it->second != kind)
        {
            Fault("final signal for an id that is not waiting for one: \"" + id.utf8_string() + "\"");
            return;
        }
        m_open.erase(it);
        m_started.erase(id);
        ++m_finished;
    }

    void Fault(const std::string& what) { m_faults.push_back(what); }

    std::size_t Open() const { return m_open.size(); }
    int FinishedCount() const { return m_finished; }
    const std::vector<std::string>& Faults() const { return m_faults; }

private:
    std::map<wxString, Kind> m_open;
    std::set<wxString> m_started;
    int m_finished = 0;
    std::vector<std::string> m_faults;
};
} // namespace

// Thousands of mixed operations from the GUI thread against an agent and a
// cloud that fail at random, with the connector uninitialized and
// initialized again now and then: every request id gets exactly one final
// signal and no signal an empty id; every restored archive is whole, no
// partial file stays, and uploaded files go exactly when asked. Under the
// address sanitizer the leak check at the end of the process covers the run.
TEST(Stress, ThousandsOfMixedOperationsWithFaultsInjected)
{
    Logging::SetStderrEnabled(false); // thousands of lines; the log file keeps them
    const unsigned seed = StressSeed();
    std::cout << "stress seed " << seed << " (set DORVAN_STRESS_SEED to choose another)" << std::endl;
    FaultDice dice(seed);
    std::mt19937 random(seed ^ 0x5eedu);

    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    TrustTestAuthority();
    const Reply record = Reply::Json(SignedInRecord("Ada", "ada@example.com", "admin", kApiKey, kApiSecret));
    auto answer = [&dice](const Reply& good) { return [&dice, good](const RecordedRequest&) { return dice.Roll(good); }; };
    agent.Route(kLoginPath, answer(record));
    agent.Route("/api/v1/nebiloginui", answer(record));
    agent.Route("/api/v1/nebisignupui", answer(record));
    agent.Route("/api/v1/nebiinviteuserui", answer(Reply::Json("{}")));
    agent.Route("/api/v1/nebilogout", answer(Reply::Json("{\"isLogoutSuccess\":\"yes\"}")));
    agent.Route("/api/v1/nebiservices", answer(Reply::Json("[{\"serviceid\":\"s\",\"servicename\":\"Backup\"}]")));
    cloud.Route(kUploadPath, answer(Reply::Json("{\"resourceid\":\"r-1\"}")));
    cloud.Route(kListPath, answer(Reply::Json("{\"response\":[{\"resourceid\":\"r-1\",\"resourcename\":\"n\","
                                              "\"description\":\"\",\"accessibility\":\"public\"}]}")));
    cloud.Route(kResourcePath, [&dice](const RecordedRequest& request) {
        return dice.Roll(request.method == "DELETE" ? Reply::Json("{}") : Reply::Status(200, kArchive));
    });

    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(agent.Port()) + "\", \"nebidomain\": \"localhost\", " +
                     "\"nebiport\": \"" + std::to_string(cloud.Port()) + "\"}");
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
    auto login = connector->GetLoginComponent();
    auto services = connector->GetServicesComponent();
    auto backup = connector->GetBackupRestoreComponent();

    RequestLedger ledger;
    int servicesAsked = 0;
    int servicesDelivered = 0;
    std::vector<wxString> restored;
    const std::thread::id guiThread = std::this_thread::get_id();
    auto onGuiThread = [&] {
        if (std::this_thread::get_id() != guiThread)
        {
            ledger.Fault("a signal was raised off the GUI thread");
        }
    };
    backup->m_sigBackupStatus.connect([&](BackupRestoreComponent::BackupStatus status) {
        onGuiThread();
        status.state == BackupRestoreComponent::Started ? ledger.Started(status.requestId, Kind::Backup) :
                                                          ledger.Finished(status.requestId, Kind::Backup);
    });
    backup->m_sigRestoreStatus.connect([&](BackupRestoreComponent::RestoreStatus status) {
        onGuiThread();
        if (status.state == BackupRestoreComponent::Started)
        {
            ledger.Started(status.requestId, Kind::Restore);
            return;
        }
        ledger.Finished(status.requestId, Kind::Restore);
        if ((status.error == BackupRestoreComponent::NoError) == status.filePath.empty())
        {
            ledger.Fault("a restore's path does not match its outcome");
        }
        if (!status.filePath.empty())
        {
            restored.push_back(status.filePath);
        }
    });
    backup->m_sigListOfBackup.connect([&](wxString id, std::vector<DorvanNebiResource>) {
        onGuiThread();
        ledger.Finished(id, Kind::List);
    });
    backup->m_sigDeleteResult.connect([&](wxString id, wxString resourceId, bool) {
        onGuiThread();
        if (resourceId != "r-1")
        {
            ledger.Fault("a delete result names another resource");
        }
        ledger.Finished(id, Kind::Delete);
    });
    login->m_sigLogOutResult.connect([&](wxString id, bool) {
        onGuiThread();
        ledger.Finished(id, Kind::Logout);
    });
    services->m_sigServicesReceived.connect([&](std::vector<DorvanNebiServiceInfo>) {
        onGuiThread();
        ++servicesDelivered;
    });
    login->m_sigLoginStateChanged.connect([&](LoginState) { onGuiThread(); });

    // Archives to upload: those the connector is asked to remove, and those it
    // must leave alone.
    std::vector<wxString> toBeRemoved;
    std::vector<wxString> toBeKept;
    auto newArchive = [&](bool remove) {
        const wxString path = SandboxDir() + "/upload-" + GlobalUtils::GetUUID().Left(13) + ".zip";
        WriteFile(path, kArchive);
        (remove ? toBeRemoved : toBeKept).push_back(path);
        return path;
    };

    std::uniform_int_distribution<int> pick(0, 99);
    int reinitializations = 0;
    for (int operation = 0; operation < kOperationCount; ++operation)
    {
        if (operation > 0 && operation % kReinitializeEvery == 0)
        {
            DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
            RunEventLoopFor(std::chrono::milliseconds(1));
            DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
            ++reinitializations;
        }
        const int choice = pick(random);
        if (choice < 14)
        {
            const bool remove = pick(random) < 50;
            ledger.Issued(backup->BackupToPrivateSpace(newArchive(remove), remove), Kind::Backup);
        }
        else if (choice < 24)
        {
            const bool remove = pick(random) < 50;
            ledger.Issued(backup->BackupToPublicSpace(newArchive(remove), "Team", "", remove), Kind::Backup);
        }
        else if (choice < 40)
        {
            ledger.Issued(choice < 32 ? backup->RestoreFromPublicSpace("r-1") : backup->RestoreFromPrivateSpace(),
                          Kind::Restore);
        }
        else if (choice < 54)
        {
            ledger.Issued(backup->GetListOfBackup(), Kind::List);
        }
        else if (choice < 64)
        {
            ledger.Issued(backup->Delete("public", "r-1"), Kind::Delete);
        }
        else if (choice < 70)
        {
            // Admitted only while signed in; otherwise no id and no signal.
            const wxString id = login->RequestLogOut();
            if (!id.empty())
            {
                ledger.Issued(id, Kind::Logout);
            }
        }
        else if (choice < 76)
        {
            login->RefreshLoginState();
        }
        else if (choice < 80)
        {
            choice < 78 ? login->RequestLogin() : login->RequestSignUp();
        }
        else if (choice < 83)
        {
            login->RequestInviteUser();
        }
        else if (choice < 98)
        {
            services->GetServices();
            ++servicesAsked;
        }
        else
        {
            const auto token = login->GetLoginToken();
            if (!token.first.empty() && token != std::make_pair(std::string(kApiKey), std::string(kApiSecret)))
            {
                ledger.Fault("the token is neither whole nor empty");
            }
        }
        // Keep the queue within bounds, as a host's user would.
        RunEventLoopUntil([&] { return ledger.Open() < kMaxOutstanding; }, std::chrono::seconds(60));
    }

    ASSERT_TRUE(RunEventLoopUntil([&] { return ledger.Open() == 0 && servicesDelivered == servicesAsked; },
                                  std::chrono::seconds(120)))
        << ledger.Open() << " requests without a final signal";
    RunEventLoopFor(std::chrono::milliseconds(500)); // and nothing more arrives
    std::cout << "stress: " << kOperationCount << " operations, " << ledger.FinishedCount()
              << " requests with an id, " << servicesAsked << " catalogue requests, " << dice.Faults()
              << " faults injected, " << reinitializations << " reinitializations" << std::endl;

    EXPECT_EQ(ledger.Faults(), std::vector<std::string>{});
    EXPECT_EQ(servicesDelivered, servicesAsked);
    EXPECT_GT(dice.Faults(), kOperationCount / 10);

    // Files: the uploads that were to go are gone (the removal follows the
    // result on the worker), the others stay; every archive restored is
    // whole and nothing else is in the download directory.
    EXPECT_TRUE(RunEventLoopUntil([&] {
        return std::none_of(toBeRemoved.begin(), toBeRemoved.end(),
                            [](const wxString& path) { return wxFileName::FileExists(path); });
    }));
    for (const wxString& path : toBeKept)
    {
        EXPECT_TRUE(wxFileName::FileExists(path)) << path;
    }
    for (const wxString& path : restored)
    {
        EXPECT_TRUE(ReadFile(path) == kArchive) << path;
    }
    EXPECT_EQ(FilesIn(GlobalUtils::GetUserDataSubDir("Backup")).size(), restored.size());

    const std::string log = LogText();
    EXPECT_EQ(log.find(kApiKey), std::string::npos);
    EXPECT_EQ(log.find(kApiSecret), std::string::npos);
}
