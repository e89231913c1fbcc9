/*
 * Turns a parsed HostCommand into a queue of steps on Steps and carries each step out against the
 * connector's login, services and backup components. AddSteps always queues the start-up check
 * first. It then adds either the step or steps of one command, or the fixed demonstration session.
 * Most operations return a request id, and Await connects a temporary slot to the matching signal
 * and lets Steps run the event loop until the slot accepts a delivery. Session steps share state
 * through m_archive, m_restored and m_found, so their order matters: MakeArchive feeds Backup and
 * Compare, Restore feeds Compare, and each Find feeds the Delete or check after it.
 */
#include "Commands.h"

#include "Console.h"

#include <CoreServices/GlobalUtils.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <boost/signals2/connection.hpp>
#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <map>

namespace
{
using Backups = BackupRestoreComponent;
using Clock = std::chrono::steady_clock;

// The start-up query answers within moments once the agent is known to
// answer, and raises no signal at all when nobody is signed in.
constexpr std::chrono::milliseconds kStartupPatience(3000);
// How long the host's own check waits for the agent: it answers at once.
constexpr std::chrono::seconds kAgentCheckTimeout(3);
// The invite-user page reports nothing: the request gets this long to reach the agent.
constexpr std::chrono::milliseconds kInviteGrace(1500);
// 256 * 1024 = 262144 bytes; MakeArchive writes exactly this many, and Compare reports the same
// count when the restored copy matches.
constexpr std::size_t kArchiveSize = 256 * 1024; // the session's archive

// The session's public backup, named in several scripts: UTF-8 both ways.
const wxString kPublicName = wxString::FromUTF8("Atelier-Einstellungen für Zoë – ✓ 設定");
// The session's list step compares the listed name and description with these exact values, so the
// public backup is found only if both come back unchanged.
const wxString kPublicDescription = wxString::FromUTF8("Vorlage de l’équipe, Ωmega");

// The connector's cloud configuration path, shown by status and named in the start-up failure
// message.
wxString ConfigPath()
{
    return DorvanNebiConnector::GetInstance()->GetCloudConfig()->GetPath();
}

// Built with an empty path by the same helper that AgentAnswers uses for its check.
wxString AgentAddress()
{
    return wxString::FromUTF8(DorvanNebiConnectorUtil::MakeLocalhostURI("").toString());
}

// Prints the line for the outcome (none when empty) and returns ok.
bool Report(bool ok, const wxString& success, const wxString& failure)
{
    // An empty text keeps the outcome silent: Report(true, "", failure) prints nothing and returns
    // true.
    const wxString& text = ok ? success : failure;
    if (!text.empty())
    {
        Console::Detail(text);
    }
    return ok;
}
} // namespace

// Keeps steps and command by reference, so both must outlive this object; the components are held
// through shared pointers.
Commands::Commands(Steps& steps, const HostCommand& command)
    : m_steps(steps), m_command(command), m_login(DorvanNebiConnector::GetInstance()->GetLoginComponent()),
      m_services(DorvanNebiConnector::GetInstance()->GetServicesComponent()),
      m_backup(DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent())
{
}

// True once a slot call returns true; false when WaitFor gives up first. The slot sees every
// emission, other requests' included, so it must compare request ids itself.
template <typename Signal, typename Slot>
bool Commands::Await(Signal& signal, Slot slot)
{
    // Results arrive only from the event loop that WaitFor runs: none is missed.
    bool arrived = false;
    // scoped_connection disconnects when Await returns, so a later emission never reaches the
    // captured locals once they are gone.
    const boost::signals2::scoped_connection connection =
        signal.connect([&arrived, &slot](auto... fields) { arrived = arrived || slot(fields...); });
    return m_steps.WaitFor([&arrived] { return arrived; });
}

void Commands::AddSteps()
{
    // Queued first for every command, session included; Steps keeps the order of the Add calls.
    m_steps.Add("Start-up: the connector asks the local agent at " + AgentAddress() + " who is signed in",
                [this] { return StartUp(); });
    // Every name but "session" goes to AddCommand, where a name not in its table queues no step.
    m_command.name == "session" ? AddSession() : AddCommand();
}

