// The connector under load and at the end of its process: thousands of mixed
// operations with faults injected at random, and host processes that end
// while jobs are still running.

#include "AgentFixture.h"
#include "ReceivedForm.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace TestSupport;

namespace
{
// Sanitizer builds run several times slower; they repeat the runs below a
// quarter as often, so that the whole suite still fits the CI's time.
#ifdef DORVAN_NEBI_SANITIZED_BUILD
constexpr int kFewerUnderSanitizers = 4;
#else
constexpr int kFewerUnderSanitizers = 1;
#endif

// An answer from the path's healthy one, sent only after delay.
AnswerFilter Slow(std::map<std::string, std::chrono::milliseconds> delays)
{
    return [delays](const RecordedRequest& request, const Reply& healthy) {
        Reply reply = healthy;
        const auto found = delays.find(request.path);
        reply.delay = found == delays.end() ? reply.delay : found->second;
        return reply;
    };
}

// A body of blocks bytes pieces, sent one piece every pause.
LoopbackServer::RawHandler SlowDownload(std::size_t piece, int pieces, std::chrono::milliseconds pause)
{
    return [=](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        const std::string block(piece, 'z');
        response.setContentLength(static_cast<std::streamsize>(piece * static_cast<std::size_t>(pieces)));
        std::ostream& body = response.send();
        for (int i = 0; i < pieces && body; ++i)
        {
            body << block << std::flush;
            std::this_thread::sleep_for(pause);
        }
    };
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
    // the process is being torn down. The invitation page never comes.
    using std::chrono::milliseconds;
    RouteHealthy(agent, Peer::Agent,
                 Slow({{Paths::kLogin, milliseconds(300)}, {Paths::kInvitePage, std::chrono::minutes(10)},
                       {Paths::kServices, milliseconds(100)}}));
    RouteHealthy(cloud, Peer::Cloud, Slow({{Paths::kUpload, milliseconds(150)}, {Paths::kList, milliseconds(150)}}));
    cloud.RouteRaw(Paths::kResource, SlowDownload(4096, 20, milliseconds(50)));

    // A host that hung at exit would be killed, and fail.
    const ProcessResult host = RunProcess(HelperProgram("exit_with_jobs_in_flight").utf8_string(),
                                          {std::to_string(agent.Port()), std::to_string(cloud.Port()),
                                           TestAuthorityFile().utf8_string()},
                                          std::chrono::seconds(60));
    const std::string& output = host.output;
    EXPECT_EQ(host.status, 0) << output;
    EXPECT_NE(output.find("exiting with jobs in flight"), std::string::npos) << output;
    EXPECT_FALSE(HasFaultReport(output)) << output;
    // The blocked job and the cloud's work really were under way.
    EXPECT_EQ(agent.RequestCount(Paths::kInvitePage), 1u);
    EXPECT_GE(cloud.Requests().size(), 2u);
#ifndef _WIN32
    // The job waiting for the page did not outlive the exit: its connection
    // was cut, and its exchange ended (logged on the host's console). On
    // Windows the process's other threads are gone before the exit handlers
    // run.
    const std::size_t exiting = output.find("exiting with jobs in flight");
    EXPECT_NE(output.find("HTTPRequest /api/v1/nebiinviteuserui exception", exiting), std::string::npos) << output;
#endif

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
// way. Time after time, the process ends with the host's own status, without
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
    constexpr int kRuns = 20 / kFewerUnderSanitizers;
    constexpr int kOwnStatus = 5; // close_window_with_jobs's, when its main loop ended normally
    const std::string mode = GetParam();
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    RouteHealthy(agent, Peer::Agent, Slow({{Paths::kLoginPage, std::chrono::minutes(10)}}));
    if (mode == "login")
    {
        agent.Route(Paths::kLogin, Reply::Json(SignedOutRecord()));
    }
    RouteHealthy(cloud, Peer::Cloud);
    // The upload is read and the download sent slowly, block by block: both
    // are still running when the window closes.
    cloud.RouteRaw(Paths::kUpload, [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        char block[64 * 1024];
        while (request.stream().read(block, sizeof(block)) || request.stream().gcount() > 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        response.setContentType("application/json");
        response.send() << "{\"resourceid\":\"r-1\"}";
    });
    cloud.RouteRaw(Paths::kPrivateBackup, SlowDownload(64 * 1024, 200, std::chrono::milliseconds(5)));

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
        const std::string context = "run " + std::to_string(run) + ":\n" + result.output;
        ASSERT_EQ(result.status, kOwnStatus) << context;
        ASSERT_FALSE(HasFaultReport(result.output)) << context;
        ASSERT_NE(result.output.find("delivery stopped before the application object was destroyed: yes"),
                  std::string::npos)
            << context;
    }
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);
#endif
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, WindowClosedDuringJob, ::testing::Values("upload", "download", "login"));

