// Every operation of the connector against every way its peer fails: signals, login state, files left and log.

#include "AgentFixture.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <CoreServices/GlobalUtils.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

using namespace TestSupport;

namespace
{

using Events = std::vector<std::string>;
// Declared ahead because Operation::act takes a FaultMatrix.
class FaultMatrix;

// What the one exchange answers instead (status 0: the healthy one's), and why a cloud request fails.
struct FaultRow
{
    // Also used by Is() and in the generated test names.
    const char* name;
    // Such a fault is paired only with operations whose peer is the cloud; AllCases skips it
    // otherwise.
    bool cloudOnly;
    // Whether the peer sends an HTTP answer at all. It decides the expected count of start-up
    // retries and whether a failed Refresh signs out.
    bool answered;
    // Replaces kWhy in an operation's failed events. It is empty for SlowAnswer, whose
    // expectations are the succeeded events.
    const char* why;
    Reply::Fault transport = Reply::Fault::None;
    int status = 0;
    std::chrono::milliseconds delay{0};
};

// The certificate rows carry no transport fault, because the constructor picks their certificate.
// NothingListening and AgentGone stop a server in InjectFault, and AgentSignedOut has the filter
// answer logins with a signed-out record.
const FaultRow kFaults[] = {
    {"NothingListening", false, false, "request_failed CloudUnreachable"},
    {"ClosedWithoutAnswer", false, false, "request_failed IncompleteAnswer", Reply::Fault::CloseWithoutAnswer},
    {"NotHttp", false, false, "request_failed IncompleteAnswer", Reply::Fault::NotHttp},
    {"Status500", false, true, "request_failed RefusedByCloud 500", Reply::Fault::None, 500},
    {"BodyCutShort", false, false, "request_failed IncompleteAnswer", Reply::Fault::CutBodyShort},
    {"SlowAnswer", false, true, "", Reply::Fault::None, 0, std::chrono::milliseconds(300)}, // within every time-out
    {"UntrustedCertificate", true, false, "request_failed CertificateRejected"},
    {"OtherHostCertificate", true, false, "request_failed CertificateRejected"},
    // No credentials, and the cloud refuses the request; the same with the agent stopped.
    {"AgentSignedOut", true, true, "request_failed NotSignedIn 401", Reply::Fault::None, 401},
    {"AgentGone", true, true, "request_failed AgentUnreachable 401", Reply::Fault::None, 401},
};

// Stands for the fault's reason in an operation's failed events.
const char kWhy[] = "why";

struct Operation
{
    const char* name;
    StandIn peer;
    const char* method;
    const char* path; // the exchange that meets the fault
    bool signedIn;    // the user's state before the operation
    // Holds the operation's events in order, with kWhy standing in for the fault's reason.
    std::function<void(FaultMatrix&)> act; // sets m_id to a request's id; none for the start-up query
    Events succeeded;
    Events failed;
};

struct Case
{
    Operation operation;
    FaultRow fault;
};

// Lets gtest print a parameter in failure messages as, say, "List with Status500".
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.operation.name << " with " << row.fault.name;
}

Reply FaultyAnswer(const FaultRow& fault, Reply reply)
{
    reply.fault = fault.transport;
    // Cuts the body after half its length; a 40-byte body, for example, gives 20. The cut is set
    // on every faulty answer, and the transport field decides whether it is used.
    reply.cutAfter = reply.body.size() / 2;
    // A status of 0 keeps the healthy answer's status.
    reply.status = fault.status != 0 ? fault.status : reply.status;
    reply.delay = fault.delay;
    return reply;
}

// The events a successful login answer produces, in this order.
const Events kSignedIn = {"user_info Ada Lovelace <ada@example.com>", "user_role Admin", "login_state LoggedIn"};
// An answer that is no login record signs the user out, once.
const Events kSignedOutByAnswer = {"timestamp cleared", "login_state LoggedOut"};