void Commands::AddCommand()
{
    const HostCommand& c = m_command;
    // The step heading, e.g. "Back up a.dat to the private space" when no --public was given.
    const wxString backup = "Back up " + c.file + " to the " + (c.publicSpace ? "public" : "private") + " space";
    // An empty id means the private backup, the same test Restore uses to pick its space.
    const wxString restore = c.resourceId.empty() ? wxString("the private backup") : "the backup " + c.resourceId;
    // Built on each call; the lambdas capture c by reference, which stays valid because the
    // HostCommand behind m_command outlives the steps.
    const std::map<wxString, std::pair<wxString, Steps::Step>> commands = {
        {"status", {"Status", [this] { return Status(); }}},
        {"login", {"Open the agent's login page", [this] { return SignIn(false); }}},
        {"signup", {"Open the agent's sign-up page", [this] { return SignIn(true); }}},
        {"invite", {"Open the agent's invite-user page", [this] { return Invite(); }}},
        {"logout", {"Log out", [this] { return LogOut(); }}},
        {"services", {"Get the services catalogue", [this] { return Services(); }}},
        {"backup", {backup, [this, &c] {
                        // RequireSignIn comes first through &&, so no request is sent when nobody
                        // is signed in and the step fails with its message.
                        return RequireSignIn() && Backup(c.file, c.publicName, c.description, c.removeFile);
                    }}},
        {"restore", {"Restore " + restore, [this, &c] { return RequireSignIn() && Restore(c.resourceId); }}},
        {"list", {"List the backups", [this] { return RequireSignIn() && Find(nullptr); }}},
        {"delete", {"Find the backup " + c.resourceId + " in the list", [this, &c] {
                        // Resource ids are std::string, so the id is converted to UTF-8 once,
                        // outside the match.
                        const std::string id = c.resourceId.utf8_string();
                        return RequireSignIn() &&
                               Find([&id](const DorvanNebiResource& r) { return r.GetResourceId() == id; });
                    }}},
    };
    // An unknown or empty name is not found and adds no step.
    const auto command = commands.find(c.name);
    if (command != commands.end())
    {
        m_steps.Add(command->second.first, command->second.second);
    }
    // Delete acts on m_found, which the Find step queued just before it sets.
    if (c.name == "delete")
    {
        m_steps.Add("Delete it", [this] { return Delete(); });
    }
}

void Commands::AddSession()
{
    // SignIn returns at once when a user is already signed in, so a session can start either way.
    m_steps.Add("Sign in", [this] { return SignIn(false); });
    m_steps.Add("Make a settings archive", [this] { return MakeArchive(); });
    // An empty public name selects the private space; removeFile false keeps m_archive for the
    // later comparison and the public backup.
    m_steps.Add("Back the archive up to the private space", [this] { return Backup(m_archive, "", "", false); });
    m_steps.Add("List the backups: the private backup is there", [this] {
        // Stores the first private resource in m_found.
        return Find([](const DorvanNebiResource& r) { return r.GetAccess() == DorvanNebiResource::Private; });
    });
    // An empty id restores from the private space; the download's path lands in m_restored.
    m_steps.Add("Restore the private backup", [this] { return Restore(wxEmptyString); });
    m_steps.Add("Compare the restored archive with the original, byte for byte", [this] { return Compare(); });
    // removeFile is true here, so Backup waits until m_archive is gone; Compare has already used
    // it.
    m_steps.Add("Back the archive up to the public space as " + Console::Quoted(kPublicName),
                [this] { return Backup(m_archive, kPublicName, kPublicDescription, true); });
    m_steps.Add("List the backups again: the public backup is there under its name", [this] {
        // Both name and description must match, so m_found becomes the public backup for the
        // delete step.
        return Find([](const DorvanNebiResource& r) {
            return r.GetResourceName() == kPublicName && r.GetResourceDescription() == kPublicDescription;
        });
    });
    // Deletes m_found, which the previous step set to the public backup.
    m_steps.Add("Delete the public backup", [this] { return Delete(); });
    m_steps.Add("List once more: the public backup is gone", [this] {
        // Copied first, because a Find that matched would overwrite m_found.
        const std::string deletedId = m_found.GetResourceId();
        // Negated: the step succeeds when no listed resource carries the deleted id, an empty list
        // included.
        return !Find([&deletedId](const DorvanNebiResource& r) { return r.GetResourceId() == deletedId; });
    });
    // LogOut also checks that the last private backup time reads "none" afterwards.
    m_steps.Add("Log out: the time of the last private backup is cleared", [this] { return LogOut(); });
}

