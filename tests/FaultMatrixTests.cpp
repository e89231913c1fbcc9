// The fault matrix: every operation of the connector against every way its
// peer (the local agent, or the cloud) can fail. Each row runs in a process of
// its own with real servers on the loopback address and asserts the outcome
// the design gives for that failure: exactly one final signal (or, for the
// operations that report failure by silence, an unchanged state and no signal
// at all), why a cloud request failed (m_sigRequestFailed just before its
// final signal, and never after a success), no file left behind, and no
// credential in the log.

#include "AgentFixture.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <CoreServices/GlobalUtils.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>

using namespace TestSupport;

namespace
{
// A slow answer: well within every time-out, but long enough for the
// operation to be waiting on it.
constexpr std::chrono::milliseconds kSlowAnswer(300);
// After the final signal: long enough for a second one to show up.
constexpr std::chrono::milliseconds kLinger(200);

using Events = std::vector<std::string>;

enum class Fault
{
    NothingListening,
    ClosedWithoutAnswer,
    NotHttp,
    Status500,
    BodyCutShort,
    SlowAnswer,
    UntrustedCertificate,
    OtherHostCertificate,
    AgentSignedOut, // no credentials, and the cloud refuses the request
    AgentGone       // the same with the agent stopped
};

// The columns of the matrix, and why a cloud request meeting each fails.
struct FaultColumn
{
    Fault fault;
    const char* name;
    const char* why; // m_sigRequestFailed's kind and status, as recorded
};

const FaultColumn kFaults[] = {
    {Fault::NothingListening, "NothingListening", "request_failed CloudUnreachable"},
    {Fault::ClosedWithoutAnswer, "ClosedWithoutAnswer", "request_failed IncompleteAnswer"},
    {Fault::NotHttp, "NotHttp", "request_failed IncompleteAnswer"},
    {Fault::Status500, "Status500", "request_failed RefusedByCloud 500"},
    {Fault::BodyCutShort, "BodyCutShort", "request_failed IncompleteAnswer"},
    {Fault::SlowAnswer, "SlowAnswer", ""},
    {Fault::UntrustedCertificate, "UntrustedCertificate", "request_failed CertificateRejected"},
    {Fault::OtherHostCertificate, "OtherHostCertificate", "request_failed CertificateRejected"},
    {Fault::AgentSignedOut, "AgentSignedOut", "request_failed NotSignedIn 401"},
    {Fault::AgentGone, "AgentGone", "request_failed AgentUnreachable 401"},
};

class FaultMatrix;

// One row per operation, one cell per fault column: 'S' the operation
// succeeds, 'F' it fails, '-' the fault does not apply to its peer. Only a
// slow answer, which is a proper answer in the end, succeeds: every body's
// framing is checked, so a body cut short fails also where the operation does
// not use the body.
struct OperationRow
{
    const char* name;
    bool cloud;         // the peer whose answer meets the fault
    const char* path;   // the one path whose answer the fault replaces
    const char* method; // and the method, where two share the path
    const char* cells;
    void (FaultMatrix::*run)(bool succeeds);
};

struct Case
{
    const OperationRow* operation;
    const FaultColumn* fault;
    bool succeeds;
};

void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.operation->name << " with " << row.fault->name;
}

const Events kSignedIn = {"user_info Ada Lovelace <ada@example.com>", "user_role Admin", "login_state LoggedIn"};

Reply FaultyAnswer(Fault fault, Reply good)
{
    switch (fault)
    {
    case Fault::ClosedWithoutAnswer:
        return Reply::Failing(Reply::Fault::CloseWithoutAnswer);
    case Fault::NotHttp:
        return Reply::Failing(Reply::Fault::NotHttp, good.body);
    case Fault::Status500:
        good.status = 500; // with a body that would do, were it read
        break;
    case Fault::BodyCutShort:
        good.fault = Reply::Fault::CutBodyShort;
        good.cutAfter = good.body.size() / 2;
        break;
    case Fault::SlowAnswer:
        good.delay = kSlowAnswer;
        break;
    case Fault::AgentSignedOut:
    case Fault::AgentGone:
        return Reply::Json("{\"error\":\"unauthorized\"}", 401);
    default:
        break;
    }
    return good;
}

ServerCertificate CloudCertificate(Fault fault)
{
    return fault == Fault::UntrustedCertificate ? ServerCertificate::SelfSigned :
           fault == Fault::OtherHostCertificate ? ServerCertificate::OtherHost :
                                                  ServerCertificate::Localhost;
}

