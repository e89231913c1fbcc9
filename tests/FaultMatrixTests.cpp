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

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <CoreServices/GlobalUtils.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

using namespace TestSupport;

namespace
{
// Credentials that must never reach the log.
const char kApiKey[] = "KEY-fault-matrix-7f3a";
const char kApiSecret[] = "SECRET-fault-matrix-9c1e";

const char kLoginPath[] = "/api/v1/nebilogin";
const char kUploadPath[] = "/api/clientapp/v1/resource";
const char kResourcePath[] = "/api/clientapp/v1/resource/r-1/";
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";

// A slow answer: well within every time-out, but long enough for the
// operation to be waiting on it.
constexpr std::chrono::milliseconds kSlowAnswer(300);
// After the final signal: long enough for a second one to show up.
constexpr std::chrono::milliseconds kLinger(200);

using Events = std::vector<std::string>;
using Kind = DorvanNebiFailure::Kind;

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
    Kind kind;
    int httpStatus;
};

const FaultColumn kFaults[] = {
    {Fault::NothingListening, "NothingListening", Kind::CloudUnreachable, 0},
    {Fault::ClosedWithoutAnswer, "ClosedWithoutAnswer", Kind::IncompleteAnswer, 0},
    {Fault::NotHttp, "NotHttp", Kind::IncompleteAnswer, 0},
    {Fault::Status500, "Status500", Kind::RefusedByCloud, 500},
    {Fault::BodyCutShort, "BodyCutShort", Kind::IncompleteAnswer, 0},
    {Fault::SlowAnswer, "SlowAnswer", Kind{}, 0},
    {Fault::UntrustedCertificate, "UntrustedCertificate", Kind::CertificateRejected, 0},
    {Fault::OtherHostCertificate, "OtherHostCertificate", Kind::CertificateRejected, 0},
    {Fault::AgentSignedOut, "AgentSignedOut", Kind::NotSignedIn, 401},
    {Fault::AgentGone, "AgentGone", Kind::AgentUnreachable, 401},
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

const std::string kArchive = [] {
    std::string bytes(5000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return bytes;
}();

// The proper answer of every path the operations ask, as a signed-in user's.
Reply GoodAnswer(const std::string& path, const std::string& method)
{
    if (path == kLoginPath || path == "/api/v1/nebiloginui" || path == "/api/v1/nebisignupui")
    {
        return Reply::Json(SignedInRecord("Ada", "ada@example.com", "admin", kApiKey, kApiSecret));
    }
    if (path == "/api/v1/nebilogout")
    {
        return Reply::Json("{\"isLogoutSuccess\":\"yes\"}");
    }
    if (path == "/api/v1/nebiservices")
    {
        return Reply::Json("[{\"serviceid\":\"s-1\",\"servicename\":\"Backup\"}]");
    }
    if (path == kUploadPath)
    {
        return Reply::Json("{\"resourceid\":\"r-1\",\"status\":\"stored\"}");
    }
    if (path == kListPath)
    {
        return Reply::Json("{\"response\":[{\"resourceid\":\"r-1\",\"resourcename\":\"Mine\","
                           "\"description\":\"d\",\"accessibility\":\"public\"}]}");
    }
    if (path == kResourcePath)
    {
        return method == "DELETE" ? Reply::Json("{\"deleted\":true}") : Reply::Status(200, kArchive);
    }
    return Reply::Json("{}"); // the invitation page
}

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
        m_guiThread = std::this_thread::get_id();
    }

    Fault TheFault() const { return m_case.fault->fault; }
    std::string Name() const { return m_case.operation->name; }

    // Every path of both peers answers properly, except that the agent says
    // signedIn or not, and that once faulty the operation's own path (and
    // method) meets the fault.
    void RoutePeers(bool signedIn)
    {
        const std::string record = SignedInRecord("Ada", "ada@example.com", "admin", kApiKey, kApiSecret);
        m_agent.Route(kLoginPath, Reply::Json(signedIn ? record : SignedOutRecord()));
        for (const char* path : {"/api/v1/nebiloginui", "/api/v1/nebisignupui", "/api/v1/nebiinviteuserui",
                                 "/api/v1/nebilogout", "/api/v1/nebiservices"})
        {
            m_agent.Route(path, GoodAnswer(path, "GET"));
        }
        for (const char* path : {kUploadPath, kListPath, kResourcePath})
        {
            m_cloud.Route(path, [this](const RecordedRequest& request) {
                const Reply good = GoodAnswer(request.path, request.method);
                const bool hit = m_faulty && request.path == m_case.operation->path &&
                                 (!m_case.operation->method || request.method == m_case.operation->method);
                return hit ? FaultyAnswer(TheFault(), good) : good;
            });
        }
    }

    // Puts the fault in place: the faulty answer on the operation's path, or
    // the peer stopped.
    void InjectFault()
    {
        LoopbackServer& peer = m_case.operation->cloud ? m_cloud : m_agent;
        if (TheFault() == Fault::AgentSignedOut)
        {
            m_agent.Route(kLoginPath, Reply::Json(SignedOutRecord()));
        }
        else if (TheFault() == Fault::AgentGone)
        {
            m_agent.Stop();
        }
        if (TheFault() == Fault::NothingListening)
        {
            peer.Stop();
        }
        else if (m_case.operation->cloud)
        {
            m_faulty = true;
        }
        else
        {
            const std::string path = m_case.operation->path;
            m_agent.Route(path, FaultyAnswer(TheFault(), GoodAnswer(path, "GET")));
        }
    }

    // Starts the connector, and once it has settled, injects the fault (the
    // start-up query meets it from the start).
    void Start(bool signedIn)
    {
        RoutePeers(signedIn);
        const bool startup = Name() == "StartupQuery";
        if (startup)
        {
            InjectFault();
        }
        StartConnector("\"nebidomain\": \"localhost\", \"nebiport\": \"" + std::to_string(m_cloud.Port()) + "\"");
        ConnectSignals();
        if (!startup)
        {
            ASSERT_TRUE(RunEventLoopUntil([&] { return m_login->GetLoginState() == (signedIn ? LoggedIn : LoggedOut); }));
            WaitForStartupQuery();
            m_events.clear();
            InjectFault();
        }
    }

    void ConnectSignals()
    {
        DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
        m_login = connector->GetLoginComponent();
        m_services = connector->GetServicesComponent();
        m_backup = connector->GetBackupRestoreComponent();
        const auto outcome = [](bool ok, const std::string& what) { return what + (ok ? " finished" : " failed"); };
        m_login->m_sigLoginStateChanged.connect([this](LoginState state) { Record("state " + std::to_string(state)); });
        m_login->m_sigUserInfoChanged.connect([this](wxString name, wxString) { Record("userinfo " + name.utf8_string()); });
        m_login->m_sigUserRoleChanged.connect([this](NebiUserRole role) { Record("role " + std::to_string(role)); });
        m_login->m_sigLogOutResult.connect(
            [this](wxString id, bool confirmed) { Final(id, confirmed ? "logout true" : "logout false"); });
        m_services->m_sigServicesReceived.connect([this](std::vector<DorvanNebiServiceInfo> services) {
            Final(m_requestId, "services " + std::to_string(services.size())); // names no request
        });
        m_backup->m_sigBackupStatus.connect([=](BackupRestoreComponent::BackupStatus status) {
            if (status.state == BackupRestoreComponent::Started)
            {
                return Request(status.requestId, "backup started");
            }
            Final(status.requestId, outcome(status.error == BackupRestoreComponent::NoError, "backup"));
        });
        m_backup->m_sigRestoreStatus.connect([=](BackupRestoreComponent::RestoreStatus status) {
            if (status.state == BackupRestoreComponent::Started)
            {
                EXPECT_TRUE(status.filePath.empty());
                return Request(status.requestId, "restore started");
            }
            m_restoredPath = status.filePath;
            EXPECT_EQ(status.error == BackupRestoreComponent::NoError, !status.filePath.empty());
            Final(status.requestId, outcome(status.error == BackupRestoreComponent::NoError, "restore"));
        });
        m_backup->m_sigLastPrivateBackupTimestampChanged.connect(
            [this](wxDateTime time) { Record(time.IsValid() ? "timestamp" : "timestamp cleared"); });
        m_backup->m_sigListOfBackup.connect([this](wxString id, std::vector<DorvanNebiResource> resources) {
            Final(id, "list " + std::to_string(resources.size()));
        });
        m_backup->m_sigDeleteResult.connect([this](wxString id, wxString resourceId, bool deleted) {
            EXPECT_EQ(resourceId, "r-1");
            Final(id, deleted ? "delete true" : "delete false");
        });
        m_backup->m_sigRequestFailed.connect([this](wxString id, DorvanNebiFailure failure) {
            EXPECT_EQ(std::this_thread::get_id(), m_guiThread);
            EXPECT_EQ(id, m_requestId);
            EXPECT_EQ(m_finals, 0) << "the reason after the final signal";
            m_failures.push_back(failure);
            m_eventsBeforeFailure = m_events.size();
        });
    }

    void Record(const std::string& event)
    {
        EXPECT_EQ(std::this_thread::get_id(), m_guiThread) << "signal off the GUI thread: " << event;
        m_events.push_back(event);
    }

    // A signal of the request under way names it.
    void Request(const wxString& id, const std::string& event)
    {
        EXPECT_EQ(id, m_requestId) << event;
        Record(event);
    }

    void Final(const wxString& id, const std::string& event)
    {
        Request(id, event);
        ++m_finals;
        if (!m_failures.empty())
        {
            EXPECT_EQ(m_events.size(), m_eventsBeforeFailure + 1) << "a signal between the reason and the final one";
        }
    }

    // Runs the event loop until the request's one final signal has arrived,
    // then a little longer, so that a second one would be seen.
    void ExpectFinal(const wxString& requestId, const Events& expected)
    {
        m_requestId = requestId;
        ASSERT_FALSE(requestId.empty());
        EXPECT_TRUE(RunEventLoopUntil([this] { return m_finals > 0; }, std::chrono::seconds(20)));
        RunEventLoopFor(kLinger);
        EXPECT_EQ(m_finals, 1) << "exactly one final signal per request";
        EXPECT_EQ(m_events, expected);
    }

    // For the operations without a final signal: runs the event loop until
    // the expected signals arrived, or, when none are, until the log shows
    // the exchange's end; then a little longer for whatever comes after.
    void ExpectSettled(const Events& expected, const std::string& endInLog)
    {
        EXPECT_TRUE(RunEventLoopUntil([&] {
            return expected.empty() ? CountLogLines(endInLog) > 0 : m_events.size() >= expected.size();
        }));
        RunEventLoopFor(kLinger);
        EXPECT_EQ(m_events, expected);
    }

    Case m_case;
    LoopbackServer m_cloud;
    std::atomic<bool> m_faulty{false};
    std::thread::id m_guiThread;
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<DorvanNebiServicesComponent> m_services;
    std::shared_ptr<BackupRestoreComponent> m_backup;
    Events m_events;
    wxString m_requestId;
    int m_finals = 0;
    wxString m_restoredPath;
    std::vector<DorvanNebiFailure> m_failures;
    std::size_t m_eventsBeforeFailure = 0;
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
    EXPECT_EQ(m_events, succeeds ? (Events{"userinfo Ada", "role 1", "state 2"}) : Events{});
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
    ExpectSettled(succeeds ? Events{"userinfo Ada", "role 1"} :
                  signsOut ? Events{"timestamp cleared", "state 4"} :
                             Events{},
                  "the agent did not answer");
    EXPECT_EQ(m_login->GetLoginState(), signsOut ? LoggedOut : LoggedIn);
    EXPECT_EQ(m_login->GetUserInfo().first, "Ada");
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
    ExpectSettled(signsIn ? Events{"userinfo Ada", "role 1", "state 2"} : Events{},
                  "HTTPRequest " + std::string(m_case.operation->path));
    EXPECT_EQ(m_login->GetLoginState(), signsIn || invite ? LoggedIn : LoggedOut);
}