namespace
{
constexpr int kOperationCount = 4000 / kFewerUnderSanitizers;
// Uninitialize and Initialize again ten times in the run.
constexpr int kReinitializeEvery = kOperationCount / 10;
// Requests with an id that may wait for their result at once.
constexpr std::size_t kMaxOutstanding = 32;
// One answer in this many meets a fault.
constexpr int kFaultOneIn = 5;

// Thousands of mixed operations from the GUI thread against an agent and a
// cloud that fail at random, with the connector uninitialized and
// initialized again now and then.
class Stress : public AgentFixture
{
protected:
    Stress() : m_dice(m_seed), m_random(m_seed ^ 0x5eedu), m_cloud(ServerTlsContext()) {}

    // Decides, for every answer the stand-ins give, whether it meets a fault
    // and which: a connection closed without answer, an answer that is not
    // HTTP, a status of 500, a body cut short, or a slow answer.
    Reply Roll(Reply reply)
    {
        std::unique_lock<std::mutex> lock(m_diceMutex);
        const int face = std::uniform_int_distribution<int>(0, kFaultOneIn * 5 - 1)(m_dice);
        m_faults += face < 5 ? 1 : 0;
        lock.unlock();
        switch (face)
        {
        case 0:
            return Reply::Failing(Reply::Fault::CloseWithoutAnswer);
        case 1:
            return Reply::Failing(Reply::Fault::NotHttp, reply.body);
        case 2:
            reply.status = 500;
            break;
        case 3:
            reply.fault = Reply::Fault::CutBodyShort;
            reply.cutAfter = reply.body.size() / 2;
            break;
        case 4:
            reply.delay = std::chrono::milliseconds(20);
            break;
        }
        return reply;
    }

    // Both peers answer as healthy ones would, but each answer meets a fault
    // now and then; then the connector starts.
    void Arrange()
    {
        Logging::SetStderrEnabled(false); // thousands of lines; the log file keeps them
        std::cout << "stress seed " << m_seed << " (set DORVAN_STRESS_SEED to choose another)" << std::endl;
        TrustTestAuthority();
        const AnswerFilter roll = [this](const RecordedRequest&, const Reply& healthy) { return Roll(healthy); };
        RouteHealthy(m_agent, Peer::Agent, roll);
        RouteHealthy(m_cloud, Peer::Cloud, roll);
        StartConnector(CloudMembers(m_cloud));
        DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
        m_login = connector->GetLoginComponent();
        m_services = connector->GetServicesComponent();
        m_backup = connector->GetBackupRestoreComponent();
    }

