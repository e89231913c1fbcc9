// The connector under load: thousands of mixed operations with faults
// injected at random.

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
} // namespace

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
