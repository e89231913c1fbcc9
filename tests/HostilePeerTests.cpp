// Peers written to do harm, and files that change under the connector. Each
// row runs in a process of its own against real loopback servers whose
// answers are made on the fly (a gigabyte is never held), and asserts the
// outcome: the operation's one final signal, after a failed cloud request
// with the reason just before it (or, for a refresh the agent does
// not answer, no change at all) within a minute and a half, the process's
// peak memory at most 64 MiB above where it was, no file left behind and no
// credential in the log.

#include "AgentFixture.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace
{
const char kStoredBackupTime[] = "2026-01-02T03:04:05";

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr auto kTimeBound = std::chrono::seconds(90);
constexpr std::int64_t kMemoryBoundKiB = 64 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::size_t kMiB = 1u << 20;

// The healthy agent's login record, with its credentials and session id.
std::string Record()
{
    return HealthyAnswer("GET", Paths::kLogin).body;
}

// head, then piece after piece until total bytes have gone (for ever with the
// largest total), then tail.
Reply::Generator Repeat(std::string piece, std::uint64_t total, std::string tail = std::string())
{
    auto sent = std::make_shared<std::uint64_t>(0);
    auto done = std::make_shared<bool>(false);
    return [=](std::string& out) {
        if (*sent < total)
        {
            out = piece;
            *sent += piece.size();
            return true;
        }
        out = tail;
        return !std::exchange(*done, true) && !tail.empty();
    };
}

// The text one byte per piece.
Reply::Generator Trickle(std::string text)
{
    auto next = std::make_shared<std::size_t>(0);
    return [=](std::string& out) {
        out = text.substr((*next)++, 1);
        return !out.empty();
    };
}

// Each piece as one chunk of a chunked body (never the last chunk).
Reply::Generator AsChunks(Reply::Generator inner)
{
    return [inner](std::string& out) {
        std::string piece;
        if (!inner(piece))
        {
            return false;
        }
        std::ostringstream chunk;
        chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
        out = chunk.str();
        return true;
    };
}

std::string Head(const std::string& fields)
{
    return "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
}

const std::string kListRecord = "{\"resourceid\":\"r-1\",\"resourcename\":\"n\",\"description\":\"d\"},";

std::int64_t StatusKiB(const char* field)
{
#ifdef __linux__
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind(field, 0) == 0)
        {
            return std::stoll(line.substr(std::string(field).size()));
        }
    }
#endif
    (void)field;
    return -1;
}

enum class Act
{
    List,
    Restore,
    PrivateBackup,
    Services,
    Refresh,
    TwoPages
};

class HostilePeer;
using Events = std::vector<std::string>;

struct Row
{
    const char* name;
    Act act;
    Events events; // every signal from the action on
    std::function<void(HostilePeer&)> arrange;
    std::string domain = "localhost";
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class HostilePeer : public AgentFixture, public testing::WithParamInterface<Row>
{
public:
    LoopbackServer& Agent() { return m_agent; }

    // An upload of a 32 MiB file that changes while it is sent: the cloud
    // appends a mebibyte to it, or cuts it to one, as the request arrives.
    void ChangingUpload(bool grows)
    {
        m_archive = SandboxDir() + (grows ? "/grows.zip" : "/shrinks.zip");
        {
            // Written in pieces: the row's own memory counts against its bound.
            std::ofstream file(m_archive.utf8_string(), std::ios::binary);
            for (int mebibyte = 0; mebibyte < 32; ++mebibyte)
            {
                file << std::string(kMiB, 'g');
            }
        }
        const std::string archive = m_archive.utf8_string();
        m_cloud.RouteRaw(Paths::kUpload, [=](Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
            std::ofstream(archive, (grows ? std::ios::app : std::ios::trunc) | std::ios::binary) << std::string(kMiB, 'h');
            Poco::NullOutputStream sink;
            try
            {
                Poco::StreamCopier::copyStream(request.stream(), sink);
                response.send() << "{}";
            }
            catch (const Poco::Exception&)
            {
            }
        });
    }

    LoopbackServer m_cloud{ServerTlsContext()};
    wxString m_archive;
    std::promise<void> m_pageReleased;

protected:
    void Start()
    {
        TrustTestAuthority();
        RouteHealthy(m_agent, StandIn::Agent);
        if (GetParam().act == Act::TwoPages)
        {
            m_agent.Route(Paths::kLogin, Reply::Json(SignedOutRecord()));
        }
        wxFileName::Mkdir(UserDataDir() + "/dorvannebiconnector", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        WriteFile(UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json",
                  "{\"dorvannebilastprivatebackuptime\": \"" + std::string(kStoredBackupTime) + "\"}");
        std::string domain;
        for (const char c : GetParam().domain)
        {
            domain += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        StartConnector("\"nebidomain\": \"" + domain + "\", \"nebiport\": \"" + std::to_string(m_cloud.Port()) +
                       "\"");
        DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
        m_login = connector->GetLoginComponent();
        m_backup = connector->GetBackupRestoreComponent();
        const LoginState expected = GetParam().act == Act::TwoPages ? LoggedOut : LoggedIn;
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_login->GetLoginState() == expected; }));
        WaitForStartupQuery();
        m_signals.Clear();
    }