bool Commands::StartUp()
{
    // A missing agent fails here after at most kAgentCheckTimeout, with a hint to the configured
    // port.
    if (!AgentAnswers())
    {
        return Report(false, "", "the agent does not answer: is it running? Its port is \"quarlport\" in " +
                                     ConfigPath());
    }
    // WaitFor's result is ignored: a sign-in or 3000 ms ends the wait, and both outcomes make the
    // step succeed.
    const auto until = Clock::now() + kStartupPatience;
    m_steps.WaitFor([this, until] { return IsSignedIn() || Clock::now() >= until; });
    return Report(true, IsSignedIn() ? "signed in as " + SignedInUser() : wxString("nobody is signed in"), "");
}

bool Commands::Status()
{
    Console::Detail("configuration: " + ConfigPath());
    Console::Detail("local agent:   " + AgentAddress());
    Console::Detail("cloud:         " + wxString::FromUTF8(DorvanNebiConnectorUtil::MakeCloudURI("").toString()));
    Console::Detail(IsSignedIn() ? "signed in as " + SignedInUser() + " since " +
                                       m_login->GetSigninTime().FormatISOCombined(' ') + ", session " +
                                       m_login->GetLoginSession()
                                 : wxString("nobody is signed in"));
    // Always succeeds; status only reports.
    return Report(true, "last private backup: " + LastPrivateBackup(), "");
}

bool Commands::SignIn(bool signUp)
{
    // Opens no page when the state is already LoggedIn.
    if (IsSignedIn())
    {
        return Report(true, "already signed in as " + SignedInUser(), "");
    }
    // Success shows as LoggedIn (a sign-up signs the new user in); a page
    // that fails reports nothing, and the step's time-out ends the wait.
    Console::Detail(signUp ? "waiting for the user to complete the agent's sign-up page"
                           : "waiting for the user to sign in on the agent's page");
    signUp ? m_login->RequestSignUp() : m_login->RequestLogin();
    // LoggedOut emissions are seen but do not end the wait; only LoggedIn does.
    const bool ok = Await(m_login->m_sigLoginStateChanged, [](LoginState state) { return state == LoggedIn; });
    return Report(ok, "signed in as " + SignedInUser(), "");
}

bool Commands::Invite()
{
    if (!IsSignedIn())
    {
        return Report(false, "", "nobody is signed in: only a signed-in user can invite others");
    }
    // The connector reports no outcome for this page, so the step waits a fixed 1500 ms, running
    // the event loop, and then succeeds.
    m_login->RequestInviteUser();
    const auto until = Clock::now() + kInviteGrace;
    m_steps.WaitFor([until] { return Clock::now() >= until; });
    return Report(true, "the agent was asked for its invite-user page (the connector reports no result for it)", "");
}

bool Commands::LogOut()
{
    const wxString requestId = m_login->RequestLogOut(); // empty when nobody is signed in
    if (requestId.empty())
    {
        return Report(true, "nobody is signed in", "");
    }
    bool confirmed = false;
    // The slot records the confirmation flag of each delivery and accepts the one carrying this
    // request's id.
    const bool ok = Await(m_login->m_sigLogOutResult, [&](wxString id, bool agentConfirmed) {
        confirmed = agentConfirmed;
        return id == requestId;
    });
    // The backup component follows the login state and forgets the time.
    const bool cleared = LastPrivateBackup() == "none";
    // When the agent confirmed but a time is still set, the first failure text applies; any other
    // failure gets the second.
    return Report(ok && confirmed && cleared, "signed out; last private backup: none",
                  ok && confirmed ? "the connector kept the time of the last private backup"
                                  : "the agent did not confirm the logout");
}