    // What a host's user might do, with the weights of each (out of 100).
    // The requests with an id go to the ledger, with the event text their
    // signals begin with.
    std::vector<std::pair<int, std::function<void()>>> Mix()
    {
        return {
            {14, [this] { Issue(m_backup->BackupToPrivateSpace(NewArchive(), m_removeNext), "backup"); }},
            {10, [this] { Issue(m_backup->BackupToPublicSpace(NewArchive(), "Team", "", m_removeNext), "backup"); }},
            {8, [this] { Issue(m_backup->RestoreFromPublicSpace("r-1"), "restore"); }},
            {8, [this] { Issue(m_backup->RestoreFromPrivateSpace(), "restore"); }},
            {14, [this] { Issue(m_backup->GetListOfBackup(), "list"); }},
            {10, [this] { Issue(m_backup->Delete("public", "r-1"), "delete"); }},
            // Admitted only while signed in; otherwise no id and no signal.
            {6, [this] {
                 const wxString id = m_login->RequestLogOut();
                 id.empty() ? void() : Issue(id, "logout");
             }},
            {6, [this] { m_login->RefreshLoginState(); }},
            {2, [this] { m_login->RequestLogin(); }},
            {2, [this] { m_login->RequestSignUp(); }},
            {3, [this] { m_login->RequestInviteUser(); }},
            {15, [this] { m_services->GetServices(), ++m_servicesAsked; }},
            {2, [this] {
                 const auto token = m_login->GetLoginToken();
                 EXPECT_TRUE(token.first.empty() || token == std::make_pair(std::string(kApiKey), std::string(kApiSecret)))
                     << "the token is neither whole nor empty";
             }},
        };
    }

    void Act()
    {
        const auto mix = Mix();
        std::uniform_int_distribution<int> percent(0, 99);
        for (int operation = 0; operation < kOperationCount; ++operation)
        {
            if (operation > 0 && operation % kReinitializeEvery == 0)
            {
                DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
                RunEventLoopFor(std::chrono::milliseconds(1));
                DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
            }
            m_removeNext = percent(m_random) < 50;
            int choice = percent(m_random);
            auto chosen = mix.begin();
            for (; choice >= chosen->first; ++chosen)
            {
                choice -= chosen->first;
            }
            chosen->second();
            // Keep the queue within bounds, as a host's user would.
            RunEventLoopUntil([&] { return Outstanding() < kMaxOutstanding; }, std::chrono::seconds(60));
        }
        ASSERT_TRUE(RunEventLoopUntil([&] { return Outstanding() == 0 && Count("services") == m_servicesAsked; },
                                      std::chrono::seconds(120)))
            << Outstanding() << " requests without a final signal";
        RunEventLoopFor(std::chrono::milliseconds(500)); // and nothing more arrives
        std::cout << "stress: " << kOperationCount << " operations, " << m_issued.size() << " requests with an id, "
                  << m_servicesAsked << " catalogue requests, " << m_faults << " faults injected" << std::endl;
    }

    // Every request id is new, and gets at most one start signal and then
    // exactly one final signal, all of its own kind; no signal of a request
    // lacks its id.
    void CheckRequests()
    {
        std::map<wxString, std::vector<const SignalRecorder::Event*>> byRequest;
        for (const SignalRecorder::Event& event : m_signals.Events())
        {
            byRequest[event.requestId].push_back(&event);
        }
        for (const SignalRecorder::Event* event : byRequest[wxString()])
        {
            EXPECT_EQ(event->text.find("Started"), std::string::npos) << "a signal without its id: " << event->text;
            EXPECT_FALSE(event->final) << "a signal without its id: " << event->text;
        }
        byRequest.erase(wxString());
        EXPECT_EQ(byRequest.size(), m_issued.size()) << "signals for ids that were never issued";
        for (const auto& [id, kind] : m_issued)
        {
            const auto& events = byRequest[id];
            ASSERT_FALSE(events.empty()) << kind << " " << id << " without signals";
            EXPECT_TRUE(events.back()->final) << kind << " " << id << " ended with " << events.back()->text;
            for (std::size_t i = 0; i < events.size(); ++i)
            {
                const std::string& text = events[i]->text;
                EXPECT_TRUE(text.rfind(kind, 0) == 0 || text.rfind("request_failed", 0) == 0) << id << ": " << text;
                EXPECT_EQ(events[i]->final, i + 1 == events.size()) << id << ": " << text;
                EXPECT_TRUE(text.find(" Started ") == std::string::npos || i == 0) << id << ": " << text;
            }
        }
        EXPECT_EQ(Count("services"), m_servicesAsked);
        EXPECT_GT(m_faults, kOperationCount / 10);
    }