// Every file below the user data directory, relative to it.
std::set<std::string> UserDataFiles()
{
    std::set<std::string> files;
    const std::filesystem::path root = GlobalUtils::ToFileSystemPath(UserDataDir());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (!entry.is_directory())
        {
            files.insert(std::filesystem::relative(entry.path(), root).generic_u8string());
        }
    }
    return files;
}

class FaultMatrix : public AgentFixture, public testing::WithParamInterface<Case>
{
public:
    // One function per operation: starts the connector, runs the operation
    // and checks its signals and state.
    void StartupQuery(bool succeeds);
    void Refresh(bool succeeds);
    void Page(bool succeeds);
    void Logout(bool succeeds);
    void Token(bool succeeds);
    void Services(bool succeeds);
    void Backup(bool succeeds);
    void Restore(bool succeeds);
    void List(bool succeeds);
    void Delete(bool succeeds);

protected:
    FaultMatrix() : m_case(GetParam()), m_cloud(ServerTlsContext(CloudCertificate(GetParam().fault->fault)))
    {
        TrustTestAuthority();
    }

    Fault TheFault() const { return m_case.fault->fault; }
    std::string Name() const { return m_case.operation->name; }

    // Both peers answer as healthy ones, except that the agent says whether
    // its user is signed in, and that once faulty the operation's own path
    // (and method) meets the fault.
    void RoutePeers()
    {
        const AnswerFilter filter = [this](const RecordedRequest& request, const Reply& healthy) {
            if (request.path == Paths::kLogin && !m_signedIn)
            {
                return Reply::Json(SignedOutRecord());
            }
            const OperationRow& operation = *m_case.operation;
            const bool hit = m_faulty && request.path == operation.path &&
                             (!operation.method || request.method == operation.method);
            return hit ? FaultyAnswer(TheFault(), healthy) : healthy;
        };
        RouteHealthy(m_agent, StandIn::Agent, filter);
        RouteHealthy(m_cloud, StandIn::Cloud, filter);
    }

    // Puts the fault in place: the faulty answer on the operation's path, or
    // the peer stopped.
    void InjectFault()
    {
        m_signedIn = m_signedIn && TheFault() != Fault::AgentSignedOut;
        if (TheFault() == Fault::AgentGone)
        {
            m_agent.Stop();
        }
        if (TheFault() == Fault::NothingListening)
        {
            (m_case.operation->cloud ? m_cloud : m_agent).Stop();
        }
        m_faulty = true;
    }

    // Starts the connector, and once it has settled, injects the fault (the
    // start-up query meets it from the start).
    void Start(bool signedIn)
    {
        m_signedIn = signedIn;
        RoutePeers();
        const bool startup = Name() == "StartupQuery";
        if (startup)
        {
            InjectFault();
        }
        StartConnector(CloudMembers(m_cloud));
        m_connector = DorvanNebiConnector::GetInstance();
        m_login = m_connector->GetLoginComponent();
        m_backup = m_connector->GetBackupRestoreComponent();
        if (!startup)
        {
            ASSERT_TRUE(RunEventLoopUntil([&] { return m_login->GetLoginState() == (signedIn ? LoggedIn : LoggedOut); }));
            WaitForStartupQuery();
            m_signals.Clear();
            InjectFault();
        }
    }

    // A failed cloud request's reason, then its final signal.
    Events Failed(const std::string& final) const { return {m_case.fault->why, final}; }

    // Runs the event loop until the request's one final signal has arrived
    // (and a little longer, so that a second one would be seen); every signal
    // of the request names it.
    void ExpectFinal(const wxString& requestId, const Events& expected)
    {
        EXPECT_TRUE(m_signals.WaitForEnd(requestId, kLinger, std::chrono::seconds(20)));
        EXPECT_EQ(m_signals.Texts(), expected);
        Events own;
        std::copy_if(expected.begin(), expected.end(), std::back_inserter(own), [](const std::string& text) {
            return text.rfind("timestamp", 0) != 0 && text.rfind("login_state", 0) != 0;
        });
        EXPECT_EQ(m_signals.Texts(requestId), own);
    }

    // For the operations without a final signal: runs the event loop until
    // the expected signals arrived, or, when none are, until the log shows
    // the exchange's end; then a little longer for whatever comes after.
    void ExpectSettled(const Events& expected, const std::string& endInLog)
    {
        EXPECT_TRUE(RunEventLoopUntil([&] {
            return expected.empty() ? CountLogLines(endInLog) > 0 : m_signals.Events().size() >= expected.size();
        }));
        RunEventLoopFor(kLinger);
        EXPECT_EQ(m_signals.Texts(), expected);
    }