    void RunAction()
    {
        switch (GetParam().act)
        {
        case Act::List:
            m_backup->GetListOfBackup();
            break;
        case Act::Restore:
            m_backup->RestoreFromPublicSpace("r-1");
            break;
        case Act::PrivateBackup:
            m_backup->BackupToPrivateSpace(m_archive, false);
            break;
        case Act::Services:
            DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices();
            break;
        case Act::Refresh:
            m_login->RefreshLoginState();
            break;
        case Act::TwoPages:
            // The second page is not asked for while the first is open, and
            // a worker stays free for everything else.
            EXPECT_TRUE(m_login->RequestLogin());
            ASSERT_TRUE(m_agent.WaitForRequests(Paths::kLoginPage, 1));
            EXPECT_TRUE(m_login->RequestSignUp());
            DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices();
            ASSERT_TRUE(m_signals.WaitForEvents(1));
            EXPECT_EQ(m_agent.RequestCount(Paths::kSignUpPage), 0u);
            m_pageReleased.set_value();
            break;
        }
    }

    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<BackupRestoreComponent> m_backup;
};

const Events kListFails = {"request_failed IncompleteAnswer", "list 0"};
const Events kRestoreFails = {"restore Started NoError", "request_failed IncompleteAnswer", "restore Finished Failed"};
const Events kBackupFails = {"backup Started NoError", "request_failed LocalFile", "backup Finished Failed"};
const Events kSignedOut = {"timestamp cleared", "login_state LoggedOut"};
const Events kInjectionRefused = {"request_failed InvalidArgument", "list 0"};

const Row kRows[] = {
    {"ListOf1GiBChunked", Act::List, kListFails, [](HostilePeer& t) {
         const Reply::Generator spaces = Repeat(std::string(kPieceSize, ' '), kGiB, "{\"response\":[]}");
         t.m_cloud.Route(Paths::kList, Reply::Generating(Head("Transfer-Encoding: chunked\r\n"), AsChunks(spaces)));
     }},
    {"EndlessListUnframed", Act::List, kListFails, [](HostilePeer& t) {
         t.m_cloud.Route(Paths::kList, Reply::Generating(Head("") + "{\"response\":[",
                                                         Repeat(kListRecord, std::numeric_limits<std::uint64_t>::max())));
     }},
    {"ListDeclared1e12ShortBody", Act::List, kListFails, [](HostilePeer& t) {
         t.m_cloud.Route(Paths::kList, Reply::Generating(Head("Content-Length: 1000000000000\r\n"),
                                                         Repeat("{\"response\":[" + kListRecord + kListRecord, 1)));
     }},
    {"ListShortContentLength", Act::List, kListFails, [](HostilePeer& t) {
         t.m_cloud.Route(Paths::kList, Reply::Generating(Head("Content-Length: 1000\r\n"),
                                                         Repeat("{\"response\":[" + kListRecord + "{}]}", 1)));
     }},
    {"ListChunkedWithoutLastChunk", Act::List, kListFails, [](HostilePeer& t) {
         t.m_cloud.Route(Paths::kList, Reply::Generating(Head("Transfer-Encoding: chunked\r\n"),
                                                         AsChunks(Repeat("{\"response\":[" + kListRecord + "{}]}", 1))));
     }},
    // The two trickles wait for the speed floor, which takes twenty seconds.
    {"ListHeaderTrickle", Act::List, {"request_failed CloudUnreachable", "list 0"}, [](HostilePeer& t) {
         const std::string header = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(4000, 'a');
         t.m_cloud.Route(Paths::kList, Reply::Generating("", Trickle(header), std::chrono::seconds(1)));
     }},
    {"DownloadBodyTrickle", Act::Restore,
     {"restore Started NoError", "request_failed CloudUnreachable", "restore Finished Failed"}, [](HostilePeer& t) {
         t.m_cloud.Route(Paths::kResource, Reply::Generating(Head("Content-Length: 4000\r\n"), Repeat("z", 4000),
                                                             std::chrono::seconds(1)));
     }},
    {"DownloadGzip", Act::Restore, kRestoreFails, [](HostilePeer& t) {
         Reply reply = Reply::Status(200, std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x'));
         reply.headers.emplace_back("Content-Encoding", "gzip");
         t.m_cloud.Route(Paths::kResource, reply);
     }},
    {"DownloadDeclared1e12", Act::Restore, kRestoreFails, [](HostilePeer& t) {
         t.m_cloud.Route(Paths::kResource, Reply::Generating(Head("Content-Length: 1000000000000\r\n"),
                                                             Repeat(std::string(kPieceSize, 'z'), 64 * kPieceSize)));
     }},
    {"AgentServicesOf1GiB", Act::Services, {"services 0"}, [](HostilePeer& t) {
         t.Agent().Route(Paths::kServices, Reply::Generating(Head(""), Repeat(std::string(kPieceSize, ' '), kGiB, "[]")));
     }},
    {"AgentReprWithSecrets", Act::Refresh, kSignedOut, [](HostilePeer& t) {
         t.Agent().Route(Paths::kLogin, Reply::Json("{'isLoginSuccess': 'yes', 'apiKey': '" + std::string(kHealthyApiKey) +
                                                    "', 'apiSceret': '" + kHealthyApiSecret + "', 'sessionid': 'session-42'}"));
     }},
    {"AgentJsonThenSecretLine", Act::Refresh, kSignedOut, [](HostilePeer& t) {
         t.Agent().Route(Paths::kLogin, Reply::Json(Record() + "\napiSceret=" + kHealthyApiSecret + " apikey=" + kHealthyApiKey + "\n"));
     }},
    {"RefreshAgentGone", Act::Refresh, {}, [](HostilePeer& t) { t.Agent().Stop(); }},
    // Waits for the agent's time-out, thirty seconds.
    {"RefreshAgentSilent", Act::Refresh, {}, [](HostilePeer& t) {
         Reply reply = Reply::Json(Record());
         reply.delay = std::chrono::minutes(10);
         t.Agent().Route(Paths::kLogin, reply);
     }},
    {"TwoInteractivePages", Act::TwoPages,
     {"services 1", "user_info Ada Lovelace <ada@example.com>", "user_role Admin", "login_state LoggedIn"},
     [](HostilePeer& t) {
         std::shared_future<void> released = t.m_pageReleased.get_future().share();
         t.Agent().Route(Paths::kLoginPage, [released](const RecordedRequest&) {
             released.wait_for(std::chrono::seconds(60));
             return Reply::Json(Record());
         });
     }},
    {"UploadFileGrows", Act::PrivateBackup, kBackupFails, [](HostilePeer& t) { t.ChangingUpload(true); }},
    {"UploadFileShrinks", Act::PrivateBackup, kBackupFails, [](HostilePeer& t) { t.ChangingUpload(false); }},
    {"DomainWithInjectedField", Act::List, kInjectionRefused, nullptr, "127.0.0.1\r\nX-Injected: yes"},
    {"DomainWithInjectedFieldLf", Act::List, kInjectionRefused, nullptr, "127.0.0.1\nX-Injected: yes"},
    {"DomainWithSmuggledRequest", Act::List, kInjectionRefused, nullptr, "127.0.0.1\r\n\r\nGET /smuggled HTTP/1.1"},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}
} // namespace

