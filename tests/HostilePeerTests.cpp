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

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace
{
const char kApiKey[] = "KEY-hostile-5d2b";
const char kApiSecret[] = "SECRET-hostile-8e4f";
const char kSessionId[] = "SESSION-hostile-3a6c";
const char kLoginPath[] = "/api/v1/nebilogin";
const char kServicesPath[] = "/api/v1/nebiservices";
const char kLoginPagePath[] = "/api/v1/nebiloginui";
const char kSignUpPagePath[] = "/api/v1/nebisignupui";
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";
const char kResourcePath[] = "/api/clientapp/v1/resource/r-1/";
const char kUploadPath[] = "/api/clientapp/v1/resource";
const char kStoredBackupTime[] = "2026-01-02T03:04:05";

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr auto kTimeBound = std::chrono::seconds(90);
constexpr std::int64_t kMemoryBoundKiB = 64 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;

std::string Record()
{
    return "{\"isLoginSuccess\":\"yes\",\"sessionid\":\"" + std::string(kSessionId) +
           "\",\"name\":\"Ada\",\"email\":\"ada@example.com\",\"userrole\":\"admin\",\"apiKey\":\"" + kApiKey +
           "\",\"apiSceret\":\"" + kApiSecret + "\"}";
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

const char* KindName(DorvanNebiFailure::Kind kind)
{
    static const char* const names[] = {"NotSignedIn",      "AgentUnreachable", "CloudUnreachable",
                                        "CertificateRejected", "RefusedByCloud", "IncompleteAnswer",
                                        "UnreadableAnswer", "LocalFile",        "InvalidArgument",
                                        "ShuttingDown"};
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(names) ? names[index] : "?";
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

struct Row
{
    const char* name;
    Act act;
    std::vector<std::string> events; // every signal from the action on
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

    LoopbackServer m_cloud{ServerTlsContext()};
    wxString m_archive;
    std::promise<void> m_pageReleased;

protected:
    void Start()
    {
        TrustTestAuthority();
        m_agent.Route(kLoginPath, Reply::Json(GetParam().act == Act::TwoPages ? SignedOutRecord() : Record()));
        m_agent.Route(kServicesPath, Reply::Json("[{\"serviceid\":\"s-1\",\"servicename\":\"Backup\"}]"));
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
        Connect(connector);
    }

    void Connect(DorvanNebiConnector* connector)
    {
        m_login->m_sigLoginStateChanged.connect(
            [this](LoginState state) { m_events.push_back("state " + std::to_string(state)); });
        m_login->m_sigUserInfoChanged.connect(
            [this](wxString name, wxString) { m_events.push_back("userinfo " + name.utf8_string()); });
        connector->GetServicesComponent()->m_sigServicesReceived.connect([this](std::vector<DorvanNebiServiceInfo> s) {
            m_events.push_back("services " + std::to_string(s.size()));
        });
        m_backup->m_sigBackupStatus.connect([this](BackupRestoreComponent::BackupStatus status) {
            m_events.push_back(status.state == BackupRestoreComponent::Started ? "backup started" :
                               status.error == BackupRestoreComponent::NoError ? "backup finished" : "backup failed");
        });
        m_backup->m_sigRestoreStatus.connect([this](BackupRestoreComponent::RestoreStatus status) {
            m_events.push_back(status.state == BackupRestoreComponent::Started ? "restore started" :
                               status.error == BackupRestoreComponent::NoError ? "restore finished" : "restore failed");
        });
        m_backup->m_sigListOfBackup.connect([this](wxString, std::vector<DorvanNebiResource> resources) {
            m_events.push_back("list " + std::to_string(resources.size()));
        });
        m_backup->m_sigRequestFailed.connect([this](wxString, DorvanNebiFailure failure) {
            m_events.push_back("why " + std::string(KindName(failure.kind)));
        });
        m_backup->m_sigLastPrivateBackupTimestampChanged.connect(
            [this](wxDateTime time) { m_events.push_back(time.IsValid() ? "timestamp" : "timestamp cleared"); });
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
            ASSERT_TRUE(m_agent.WaitForRequests(kLoginPagePath, 1));
            EXPECT_TRUE(m_login->RequestSignUp());
            DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices();
            ASSERT_TRUE(RunEventLoopUntil([&] { return !m_events.empty(); }));
            EXPECT_EQ(m_agent.RequestCount(kSignUpPagePath), 0u);
            m_pageReleased.set_value();
            break;
        }
    }

    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<BackupRestoreComponent> m_backup;
    std::vector<std::string> m_events;
};

const Row kRows[] = {
    {"ListOf1GiBChunked", Act::List, {"why IncompleteAnswer", "list 0"}, [](HostilePeer& t) {
         const Reply::Generator spaces = Repeat(std::string(kPieceSize, ' '), kGiB, "{\"response\":[]}");
         t.m_cloud.Route(kListPath, Reply::Generating(Head("Transfer-Encoding: chunked\r\n"), AsChunks(spaces)));
     }},
    {"EndlessListUnframed", Act::List, {"why IncompleteAnswer", "list 0"}, [](HostilePeer& t) {
         t.m_cloud.Route(kListPath, Reply::Generating(Head("") + "{\"response\":[",
                                                      Repeat(kListRecord, std::numeric_limits<std::uint64_t>::max())));
     }},
    {"ListDeclared1e12ShortBody", Act::List, {"why IncompleteAnswer", "list 0"}, [](HostilePeer& t) {
         t.m_cloud.Route(kListPath, Reply::Generating(Head("Content-Length: 1000000000000\r\n"),
                                                      Repeat("{\"response\":[" + kListRecord + kListRecord, 1)));
     }},
    {"ListShortContentLength", Act::List, {"why IncompleteAnswer", "list 0"}, [](HostilePeer& t) {
         t.m_cloud.Route(kListPath, Reply::Generating(Head("Content-Length: 1000\r\n"),
                                                      Repeat("{\"response\":[" + kListRecord + "{}]}", 1)));
     }},
    {"ListChunkedWithoutLastChunk", Act::List, {"why IncompleteAnswer", "list 0"}, [](HostilePeer& t) {
         t.m_cloud.Route(kListPath, Reply::Generating(Head("Transfer-Encoding: chunked\r\n"),
                                                      AsChunks(Repeat("{\"response\":[" + kListRecord + "{}]}", 1))));
     }},
    {"ListHeaderTrickle", Act::List, {"why CloudUnreachable", "list 0"}, [](HostilePeer& t) {
         const std::string header = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(4000, 'a');
         t.m_cloud.Route(kListPath, Reply::Generating("", Trickle(header), std::chrono::seconds(1)));
     }},
    {"DownloadBodyTrickle", Act::Restore, {"restore started", "why CloudUnreachable", "restore failed"},
     [](HostilePeer& t) {
         t.m_cloud.Route(kResourcePath, Reply::Generating(Head("Content-Length: 4000\r\n"),
                                                          Repeat("z", 4000), std::chrono::seconds(1)));
     }},
    {"DownloadGzip", Act::Restore, {"restore started", "why IncompleteAnswer", "restore failed"}, [](HostilePeer& t) {
         Reply reply = Reply::Status(200, std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x'));
         reply.headers.emplace_back("Content-Encoding", "gzip");
         t.m_cloud.Route(kResourcePath, reply);
     }},
    {"DownloadDeclared1e12", Act::Restore, {"restore started", "why IncompleteAnswer", "restore failed"},
     [](HostilePeer& t) {
         t.m_cloud.Route(kResourcePath, Reply::Generating(Head("Content-Length: 1000000000000\r\n"),
                                                          Repeat(std::string(kPieceSize, 'z'), 64 * kPieceSize)));
     }},
    {"AgentServicesOf1GiB", Act::Services, {"services 0"}, [](HostilePeer& t) {
         t.Agent().Route(kServicesPath, Reply::Generating(Head(""), Repeat(std::string(kPieceSize, ' '), kGiB, "[]")));
     }},
    {"AgentReprWithSecrets", Act::Refresh, {"timestamp cleared", "state 4"}, [](HostilePeer& t) {
         t.Agent().Route(kLoginPath, Reply::Json("{'isLoginSuccess': 'yes', 'apiKey': '" + std::string(kApiKey) +
                                                 "', 'apiSceret': '" + kApiSecret + "'}"));
     }},
    {"AgentJsonThenSecretLine", Act::Refresh, {"timestamp cleared", "state 4"}, [](HostilePeer& t) {
         t.Agent().Route(kLoginPath, Reply::Json(Record() + "\napiSceret=" + kApiSecret + " apikey=" + kApiKey + "\n"));
     }},
    {"RefreshAgentGone", Act::Refresh, {}, [](HostilePeer& t) { t.Agent().Stop(); }},
    {"RefreshAgentSilent", Act::Refresh, {}, [](HostilePeer& t) {
         Reply reply = Reply::Json(Record());
         reply.delay = std::chrono::minutes(10);
         t.Agent().Route(kLoginPath, reply);
     }},
    {"TwoInteractivePages", Act::TwoPages, {"services 1", "userinfo Ada", "state 2"}, [](HostilePeer& t) {
         std::shared_future<void> released = t.m_pageReleased.get_future().share();
         t.Agent().Route(kLoginPagePath, [released](const RecordedRequest&) {
             released.wait_for(std::chrono::seconds(60));
             return Reply::Json(Record());
         });
     }},
    {"UploadFileGrows", Act::PrivateBackup, {"backup started", "why LocalFile", "backup failed"},
     [](HostilePeer& t) {
         t.m_archive = SandboxDir() + "/grows.zip";
         std::ofstream file(t.m_archive.utf8_string(), std::ios::binary);
         for (int mebibyte = 0; mebibyte < 32; ++mebibyte)
         {
             file << std::string(1u << 20, 'g');
         }
         const wxString archive = t.m_archive;
         t.m_cloud.RouteRaw(kUploadPath, [archive](Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response) {
             std::ofstream(archive.utf8_string(), std::ios::app | std::ios::binary) << std::string(1u << 20, 'h');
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
     }},
    {"UploadFileShrinks", Act::PrivateBackup, {"backup started", "why LocalFile", "backup failed"},
     [](HostilePeer& t) {
         t.m_archive = SandboxDir() + "/shrinks.zip";
         // Written in pieces: the row's own memory counts against its bound.
         std::ofstream file(t.m_archive.utf8_string(), std::ios::binary);
         for (int mebibyte = 0; mebibyte < 32; ++mebibyte)
         {
             file << std::string(1u << 20, 's');
         }
         file.close();
         const wxString archive = t.m_archive;
         t.m_cloud.RouteRaw(kUploadPath, [archive](Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response) {
             std::ofstream(archive.utf8_string(), std::ios::trunc | std::ios::binary) << std::string(1u << 20, 't');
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
     }},
    {"DomainWithInjectedField", Act::List, {"why InvalidArgument", "list 0"}, nullptr,
     "127.0.0.1\r\nX-Injected: yes"},
    {"DomainWithInjectedFieldLf", Act::List, {"why InvalidArgument", "list 0"}, nullptr,
     "127.0.0.1\nX-Injected: yes"},
    {"DomainWithSmuggledRequest", Act::List, {"why InvalidArgument", "list 0"}, nullptr,
     "127.0.0.1\r\n\r\nGET /smuggled HTTP/1.1"},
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
    m_events.clear();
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
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_events.size() >= row.events.size(); }, kTimeBound))
            << "no final signal";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeBound);
    RunEventLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_events, row.events);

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
    for (const char* secret : {kApiKey, kApiSecret, kSessionId})
    {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePeer, testing::ValuesIn(kRows), RowName);