bool Commands::Services()
{
    std::size_t count = 0;
    m_services->GetServices(); // every call ends in exactly one delivery
    // The first delivery ends the wait whatever it holds; an empty catalogue and a time-out both
    // leave count at 0 and fail the step.
    Await(m_services->m_sigServicesReceived, [&count](std::vector<DorvanNebiServiceInfo> services) {
        count = services.size();
        return true;
    });
    return Report(count > 0, "", "no services: the catalogue is empty or could not be read (see the log)");
}

bool Commands::Backup(const wxString& file, const wxString& publicName, const wxString& description,
                      bool removeFile)
{
    // A non-empty public name chooses the public space, so the name alone selects it.
    const wxString requestId = publicName.empty()
                                   ? m_backup->BackupToPrivateSpace(file, removeFile)
                                   : m_backup->BackupToPublicSpace(file, publicName, description, removeFile);
    bool stored = false;
    // An empty request id means no request was made, and && skips the wait; stored records the
    // error field of each delivery.
    const bool ok = !requestId.empty() && Await(m_backup->m_sigBackupStatus, [&](Backups::BackupStatus status) {
        stored = status.error == Backups::NoError;
        return status.requestId == requestId && status.state == Backups::Finished;
    });
    // With removeFile the connector removes the file once it is uploaded; a
    // host about to exit, or to write its next archive there, waits for that.
    if (!Report(ok && stored, "", "the cloud did not take the archive (see the log)") ||
        (removeFile && !m_steps.WaitFor([file] { return !wxFileName::FileExists(file); })))
    {
        return false;
    }
    // A private backup also sets the time of the last private backup.
    return publicName.empty() ? Report(LastPrivateBackup() != "none", "stored; last private backup: " +
                                       LastPrivateBackup(), "stored, but the time of the last backup was not set")
                              : Report(true, "stored in the public space as " + Console::Quoted(publicName), "");
}

bool Commands::Restore(const wxString& resourceId)
{
    const wxString requestId =
        resourceId.empty() ? m_backup->RestoreFromPrivateSpace() : m_backup->RestoreFromPublicSpace(resourceId);
    bool restored = false;
    const bool ok = !requestId.empty() && Await(m_backup->m_sigRestoreStatus, [&](Backups::RestoreStatus status) {
        restored = status.error == Backups::NoError;
        // Set on every delivery; Compare later reads this file and removes it.
        m_restored = status.filePath; // the download belongs to the host
        return status.requestId == requestId && status.state == Backups::Finished;
    });
    // Success needs both the finished status for this request and a NoError result.
    return Report(ok && restored, "restored to " + m_restored, "the cloud did not send the archive (see the log)");
}

bool Commands::Find(const Match& matches)
{
    const wxString requestId = m_backup->GetListOfBackup();
    std::vector<DorvanNebiResource> resources;
    // The slot keeps each delivered list and accepts the one carrying this request id.
    if (!Await(m_backup->m_sigListOfBackup, [&](wxString id, std::vector<DorvanNebiResource> received) {
            resources = received;
            return id == requestId;
        }))
    {
        // A time-out fails the step with no message of its own.
        return false;
    }
    if (!matches)
    {
        // A failed request gives an empty list too: nothing found, status 1 as grep's.
        return Report(!resources.empty(), Console::Number(resources.size()) + " listed",
                      "no backups listed (none stored, or the request failed: see above)");
    }
    // First match wins: with duplicates the earliest listed resource goes into m_found, and
    // m_found is left as it was when nothing matches.
    for (const DorvanNebiResource& resource : resources)
    {
        if (matches(resource))
        {
            m_found = resource;
            return Report(true, "found " + wxString::FromUTF8(resource.GetResourceId()) + " " +
                                    Console::Quoted(resource.GetResourceName()), "");
        }
    }
    return Report(false, "", "not among the " + Console::Number(resources.size()) + " listed");
}