void FaultMatrix::Logout(bool succeeds)
{
    Start(true);
    ExpectFinal(m_login->RequestLogOut(),
                succeeds ? Events{"timestamp cleared", "state 4", "logout true"} : Events{"logout false"});
    EXPECT_EQ(m_login->GetLoginState(), succeeds ? LoggedOut : LoggedIn);
}

void FaultMatrix::Token(bool succeeds)
{
    Start(true);
    using Token = std::pair<std::string, std::string>;
    EXPECT_EQ(m_login->GetLoginToken(), succeeds ? Token(kApiKey, kApiSecret) : Token());
    RunEventLoopFor(kLinger);
    EXPECT_EQ(m_events, Events{});
    EXPECT_EQ(m_login->GetLoginState(), LoggedIn);
}

void FaultMatrix::Services(bool succeeds)
{
    Start(true);
    EXPECT_TRUE(m_services->GetServices());
    EXPECT_TRUE(RunEventLoopUntil([this] { return m_finals > 0; }, std::chrono::seconds(20)));
    RunEventLoopFor(kLinger);
    EXPECT_EQ(m_events, Events{succeeds ? "services 1" : "services 0"});
}

// The private backup asks for the file's removal, the public one not; the
// file goes only when asked, whatever the outcome, and before the final
// signal. Only a private backup that succeeded sets the backup time.
void FaultMatrix::Backup(bool succeeds)
{
    Start(true);
    const wxString archive = SandboxDir() + "/settings.zip";
    WriteFile(archive, kArchive);
    const bool isPrivate = Name() == "PrivateBackup";
    const bool stamped = isPrivate && succeeds;
    ExpectFinal(isPrivate ? m_backup->BackupToPrivateSpace(archive, true) :
                            m_backup->BackupToPublicSpace(archive, "Team", "For everyone", false),
                stamped ? Events{"backup started", "timestamp", "backup finished"} :
                          Events{"backup started", succeeds ? "backup finished" : "backup failed"});
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp().IsValid(), stamped);
    EXPECT_EQ(wxFileName::FileExists(archive), !isPrivate);
}