    Case m_case;
    LoopbackServer m_cloud;
    std::atomic<bool> m_signedIn{true};
    std::atomic<bool> m_faulty{false};
    DorvanNebiConnector* m_connector = nullptr;
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<BackupRestoreComponent> m_backup;
};

void FaultMatrix::StartupQuery(bool succeeds)
{
    Start(true);
    // An attempt that got an answer is the last; one that did not (a body
    // cut short is none) is followed by three more.
    const bool answered = succeeds || TheFault() == Fault::Status500;
    const std::string lastAttempt = "Initial login Retry attempt: " + std::string(answered ? "1" : "4");
    ASSERT_TRUE(RunEventLoopUntil([&] { return CountLogLines(lastAttempt) == 1; }, std::chrono::seconds(20)));
    RunEventLoopFor(kLinger);
    EXPECT_EQ(CountLogLines("Initial login Retry attempt: "), answered ? 1u : 4u);
    EXPECT_EQ(m_signals.Texts(), succeeds ? kSignedIn : Events{});
    EXPECT_EQ(m_login->GetLoginState(), succeeds ? LoggedIn : LoggedOut);
}

void FaultMatrix::Refresh(bool succeeds)
{
    Start(true);
    m_login->RefreshLoginState();
    // The same user again gives info and role and no change of state. An
    // answer that is no login record signs the user out, once (the data
    // stay, the backup time is cleared); no answer at all changes nothing.
    const bool signsOut = TheFault() == Fault::Status500;
    ExpectSettled(succeeds ? Events(kSignedIn.begin(), kSignedIn.end() - 1) :
                  signsOut ? Events{"timestamp cleared", "login_state LoggedOut"} :
                             Events{},
                  "the agent did not answer");
    EXPECT_EQ(m_login->GetLoginState(), signsOut ? LoggedOut : LoggedIn);
    EXPECT_EQ(m_login->GetUserInfo().first, "Ada Lovelace");
}

// The agent's interactive pages: a login or sign-up that fails reports
// nothing; an invitation reports nothing, whatever happens.
void FaultMatrix::Page(bool succeeds)
{
    const bool invite = Name() == "InviteUser";
    Start(invite);
    EXPECT_TRUE(invite ? m_login->RequestInviteUser() :
                Name() == "Login" ? m_login->RequestLogin() :
                                    m_login->RequestSignUp());
    const bool signsIn = succeeds && !invite;
    ExpectSettled(signsIn ? kSignedIn : Events{}, "HTTPRequest " + std::string(m_case.operation->path));
    EXPECT_EQ(m_login->GetLoginState(), signsIn || invite ? LoggedIn : LoggedOut);
}

void FaultMatrix::Logout(bool succeeds)
{
    Start(true);
    ExpectFinal(m_login->RequestLogOut(), succeeds ? Events{"timestamp cleared", "login_state LoggedOut", "logout true"} :
                                                     Events{"logout false"});
    EXPECT_EQ(m_login->GetLoginState(), succeeds ? LoggedOut : LoggedIn);
}

void FaultMatrix::Token(bool succeeds)
{
    Start(true);
    using Token = std::pair<std::string, std::string>;
    EXPECT_EQ(m_login->GetLoginToken(), succeeds ? Token(kHealthyApiKey, kHealthyApiSecret) : Token());
    ExpectSettled({}, "HTTPRequest " + std::string(Paths::kLogin));
    EXPECT_EQ(m_login->GetLoginState(), LoggedIn);
}

void FaultMatrix::Services(bool succeeds)
{
    Start(true);
    EXPECT_TRUE(m_connector->GetServicesComponent()->GetServices());
    ExpectSettled({succeeds ? "services 1" : "services 0"}, "");
}

// The private backup asks for the file's removal, the public one not; the
// file goes only when asked, whatever the outcome, and before the final
// signal. Only a private backup that succeeded sets the backup time.
void FaultMatrix::Backup(bool succeeds)
{
    Start(true);
    const wxString archive = SandboxDir() + "/settings.zip";
    WriteFile(archive, HealthyArchive());
    const bool isPrivate = Name() == "PrivateBackup";
    const bool stamped = isPrivate && succeeds;
    const wxString id = isPrivate ? m_backup->BackupToPrivateSpace(archive, true) :
                                    m_backup->BackupToPublicSpace(archive, "Team", "For everyone", false);
    Events expected = stamped ? Events{"backup Started NoError", "timestamp set"} : Events{"backup Started NoError"};
    const Events end = succeeds ? Events{"backup Finished NoError"} : Failed("backup Finished Failed");
    expected.insert(expected.end(), end.begin(), end.end());
    ExpectFinal(id, expected);
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp().IsValid(), stamped);
    EXPECT_EQ(wxFileName::FileExists(archive), !isPrivate);
}