TEST_P(HostilePeer, EndsInBoundedTimeAndMemoryWithoutLeftovers)
{
    const Row& row = GetParam();
    Start();
    ASSERT_FALSE(HasFatalFailure());
    if (row.arrange)
    {
        row.arrange(*this);
    }
    const std::int64_t rssBefore = StatusKiB("VmRSS:");
    const auto started = std::chrono::steady_clock::now();

    RunAction();
    ASSERT_FALSE(HasFatalFailure());
    if (row.events.empty())
    {
        ASSERT_TRUE(RunEventLoopUntil([] { return CountLogLines("the agent did not answer") > 0; }, kTimeBound));
    }
    else
    {
        // Until the signals expected, or a final one that comes too early.
        ASSERT_TRUE(RunEventLoopUntil([&] {
            const auto& events = m_signals.Events();
            return events.size() >= row.events.size() ||
                   std::any_of(events.begin(), events.end(), [](const auto& event) { return event.final; });
        }, kTimeBound)) << "no final signal";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeBound);
    RunEventLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_signals.Texts(), row.events);

    if (rssBefore > 0)
    {
        EXPECT_LT(StatusKiB("VmHWM:") - rssBefore, kMemoryBoundKiB) << "peak memory grew too much";
    }
    if (row.act == Act::Refresh && row.events.empty())
    {
        // A blip is not a logout: the state and the stored backup time stay.
        EXPECT_EQ(m_login->GetLoginState(), LoggedIn);
        EXPECT_TRUE(m_backup->GetLastPrivateBackupTimestamp().IsValid());
    }
    if (row.domain != "localhost")
    {
        EXPECT_TRUE(m_cloud.Requests().empty()) << "a request went out to an injected host";
    }
    wxArrayString leftovers;
    if (wxDirExists(UserDataDir() + "/Backup"))
    {
        wxDir::GetAllFiles(UserDataDir() + "/Backup", &leftovers);
    }
    EXPECT_TRUE(leftovers.empty()) << "file left behind: " << leftovers[0];

    const std::string log = LogText();
    for (const char* secret : {kHealthyApiKey, kHealthyApiSecret, "session-42"})
    {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePeer, testing::ValuesIn(kRows), RowName);