class FaultMatrix : public AgentFixture, public testing::WithParamInterface<Case>
{
public:
    // The cloud's TLS certificate follows the fault: self-signed, issued for another host, or
    // issued for localhost.
    FaultMatrix()
        : m_cloud(ServerTlsContext(Is("UntrustedCertificate") ? ServerCertificate::SelfSigned :
                                   Is("OtherHostCertificate") ? ServerCertificate::OtherHost :
                                                                ServerCertificate::Localhost))
    {
        // Trusts the test authority, so that only the two certificate faults are expected to end
        // in CertificateRejected.
        TrustTestAuthority();
    }

    static bool Is(const char* fault) { return GetParam().fault.name == std::string(fault); }
    // SlowAnswer is the only fault expected to succeed: its 300 ms delay stays within the
    // time-outs.
    static bool Succeeds() { return Is("SlowAnswer"); }

    // An archive to upload, in the user data directory, where it stays if kept.
    wxString Archive(bool kept)
    {
        // The public backup, which keeps its archive, expects settings.zip to remain; the private
        // backup expects it gone. The set is compared with the user data files at the end.
        m_expectedFiles = kept ? std::set<std::string>{"settings.zip"} : std::set<std::string>{};
        WriteFile(UserDataDir() + "/settings.zip", HealthyArchive());
        return UserDataDir() + "/settings.zip";
    }

    // Healthy peers, whose one exchange meets the fault once injected; the connector, and its first query.
    void SetUp() override
    {
        const Case& row = GetParam();
        // Applied to every request on both servers. The login path answers with a signed-out
        // record when the operation starts signed out, or once AgentSignedOut has been injected.
        const AnswerFilter filter = [this, row](const RecordedRequest& request, const Reply& healthy) {
            if (request.path == Paths::kLogin && (!row.operation.signedIn || (m_faulty && Is("AgentSignedOut"))))
            {
                return Reply::Json(SignedOutRecord());
            }
            // Only requests after injection that match the operation's method and path get the
            // faulty answer, so the start-up exchanges stay healthy.
            const bool hit = m_faulty && request.method == row.operation.method && request.path == row.operation.path;
            return hit ? FaultyAnswer(row.fault, healthy) : healthy;
        };
        RouteHealthy(m_agent, StandIn::Agent, filter);
        RouteHealthy(m_cloud, StandIn::Cloud, filter);
        // The start-up query has no act, so its fault is injected before the connector starts and
        // meets the very first query.
        if (!row.operation.act)
        {
            InjectFault();
        }
        StartConnector(CloudMembers(m_cloud));
        m_login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
        m_backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
        // Waits for the expected login state and the start-up query, then clears the recorded
        // signals before injecting the fault. The check then sees only the operation's events.
        if (row.operation.act)
        {
            const LoginState expected = row.operation.signedIn ? LoggedIn : LoggedOut;
            ASSERT_TRUE(RunEventLoopUntil([&] { return m_login->GetLoginState() == expected; }));
            WaitForStartupQuery();
            m_signals.Clear();
            InjectFault();
        }
    }

    void InjectFault()
    {
        // AgentGone stops the agent. NothingListening stops the cloud for cloud operations and the
        // agent otherwise.
        if (Is("AgentGone") || Is("NothingListening"))
        {
            (Is("NothingListening") && GetParam().operation.peer == StandIn::Cloud ? m_cloud : m_agent).Stop();
        }
        m_faulty = true;
    }

    LoopbackServer m_cloud;
    std::atomic<bool> m_faulty{false};
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<BackupRestoreComponent> m_backup;
    std::set<std::string> m_expectedFiles;
    // The request id an act returns, which each event's requestId is checked against. It stays
    // empty for operations that return none.
    wxString m_id;
};

