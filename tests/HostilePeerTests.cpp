// Harmful peers and changing files: each row ends in bounded time and memory, without leftovers or credentials.

#include "AgentFixture.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <utility>

using namespace TestSupport;

namespace
{
// 2^30 bytes, the size of the chunked list and the agent's services body; at 64 KiB a piece that
// is 16384 pieces.
constexpr std::uint64_t kGiB = 1ull << 30;
// Each row must reach its end within this; the slowest rows wait twenty seconds for the speed
// floor or thirty for the agent's time-out.
constexpr auto kTimeBound = std::chrono::seconds(90);
// 65536 KiB, far below the gibibyte bodies, so a row passes only if the connector streams or drops
// such bodies rather than holding them.
constexpr std::int64_t kMemoryBoundKiB = 64 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::size_t kMiB = 1u << 20;

// The healthy agent's login record, with its credentials and session id.
const std::string kRecord = HealthyAnswer("GET", Paths::kLogin).body;

// Piece after piece until total bytes have gone (for ever with the largest total), then tail.
Reply::Generator Repeat(std::string piece, std::uint64_t total, std::string tail = std::string())
{
    // The generator may be copied before it is called; shared counters let every copy advance the
    // same state.
    auto sent = std::make_shared<std::uint64_t>(0);
    auto done = std::make_shared<bool>(false);
    return [=](std::string& out) {
        // Counts bytes, not calls: with total 1 and a 100-byte piece, one piece goes out, since
        // 100 is not below 1, and the next call reaches the tail.
        if (*sent < total)
        {
            out = piece;
            *sent += piece.size();
            return true;
        }
        // Once total is reached the tail goes out once; an empty tail or any later call returns
        // false, which ends the body.
        out = tail;
        return !std::exchange(*done, true) && !tail.empty();
    };
}

// The text one byte per piece.
Reply::Generator Trickle(std::string text)
{
    auto next = std::make_shared<std::size_t>(0);
    return [=](std::string& out) {
        // Each call yields the next character; at the end substr gives an empty string, and false
        // stops the body.
        out = text.substr((*next)++, 1);
        return !out.empty();
    };
}

// piece as one chunk of a chunked body.
std::string Chunk(const std::string& piece)
{
    std::ostringstream chunk;
    // The size is hexadecimal, as chunked framing needs: a 65536-byte piece is headed "10000", the
    // 15-byte empty list "f".
    chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
    return chunk.str();
}

std::string Head(const std::string& fields)
{
    // The blank line ends the header, so each field passed in must end in CRLF; with no fields
    // there is neither length nor chunking, and the body ends only when the connection closes.
    return "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
}

// The trailing comma lets repeated records extend an array that never closes.
const std::string kListRecord = "{\"resourceid\":\"r-1\",\"resourcename\":\"n\",\"description\":\"d\"},";

// Reads a kB value such as "VmRSS:" from the process status; stoll skips the spaces and stops at "
// kB". Off Linux, or if the field is absent, -1 turns the memory check off.
std::int64_t StatusKiB([[maybe_unused]] const char* field)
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
    return -1;
}

// Row stores a function taking HostilePeer, so the class is named before Row.
class HostilePeer;
using Events = std::vector<std::string>;

