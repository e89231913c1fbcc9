// Thousands of mixed operations against peers that fail at random, with the connector restarted now and then.

#include "AgentFixture.h"
#include "ReceivedForm.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>

using namespace TestSupport;

namespace
{
// Sanitizer builds run several times slower: a quarter of the operations.
#ifdef DORVAN_NEBI_SANITIZED_BUILD
constexpr int kOperationCount = 1000;
#else
constexpr int kOperationCount = 4000;
#endif
constexpr int kReinitializeEvery = kOperationCount / 10;
// Requests with an id that may wait for their result at once.
constexpr std::size_t kMaxOutstanding = 32;
// One answer in this many meets a fault.
constexpr int kFaultOneIn = 5;
const Reply::Fault kBroken[] = {Reply::Fault::CloseWithoutAnswer, Reply::Fault::NotHttp, Reply::Fault::CutBodyShort};

class Stress : public AgentFixture
{
protected:
    Stress() : m_dice(m_seed), m_random(m_seed ^ 0x5eedu), m_cloud(ServerTlsContext()) {}

    // Whether a healthy answer meets a fault: broken (kBroken), a status of 500, or slow.
    Reply Roll(Reply reply)
    {
        std::unique_lock<std::mutex> lock(m_diceMutex);
        const int face = std::uniform_int_distribution<int>(0, kFaultOneIn * 5 - 1)(m_dice);
        lock.unlock();
        reply.fault = face < 3 ? kBroken[face] : Reply::Fault::None;
        reply.cutAfter = reply.body.size() / 2;
        reply.status = face == 3 ? 500 : reply.status;
        reply.delay = std::chrono::milliseconds(face == 4 ? 20 : 0);
        return reply;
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

    // Requests issued whose final signal has not come yet (none once there are finals too many).
    std::size_t Outstanding() const
    {
        const auto& events = m_signals.Events();
        const auto finals = static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const SignalRecorder::Event& e) { return e.final; }));
        return m_issued.size() > finals ? m_issued.size() - finals : 0;
    }

    // Fixed, so that a failure can be repeated; DORVAN_STRESS_SEED chooses another.
    const unsigned m_seed = std::getenv("DORVAN_STRESS_SEED") ? std::stoul(std::getenv("DORVAN_STRESS_SEED")) : 20240611;
    std::mutex m_diceMutex;
    std::mt19937 m_dice;
    std::mt19937 m_random;
    LoopbackServer m_cloud;
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<DorvanNebiServicesComponent> m_services;
    std::shared_ptr<BackupRestoreComponent> m_backup;
    std::map<wxString, std::string> m_issued; // id and kind of every request with an id
    std::vector<std::pair<wxString, bool>> m_archives; // uploaded, and whether to be removed
    bool m_removeNext = false;
    std::size_t m_servicesAsked = 0;
};
} // namespace

// Under the address sanitizer the leak check at the end of the process covers the run too.
TEST_F(Stress, ThousandsOfMixedOperationsWithFaultsInjected)
{
    Logging::SetStderrEnabled(false); // thousands of lines; the log file keeps them
    std::cout << "stress seed " << m_seed << " (set DORVAN_STRESS_SEED to choose another)" << std::endl;
    TrustTestAuthority();
    const AnswerFilter roll = [this](const RecordedRequest&, const Reply& healthy) { return Roll(healthy); };
    RouteHealthy(m_agent, StandIn::Agent, roll);
    RouteHealthy(m_cloud, StandIn::Cloud, roll);
    StartConnector(CloudMembers(m_cloud));
    m_login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    m_services = DorvanNebiConnector::GetInstance()->GetServicesComponent();
    m_backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();

    // What a user might do, weighted out of 100; requests with an id go to the ledger with their signals' kind.
    const std::vector<std::pair<int, std::function<void()>>> mix = {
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
             EXPECT_TRUE(token.first.empty() || token == std::make_pair(std::string(kHealthyApiKey), std::string(kHealthyApiSecret)))
                 << "the token is neither whole nor empty";
         }},
    };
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
    ASSERT_TRUE(RunEventLoopUntil([&] { return Outstanding() == 0 && m_signals.Count("services") == m_servicesAsked; },
                                  std::chrono::seconds(120)))
        << Outstanding() << " requests without a final signal";
    RunEventLoopFor(std::chrono::milliseconds(500)); // and nothing more arrives
    EXPECT_EQ(m_signals.Count("services"), m_servicesAsked);

    // Each request: at most one start signal, first, and one final signal last, all of its kind and with its id.
    std::map<wxString, std::vector<const SignalRecorder::Event*>> byRequest;
    for (const SignalRecorder::Event& event : m_signals.Events())
    {
        byRequest[event.requestId].push_back(&event);
        EXPECT_FALSE(event.requestId.empty() && (event.final || event.text.find(" Started ") != std::string::npos))
            << "a signal without its id: " << event.text;
    }
    byRequest.erase(wxString());
    EXPECT_EQ(byRequest.size(), m_issued.size()) << "signals for ids that were never issued";
    for (const auto& [id, kind] : m_issued)
    {
        const auto& events = byRequest[id];
        ASSERT_FALSE(events.empty()) << kind << " " << id << " without signals";
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            const std::string& text = events[i]->text;
            EXPECT_TRUE(text.rfind(kind, 0) == 0 || text.rfind("request_failed", 0) == 0) << id << ": " << text;
            EXPECT_EQ(events[i]->final, i + 1 == events.size()) << id << ": " << text;
            EXPECT_TRUE(text.find(" Started ") == std::string::npos || i == 0) << id << ": " << text;
        }
    }

    // Uploads removed if and only if asked; every restored archive whole and alone; no credential in the log.
    EXPECT_TRUE(RunEventLoopUntil([&] {
        return std::all_of(m_archives.begin(), m_archives.end(),
                           [](const auto& archive) { return wxFileName::FileExists(archive.first) != archive.second; });
    })) << "an upload removed unasked, or not removed when asked";
    const wxString downloads = GlobalUtils::GetUserDataSubDir("Backup");
    const std::vector<std::string> restored = FilesIn(downloads);
    for (const std::string& name : restored)
    {
        EXPECT_TRUE(ReadFile(downloads + "/" + wxString::FromUTF8(name)) == HealthyArchive()) << name;
    }
    EXPECT_EQ(restored.size(), m_signals.Count("restore Finished NoError"));
    const std::string log = LogText();
    for (const char* secret : {kHealthyApiKey, kHealthyApiSecret, "session-42"})
    {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}