// Login and SignUp start signed out, and every other operation starts signed in.
const Operation kOperations[] = {
    {"StartupQuery", StandIn::Agent, "GET", Paths::kLogin, true, nullptr, kSignedIn, {}},
    {"Refresh", StandIn::Agent, "GET", Paths::kLogin, true, [](FaultMatrix& t) { t.m_login->RefreshLoginState(); },
     {"user_info Ada Lovelace <ada@example.com>", "user_role Admin"}, {}},
    {"Login", StandIn::Agent, "GET", Paths::kLoginPage, false,
     [](FaultMatrix& t) { EXPECT_TRUE(t.m_login->RequestLogin()); }, kSignedIn, {}},
    {"SignUp", StandIn::Agent, "GET", Paths::kSignUpPage, false,
     [](FaultMatrix& t) { EXPECT_TRUE(t.m_login->RequestSignUp()); }, kSignedIn, {}},
    {"InviteUser", StandIn::Agent, "GET", Paths::kInvitePage, true,
     [](FaultMatrix& t) { EXPECT_TRUE(t.m_login->RequestInviteUser()); }, {}, {}},
    {"Logout", StandIn::Agent, "GET", Paths::kLogout, true, [](FaultMatrix& t) { t.m_id = t.m_login->RequestLogOut(); },
     {"timestamp cleared", "login_state LoggedOut", "logout true"}, {"logout false"}},
    {"Token", StandIn::Agent, "GET", Paths::kLogin, true, [](FaultMatrix& t) {
         const std::pair<std::string, std::string> token = t.m_login->GetLoginToken();
         // Only a successful exchange yields the healthy key and secret; under any fault, both
         // halves must be empty.
         EXPECT_EQ(token.first + token.second, t.Succeeds() ? std::string(kHealthyApiKey) + kHealthyApiSecret : "");
     }, {}, {}},
    {"Services", StandIn::Agent, "GET", Paths::kServices, true,
     [](FaultMatrix&) { EXPECT_TRUE(DorvanNebiConnector::GetInstance()->GetServicesComponent()->GetServices()); },
     {"services 1"}, {"services 0"}},
    // The private backup asks for the file's removal, the public one not.
    {"PrivateBackup", StandIn::Cloud, "POST", Paths::kUpload, true,
     [](FaultMatrix& t) { t.m_id = t.m_backup->BackupToPrivateSpace(t.Archive(false), true); },
     {"backup Started NoError", "timestamp set", "backup Finished NoError"},
     {"backup Started NoError", kWhy, "backup Finished Failed"}},
    {"PublicBackup", StandIn::Cloud, "POST", Paths::kUpload, true,
     [](FaultMatrix& t) { t.m_id = t.m_backup->BackupToPublicSpace(t.Archive(true), "Team", "For all", false); },
     {"backup Started NoError", "backup Finished NoError"}, {"backup Started NoError", kWhy, "backup Finished Failed"}},
    {"Restore", StandIn::Cloud, "GET", Paths::kResource, true,
     [](FaultMatrix& t) { t.m_id = t.m_backup->RestoreFromPublicSpace("r-1"); },
     {"restore Started NoError", "restore Finished NoError"},
     {"restore Started NoError", kWhy, "restore Finished Failed"}},
    {"List", StandIn::Cloud, "GET", Paths::kList, true, [](FaultMatrix& t) { t.m_id = t.m_backup->GetListOfBackup(); },
     {"list 1"}, {kWhy, "list 0"}},
    {"Delete", StandIn::Cloud, "DELETE", Paths::kResource, true,
     [](FaultMatrix& t) { t.m_id = t.m_backup->Delete("public", "r-1"); }, {"delete r-1 true"},
     {kWhy, "delete r-1 false"}},
};

// Pairs every operation with every fault, but cloud-only faults go only with cloud operations.
// That gives 8 agent operations × 6 faults + 5 cloud operations × 10 faults = 98 cases.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Operation& operation : kOperations)
    {
        for (const FaultRow& fault : kFaults)
        {
            if (!fault.cloudOnly || operation.peer == StandIn::Cloud)
            {
                cases.push_back(Case{operation, fault});
            }
        }
    }
    return cases;
}
} // namespace