void FaultMatrix::Restore(bool succeeds)
{
    Start(true);
    ExpectFinal(m_backup->RestoreFromPublicSpace("r-1"),
                Events{"restore started", succeeds ? "restore finished" : "restore failed"});
    EXPECT_TRUE(!succeeds || ReadFile(m_restoredPath) == kArchive);
}

void FaultMatrix::List(bool succeeds)
{
    Start(true);
    ExpectFinal(m_backup->GetListOfBackup(), Events{succeeds ? "list 1" : "list 0"});
}

void FaultMatrix::Delete(bool succeeds)
{
    Start(true);
    ExpectFinal(m_backup->Delete("public", "r-1"), Events{succeeds ? "delete true" : "delete false"});
}

//                                                                       fault columns as in kFaults
const OperationRow kOperations[] = {
    {"StartupQuery", false, kLoginPath, nullptr, "FFFFFS----", &FaultMatrix::StartupQuery},
    {"Refresh", false, kLoginPath, nullptr, "FFFFFS----", &FaultMatrix::Refresh},
    {"Login", false, "/api/v1/nebiloginui", nullptr, "FFFFFS----", &FaultMatrix::Page},
    {"SignUp", false, "/api/v1/nebisignupui", nullptr, "FFFFFS----", &FaultMatrix::Page},
    {"InviteUser", false, "/api/v1/nebiinviteuserui", nullptr, "FFFFFS----", &FaultMatrix::Page},
    {"Logout", false, "/api/v1/nebilogout", nullptr, "FFFFFS----", &FaultMatrix::Logout},
    {"Token", false, kLoginPath, nullptr, "FFFFFS----", &FaultMatrix::Token},
    {"Services", false, "/api/v1/nebiservices", nullptr, "FFFFFS----", &FaultMatrix::Services},
    {"PrivateBackup", true, kUploadPath, nullptr, "FFFFFSFFFF", &FaultMatrix::Backup},
    {"PublicBackup", true, kUploadPath, nullptr, "FFFFFSFFFF", &FaultMatrix::Backup},
    {"Restore", true, kResourcePath, "GET", "FFFFFSFFFF", &FaultMatrix::Restore},
    {"List", true, kListPath, nullptr, "FFFFFSFFFF", &FaultMatrix::List},
    {"Delete", true, kResourcePath, "DELETE", "FFFFFSFFFF", &FaultMatrix::Delete},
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
    if (HasFatalFailure())
    {
        return;
    }

    // Why: once for every failed cloud request, never otherwise.
    const bool cloudFailure = m_case.operation->cloud && !m_case.succeeds;
    ASSERT_EQ(m_failures.size(), cloudFailure ? 1u : 0u);
    if (cloudFailure)
    {
        EXPECT_EQ(m_failures[0].kind, m_case.fault->kind) << m_failures[0].message;
        EXPECT_EQ(m_failures[0].httpStatus, m_case.fault->httpStatus) << m_failures[0].message;
        EXPECT_FALSE(m_failures[0].message.empty());
        EXPECT_EQ(m_failures[0].message.find('\n'), wxString::npos);
    }

    // Files: the connector's own configuration (written when the backup time
    // changes) and a restored archive the host was told about; nothing else,
    // no partial download, no temporary file.
    std::set<std::string> expected;
    if (!m_restoredPath.empty())
    {
        expected.insert("Backup/" + wxFileName(m_restoredPath).GetFullName().utf8_string());
    }
    std::set<std::string> files = UserDataFiles();
    files.erase("dorvannebiconnector/dorvannebiconnector.json");
    EXPECT_EQ(files, expected);

    // Credentials never reach the log, whatever went wrong.
    std::string log = LogText();
    for (const DorvanNebiFailure& failure : m_failures)
    {
        log += failure.message.utf8_string();
    }
    EXPECT_EQ(log.find(kApiKey), std::string::npos);
    EXPECT_EQ(log.find(kApiSecret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryOperationEveryFault, FaultMatrix, testing::ValuesIn(AllCases()), CaseName);