struct Row
{
    const char* name;
    Events events; // every signal from the action on; none for a refresh the agent does not answer
    // An ASSERT inside run only leaves the lambda; the test checks for a fatal failure afterwards.
    std::function<void(HostilePeer&)> run; // the peer's harm, then the operation
    std::string domain = "localhost";      // as written in the JSON configuration
    bool signedIn = true;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class HostilePeer : public AgentFixture, public testing::WithParamInterface<Row>
{
public:
    using AgentFixture::m_agent;
    using AgentFixture::m_signals;

    // Uploads 32 MiB to which the cloud appends a mebibyte, or cuts it to one, as the request arrives.
    void ChangingUpload(bool grows)
    {
        const wxString path = SandboxDir() + (grows ? "/grows.zip" : "/shrinks.zip");
        {
            // Written in pieces: the row's own memory counts against its bound.
            std::ofstream file(path.utf8_string(), std::ios::binary);
            for (int mebibyte = 0; mebibyte < 32; ++mebibyte)
            {
                file << std::string(kMiB, 'g');
            }
        }
        const std::string archive = path.utf8_string();
        m_cloud.RouteRaw(Paths::kUpload, [=](Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
            // The file changes before the body is read: grows makes 33 MiB of it, shrinks leaves 1
            // MiB of 'h'.
            std::ofstream(archive, (grows ? std::ios::app : std::ios::trunc) | std::ios::binary) << std::string(kMiB, 'h');
            // The connection breaks off when the connector sees the change.
            Poco::NullOutputStream sink;
            // Reads and discards whatever body arrives, so the connector's send is not stalled by
            // an unread socket.
            Poco::StreamCopier::copyStream(request.stream(), sink);
            response.send() << "{}";
        });
        m_backup->BackupToPrivateSpace(path, false);
    }

    // Initialised before SetUp runs, so its port is known when the configuration is written.
    LoopbackServer m_cloud{ServerTlsContext()};
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<DorvanNebiServicesComponent> m_services;
    std::shared_ptr<BackupRestoreComponent> m_backup;

protected:
    // A healthy agent and a stored backup time; then the connector, and its first query.
    void SetUp() override
    {
        TrustTestAuthority();
        RouteHealthy(m_agent, StandIn::Agent);
        // Signed-out rows find nobody signed in at start-up.
        if (!GetParam().signedIn)
        {
            m_agent.Route(Paths::kLogin, Reply::Json(SignedOutRecord()));
        }
        wxFileName::Mkdir(UserDataDir() + "/dorvannebiconnector", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        // A stored backup time, which the rows with an absent or silent agent check is still valid
        // afterwards.
        WriteFile(UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json",
                  "{\"dorvannebilastprivatebackuptime\": \"2026-01-02T03:04:05\"}");
        // The domain goes into the JSON text unescaped, so a \r\n written in it reaches the
        // connector as a real line break.
        StartConnector("\"nebidomain\": \"" + GetParam().domain + "\", \"nebiport\": \"" +
                       std::to_string(m_cloud.Port()) + "\"");
        m_login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
        m_services = DorvanNebiConnector::GetInstance()->GetServicesComponent();
        m_backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
        const LoginState expected = GetParam().signedIn ? LoggedIn : LoggedOut;
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_login->GetLoginState() == expected; }));
        WaitForStartupQuery();
        // From here on only the row's own signals are recorded.
        m_signals.Clear();
    }
};

const Events kListFails = {"request_failed IncompleteAnswer", "list 0"};
const Events kRestoreFails = {"restore Started NoError", "request_failed IncompleteAnswer", "restore Finished Failed"};
const Events kBackupFails = {"backup Started NoError", "request_failed LocalFile", "backup Finished Failed"};
const Events kSignedOut = {"timestamp cleared", "login_state LoggedOut"};
// Refused before any connection, so no cloud request is recorded.
const Events kInjectionRefused = {"request_failed InvalidArgument", "list 0"};

const std::function<void(HostilePeer&)> kList = [](HostilePeer& t) { t.m_backup->GetListOfBackup(); };

// The cloud's list answered with head, then what generate makes.
std::function<void(HostilePeer&)> List(std::string head, Reply::Generator generate, std::chrono::milliseconds pace = {})
{
    return [=](HostilePeer& t) {
        // Routed before the request goes out, so the first request already meets the harmful
        // reply.
        t.m_cloud.Route(Paths::kList, Reply::Generating(head, generate, pace));
        kList(t);
    };
}

std::function<void(HostilePeer&)> Download(Reply reply)
{
    return [=](HostilePeer& t) {
        t.m_cloud.Route(Paths::kResource, reply);
        t.m_backup->RestoreFromPublicSpace("r-1");
    };
}

// The agent's login record answered with reply, then a refresh.
std::function<void(HostilePeer&)> Refresh(Reply reply)
{
    return [=](HostilePeer& t) {
        t.m_agent.Route(Paths::kLogin, reply);
        t.m_login->RefreshLoginState();
    };
}