    // The uploads that were to go are gone (the removal follows the result
    // on the worker), the others stay; every archive restored is whole and
    // nothing else is in the download directory; no credential in the log.
    void CheckFilesAndLog()
    {
        EXPECT_TRUE(RunEventLoopUntil([&] {
            return std::none_of(m_archives.begin(), m_archives.end(),
                                [](const auto& archive) { return archive.second && wxFileName::FileExists(archive.first); });
        }));
        std::size_t restored = 0;
        for (const auto& [path, removed] : m_archives)
        {
            EXPECT_EQ(wxFileName::FileExists(path), !removed) << path;
        }
        for (const std::string& name : FilesIn(GlobalUtils::GetUserDataSubDir("Backup")))
        {
            EXPECT_TRUE(ReadFile(GlobalUtils::GetUserDataSubDir("Backup") + "/" + wxString::FromUTF8(name)) ==
                        HealthyArchive())
                << name;
            ++restored;
        }
        EXPECT_EQ(restored, Count("restore Finished NoError"));
        const std::string log = LogText();
        for (const char* secret : {kApiKey, kApiSecret, "session-42"})
        {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }

    void Issue(const wxString& id, const std::string& kind)
    {
        EXPECT_FALSE(id.empty()) << "a " << kind << " with its arguments returned no request id";
        EXPECT_TRUE(id.empty() || m_issued.emplace(id, kind).second) << "request id issued twice: " << id;
    }

    wxString NewArchive()
    {
        const wxString path = SandboxDir() + "/upload-" + GlobalUtils::GetUUID().Left(13) + ".zip";
        WriteFile(path, HealthyArchive());
        m_archives.emplace_back(path, m_removeNext);
        return path;
    }

    std::size_t Count(const std::string& pattern) const { return m_signals.Count(pattern); }

    // Requests issued whose final signal has not come yet.
    std::size_t Outstanding()
    {
        const auto& events = m_signals.Events();
        for (; m_scanned < events.size(); ++m_scanned)
        {
            m_finals += events[m_scanned].final ? 1 : 0;
        }
        return m_issued.size() - m_finals;
    }

    // Fixed, so that a failure can be repeated; DORVAN_STRESS_SEED chooses another.
    const unsigned m_seed = std::getenv("DORVAN_STRESS_SEED") ? std::stoul(std::getenv("DORVAN_STRESS_SEED")) : 20240611;
    std::mutex m_diceMutex;
    std::mt19937 m_dice;
    std::atomic<int> m_faults{0};
    std::mt19937 m_random;
    LoopbackServer m_cloud;
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<DorvanNebiServicesComponent> m_services;
    std::shared_ptr<BackupRestoreComponent> m_backup;
    std::map<wxString, std::string> m_issued; // id and kind of every request with an id
    std::vector<std::pair<wxString, bool>> m_archives; // uploaded, and whether to be removed
    bool m_removeNext = false;
    std::size_t m_servicesAsked = 0;
    std::size_t m_scanned = 0;
    std::size_t m_finals = 0;
};
} // namespace

// Every request id gets exactly one final signal and no signal an empty id;
// every restored archive is whole, no partial file stays, and uploaded files
// go exactly when asked. Under the address sanitizer the leak check at the
// end of the process covers the run.
TEST_F(Stress, ThousandsOfMixedOperationsWithFaultsInjected)
{
    Arrange();
    Act();
    ASSERT_FALSE(HasFatalFailure());
    CheckRequests();
    CheckFilesAndLog();
}