bool Commands::Delete()
{
    // Deletes whatever the last successful Find stored in m_found.
    const wxString requestId = m_backup->Delete(m_found);
    bool deleted = false;
    // The unnamed wxString is the resource id in the result; only the request id is compared.
    const bool ok = !requestId.empty() && Await(m_backup->m_sigDeleteResult, [&](wxString id, wxString, bool done) {
        deleted = done;
        return id == requestId;
    });
    return Report(ok && deleted, "deleted", "the cloud did not delete it (see the log)");
}

bool Commands::MakeArchive()
{
    // The connector never looks inside an archive: any bytes do here.
    m_archive = wxFileName(GlobalUtils::GetUserDataSubDir("dorvan-nebi-host"),
                           "settings-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S") + ".dat")
                    .GetFullPath();
    // Byte i is i * 7 % 251, e.g. byte 40 is 280 % 251 = 29, so the contents vary along the file
    // and a shifted or truncated copy compares unequal.
    std::string content(kArchiveSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
    {
        content[i] = static_cast<char>(i * 7 % 251);
    }
    wxFFile file(m_archive, "wb");
    // The && chain stops at the first failure, and Close is part of it, so a failed flush also
    // counts as not made.
    const bool made = file.IsOpened() && file.Write(content.data(), content.size()) == content.size() && file.Close();
    return Report(made, m_archive + " (" + Console::Number(content.size()) + " bytes)", "cannot write " + m_archive);
}

bool Commands::Compare()
{
    // Latin-1 reads every byte as one character: a byte-for-byte comparison.
    wxString original;
    wxString restored;
    // When the original cannot be read, the restored file is not read either.
    const bool read = wxFFile(m_archive, "rb").ReadAll(&original, wxConvISO8859_1) &&
                      wxFFile(m_restored, "rb").ReadAll(&restored, wxConvISO8859_1);
    // Removed whether the reads and the comparison succeed or not.
    wxRemoveFile(m_restored); // the host has no more use for its download
    return Report(read && original == restored, "identical: " + Console::Number(original.size()) + " bytes",
                  read ? "the restored archive differs from the original" : "cannot read the archives");
}

bool Commands::AgentAnswers()
{
    // One short exchange of its own: an agent that never answers costs
    // kAgentCheckTimeout, not the long time-out of the agent's pages.
    try
    {
        const Poco::URI uri = DorvanNebiConnectorUtil::MakeLocalhostURI("/nebilogin");
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        // Timespan(seconds, microseconds): 3 seconds each for connecting, sending and receiving.
        session.setTimeout(Poco::Timespan(kAgentCheckTimeout.count(), 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery());
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        // Any HTTP response, error statuses included, counts as an answer; only a Poco exception
        // such as a refused connection or a time-out means no agent.
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool Commands::RequireSignIn()
{
    // When signed in, || short-circuits: nothing is printed and true is returned.
    return IsSignedIn() || Report(false, "", "nobody is signed in: sign in first (dorvan-nebi-host login)");
}

wxString Commands::SignedInUser() const
{
    const std::pair<wxString, wxString> user = m_login->GetUserInfo();
    // The pair's first member is shown as the name and the second in angle brackets, followed by
    // the role in parentheses.
    return user.first + " <" + user.second + "> (" + DorvanNebiConnectorTypes::ToString(m_login->GetUserRole()) + ")";
}

wxString Commands::LastPrivateBackup() const
{
    const wxDateTime time = m_backup->GetLastPrivateBackupTimestamp();
    // An invalid time, as after a logout, becomes "none", the text that LogOut and Backup test
    // for.
    return time.IsValid() ? time.FormatISOCombined(' ') : wxString("none");
}