TEST_P(FaultMatrix, OneOutcomeNoLeftoversNoSecrets)
{
    const Operation& operation = GetParam().operation;
    const bool answered = GetParam().fault.answered;
    Events expected = Succeeds() ? operation.succeeded : operation.failed;
    // For example, List with Status500 expects {"request_failed RefusedByCloud 500", "list 0"}.
    std::replace(expected.begin(), expected.end(), std::string(kWhy), std::string(GetParam().fault.why));
    // A Refresh that gets an answer which is no login record signs out, and this replaces its
    // empty failed list. Without an answer, the state stays as it was.
    if (!Succeeds() && operation.name == std::string("Refresh") && answered)
    {
        expected = kSignedOutByAnswer; // a refresh; no answer at all is no logout
    }
    // Until the signals and an agent's exchange have ended (a start-up query without answer tries four times).
    const std::string ended = operation.act ? "HTTPRequest " + std::string(operation.path) :
                                              "Initial login Retry attempt: " + std::string(answered ? "1" : "4");
    // Counted beforehand, so that only a log line written by this operation ends the wait.
    const std::size_t before = operation.act ? CountLogLines(ended) : 0;
    if (operation.act)
    {
        operation.act(*this);
    }
    // Waits up to 20 s for enough signals and, for agent operations, a new log line marking the
    // end of the exchange.
    EXPECT_TRUE(RunEventLoopUntil([&] {
        return m_signals.Events().size() >= expected.size() &&
               (operation.peer == StandIn::Cloud || CountLogLines(ended) > before);
    }, std::chrono::seconds(20)));
    RunEventLoopFor(std::chrono::milliseconds(200)); // room for a signal too many
    EXPECT_EQ(m_signals.Texts(), expected);
    // The retry line appears once, except when a start-up query that gets no answer retries up to
    // attempt 4.
    EXPECT_EQ(CountLogLines("Initial login Retry attempt: "), operation.act || answered ? 1u : 4u);
    for (const SignalRecorder::Event& event : m_signals.Events())
    {
        // Every event must carry the operation's request id, or else no id and not be final.
        EXPECT_TRUE(event.requestId == m_id || (event.requestId.empty() && !event.final)) << event.text;
    }

    // The state and the backup time follow the signals.
    const auto has = [&](const char* event) { return std::count(expected.begin(), expected.end(), event) > 0; };
    // An operation that starts signed in and has an act stays signed in unless a LoggedOut event
    // is expected. The start-up query, Login and SignUp end signed in only if a LoggedIn event is
    // expected.
    const bool signedIn =
        operation.signedIn && operation.act ? !has("login_state LoggedOut") : has("login_state LoggedIn");
    EXPECT_EQ(m_login->GetLoginState(), signedIn ? LoggedIn : LoggedOut);
    // The backup time is valid exactly when "timestamp set" is expected, which is only after a
    // successful private backup.
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp().IsValid(), has("timestamp set"));
    EXPECT_TRUE(expected != kSignedOutByAnswer || m_login->GetUserInfo().first == "Ada Lovelace")
        << "the data go with a logout only";
    const wxString message = m_signals.failure.message;
    // Whenever request_failed was signalled, its message must be non-empty and a single line.
    EXPECT_TRUE(m_signals.Count("request_failed") == 0 || (!message.empty() && message.find('\n') == wxString::npos))
        << message;

    // Besides the configuration: an upload to keep, a whole restored archive; no partial download or temporary file.
    if (!m_signals.restoredFile.empty())
    {
        // A restored file must equal the whole archive. It is then expected under Backup/ by its
        // file name.
        EXPECT_TRUE(ReadFile(m_signals.restoredFile) == HealthyArchive());
        m_expectedFiles.insert("Backup/" + wxFileName(m_signals.restoredFile).GetFullName().utf8_string());
    }
    std::set<std::string> files;
    const std::filesystem::path root = GlobalUtils::ToFileSystemPath(UserDataDir());
    // Collects every file below the user data directory except the connector's own configuration
    // file.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (!entry.is_directory() && entry.path() != root / "dorvannebiconnector" / "dorvannebiconnector.json")
        {
            files.insert(std::filesystem::relative(entry.path(), root).generic_u8string());
        }
    }
    EXPECT_EQ(files, m_expectedFiles);

    // The key, the secret and the session text must appear neither in the log nor in the failure
    // message.
    const std::string log = LogText() + message.utf8_string();
    for (const char* secret : {kHealthyApiKey, kHealthyApiSecret, "session-42"})
    {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperationEveryFault, FaultMatrix, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Names each case as operation_fault, for example "List_Status500".
                             return std::string(info.param.operation.name) + "_" + info.param.fault.name;
                         });