const std::string kListHead = "{\"response\":[" + kListRecord;

const Row kRows[] = {
    {"ListOf1GiBChunked", kListFails,
     List(Head("Transfer-Encoding: chunked\r\n"),
          Repeat(Chunk(std::string(kPieceSize, ' ')), kGiB, Chunk("{\"response\":[]}")))},
    {"EndlessListUnframed", kListFails,
     List(Head("") + "{\"response\":[", Repeat(kListRecord, std::numeric_limits<std::uint64_t>::max()))},
    {"ListDeclared1e12ShortBody", kListFails,
     List(Head("Content-Length: 1000000000000\r\n"), Repeat(kListHead + kListRecord, 1))},
    {"ListShortContentLength", kListFails, List(Head("Content-Length: 1000\r\n"), Repeat(kListHead + "{}]}", 1))},
    {"ListChunkedWithoutLastChunk", kListFails,
     List(Head("Transfer-Encoding: chunked\r\n"), Repeat(Chunk(kListHead + "{}]}"), 1))},
    // The two trickles wait for the speed floor, which takes twenty seconds.
    {"ListHeaderTrickle", {"request_failed CloudUnreachable", "list 0"},
     List("", Trickle("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(4000, 'a')), std::chrono::seconds(1))},
    {"DownloadBodyTrickle", {"restore Started NoError", "request_failed CloudUnreachable", "restore Finished Failed"},
     Download(Reply::Generating(Head("Content-Length: 4000\r\n"), Repeat("z", 4000), std::chrono::seconds(1)))},
    {"DownloadGzip", kRestoreFails,
     Download(Reply::Generating(Head("Content-Encoding: gzip\r\nContent-Length: 104\r\n"),
                                Repeat(std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x'), 1)))},
    {"DownloadDeclared1e12", kRestoreFails,
     Download(Reply::Generating(Head("Content-Length: 1000000000000\r\n"),
                                Repeat(std::string(kPieceSize, 'z'), 64 * kPieceSize)))},
    {"AgentServicesOf1GiB", {"services 0"}, [](HostilePeer& t) {
         // A gibibyte of spaces and then "[]": the body would be valid JSON only after the whole
         // of it, and the expected result is no services.
         t.m_agent.Route(Paths::kServices, Reply::Generating(Head(""), Repeat(std::string(kPieceSize, ' '), kGiB, "[]")));
         t.m_services->GetServices();
     }},
    {"AgentReprWithSecrets", kSignedOut,
     Refresh(Reply::Json("{'isLoginSuccess': 'yes', 'apiKey': '" + std::string(kHealthyApiKey) + "', 'apiSceret': '" +
                         kHealthyApiSecret + "', 'sessionid': 'session-42'}"))},
    {"AgentJsonThenSecretLine", kSignedOut,
     Refresh(Reply::Json(kRecord + "\napiSceret=" + kHealthyApiSecret + " apikey=" + kHealthyApiKey + "\n"))},
    {"RefreshAgentGone", {}, [](HostilePeer& t) {
         // No agent listening: the refresh must fail without logging out, so the row expects no
         // signal.
         t.m_agent.Stop();
         t.m_login->RefreshLoginState();
     }},
    // Waits for the agent's time-out, thirty seconds.
    {"RefreshAgentSilent", {}, [](HostilePeer& t) {
         Reply reply = Reply::Json(kRecord);
         // Ten minutes exceed the agent's thirty-second time-out.
         reply.delay = std::chrono::minutes(10);
         Refresh(reply)(t);
     }},
    {"TwoInteractivePages",
     {"services 1", "user_info Ada Lovelace <ada@example.com>", "user_role Admin", "login_state LoggedIn"},
     [](HostilePeer& t) { // the second page waits for the first; a worker stays free for the rest
         std::promise<void> release;
         std::shared_future<void> released = release.get_future().share();
         t.m_agent.Route(Paths::kLoginPage, [released](const RecordedRequest&) {
             // Bounded, so the server thread is not held for good if the test stops before
             // releasing.
             released.wait_for(std::chrono::seconds(60));
             return Reply::Json(kRecord);
         });
         EXPECT_TRUE(t.m_login->RequestLogin());
         // The sign-up below is requested only once the login page is pending at the agent.
         ASSERT_TRUE(t.m_agent.WaitForRequests(Paths::kLoginPage, 1));
         EXPECT_TRUE(t.m_login->RequestSignUp());
         t.m_services->GetServices();
         // The services answer arrives while the login page is held, which shows a worker is still
         // free.
         ASSERT_TRUE(t.m_signals.WaitForEvents(1));
         EXPECT_EQ(t.m_agent.RequestCount(Paths::kSignUpPage), 0u);
         // The login page now answers with the signed-in record, giving user info, role and state
         // after "services 1".
         release.set_value();
     },
     "localhost", false},
    {"UploadFileGrows", kBackupFails, [](HostilePeer& t) { t.ChangingUpload(true); }},
    {"UploadFileShrinks", kBackupFails, [](HostilePeer& t) { t.ChangingUpload(false); }},
    {"DomainWithInjectedField", kInjectionRefused, kList, "127.0.0.1\\r\\nX-Injected: yes"},
    {"DomainWithInjectedFieldLf", kInjectionRefused, kList, "127.0.0.1\\nX-Injected: yes"},
    {"DomainWithSmuggledRequest", kInjectionRefused, kList, "127.0.0.1\\r\\n\\r\\nGET /smuggled HTTP/1.1"},
};
} // namespace

TEST_P(HostilePeer, EndsInBoundedTimeAndMemoryWithoutLeftovers)
{
    const Row& row = GetParam();
    // Resident size before the action; comparing the later high-water mark with it gives an upper
    // bound on the action's peak growth.
    const std::int64_t rssBefore = StatusKiB("VmRSS:");
    row.run(*this);
    ASSERT_FALSE(HasFatalFailure());
    // Until the signals expected, or a final one that comes too early.
    ASSERT_TRUE(RunEventLoopUntil([&] {
        const auto& events = m_signals.Events();
        // Rows with no expected signals end at the log line of the unanswered agent; the others at
        // the expected count of signals or at a final signal.
        return row.events.empty() ? CountLogLines("the agent did not answer") > 0 :
                                    events.size() >= row.events.size() ||
                                    std::any_of(events.begin(), events.end(), [](const auto& e) { return e.final; });
    }, kTimeBound)) << "no end";
    // A short extra run catches signals that would arrive after the expected ones.
    RunEventLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_signals.Texts(), row.events);

    const std::int64_t growth = StatusKiB("VmHWM:") - rssBefore;
    EXPECT_TRUE(rssBefore < 0 || growth < kMemoryBoundKiB) << "peak memory grew by " << growth << " KiB";
    // For the absent or silent agent, the login state and stored backup time must survive.
    EXPECT_TRUE(!row.events.empty() ||
                (m_login->GetLoginState() == LoggedIn && m_backup->GetLastPrivateBackupTimestamp().IsValid()))
        << "a blip is not a logout: the state and the stored backup time stay";
    // Rows whose domain was injected must not have sent the cloud anything.
    EXPECT_TRUE(row.domain == "localhost" || m_cloud.Requests().empty()) << "a request went out to an injected host";
    const wxString downloads = UserDataDir() + "/Backup";
    wxArrayString leftovers;
    // Partial downloads must be gone; the message, and so leftovers[0], is only evaluated when the
    // check fails and a file exists.
    EXPECT_FALSE(wxDirExists(downloads) && wxDir::GetAllFiles(downloads, &leftovers) > 0) << "left: " << leftovers[0];
    const std::string log = LogText();
    // Neither the credentials nor the session id may appear anywhere in the log.
    for (const char* secret : {kHealthyApiKey, kHealthyApiSecret, "session-42"})
    {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    }
}

// Names each case by its row's name, so gtest output reads e.g.
// Rows/HostilePeer.EndsInBoundedTimeAndMemoryWithoutLeftovers/DownloadGzip.
INSTANTIATE_TEST_SUITE_P(Rows, HostilePeer, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