void FaultMatrix::Restore(bool succeeds)
{
    Start(true);
    Events expected = succeeds ? Events{"restore Finished NoError"} : Failed("restore Finished Failed");
    expected.insert(expected.begin(), "restore Started NoError");
    ExpectFinal(m_backup->RestoreFromPublicSpace("r-1"), expected);
    EXPECT_TRUE(!succeeds || ReadFile(m_signals.restoredFile) == HealthyArchive());
}

void FaultMatrix::List(bool succeeds)
{
    Start(true);
    ExpectFinal(m_backup->GetListOfBackup(), succeeds ? Events{"list 1"} : Failed("list 0"));
}

void FaultMatrix::Delete(bool succeeds)
{
    Start(true);
    ExpectFinal(m_backup->Delete("public", "r-1"), succeeds ? Events{"delete r-1 true"} : Failed("delete r-1 false"));
}

//                                                                       fault columns as in kFaults
const OperationRow kOperations[] = {
    {"StartupQuery", false, Paths::kLogin, nullptr, "FFFFFS----", &FaultMatrix::StartupQuery},
    {"Refresh", false, Paths::kLogin, nullptr, "FFFFFS----", &FaultMatrix::Refresh},
    {"Login", false, Paths::kLoginPage, nullptr, "FFFFFS----", &FaultMatrix::Page},
    {"SignUp", false, Paths::kSignUpPage, nullptr, "FFFFFS----", &FaultMatrix::Page},
    {"InviteUser", false, Paths::kInvitePage, nullptr, "FFFFFS----", &FaultMatrix::Page},
    {"Logout", false, Paths::kLogout, nullptr, "FFFFFS----", &FaultMatrix::Logout},
    {"Token", false, Paths::kLogin, nullptr, "FFFFFS----", &FaultMatrix::Token},
    {"Services", false, Paths::kServices, nullptr, "FFFFFS----", &FaultMatrix::Services},
    {"PrivateBackup", true, Paths::kUpload, nullptr, "FFFFFSFFFF", &FaultMatrix::Backup},
    {"PublicBackup", true, Paths::kUpload, nullptr, "FFFFFSFFFF", &FaultMatrix::Backup},
    {"Restore", true, Paths::kResource, "GET", "FFFFFSFFFF", &FaultMatrix::Restore},
    {"List", true, Paths::kList, nullptr, "FFFFFSFFFF", &FaultMatrix::List},
    {"Delete", true, Paths::kResource, "DELETE", "FFFFFSFFFF", &FaultMatrix::Delete},
};

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const OperationRow& operation : kOperations)
    {
        for (std::size_t column = 0; column < std::size(kFaults); ++column)
        {
            if (operation.cells[column] != '-')
            {
                cases.push_back(Case{&operation, &kFaults[column], operation.cells[column] == 'S'});
            }
        }
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.operation->name) + "_" + info.param.fault->name;
}
} // namespace

TEST_P(FaultMatrix, OneOutcomeNoLeftoversNoSecrets)
{
    (this->*m_case.operation->run)(m_case.succeeds);
    ASSERT_FALSE(HasFatalFailure());

    // Why: once for every failed cloud request (just before its final
    // signal, as the recorder checks), never otherwise, in one line.
    const bool cloudFailure = m_case.operation->cloud && !m_case.succeeds;
    EXPECT_EQ(m_signals.Count("request_failed"), cloudFailure ? 1u : 0u);
    if (cloudFailure)
    {
        EXPECT_FALSE(m_signals.failure.message.empty());
        EXPECT_EQ(m_signals.failure.message.find('\n'), wxString::npos);
    }

    // Files: the connector's own configuration (written when the backup time
    // changes) and a restored archive the host was told about; nothing else,
    // no partial download, no temporary file.
    std::set<std::string> expected;
    if (!m_signals.restoredFile.empty())
    {
        expected.insert("Backup/" + wxFileName(m_signals.restoredFile).GetFullName().utf8_string());
    }
    std::set<std::string> files = UserDataFiles();
    files.erase("dorvannebiconnector/dorvannebiconnector.json");
    EXPECT_EQ(files, expected);

    // Credentials never reach the log, whatever went wrong.
    const std::string log = LogText() + m_signals.failure.message.utf8_string();
    for (const char* secret : {kHealthyApiKey, kHealthyApiSecret, "session-42"})
    {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperationEveryFault, FaultMatrix, testing::ValuesIn(AllCases()), CaseName);
