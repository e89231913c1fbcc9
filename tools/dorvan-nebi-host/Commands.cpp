#include "Commands.h"

#include "Console.h"

#include <CoreServices/GlobalUtils.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <DorvanServices/GenericConfig.h>

#include <boost/signals2/connection.hpp>
#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
using Backups = BackupRestoreComponent;

// The connector's start-up query answers within moments once the agent is
// known to answer; with nobody signed in it raises no signal at all.
constexpr std::chrono::milliseconds kStartupPatience(3000);
// The connector reports nothing for the invite-user page: the request gets
// this long to reach the agent.
constexpr std::chrono::milliseconds kInviteGrace(1500);
// The size of the session's archive.
constexpr std::size_t kArchiveSize = 256 * 1024;

// The session's public backup: a name and description in several scripts,
// which travel as UTF-8 and must come back unchanged.
const wxString kPublicName = wxString::FromUTF8("Atelier-Einstellungen für Zoë – ✓ 設定");
const wxString kPublicDescription = wxString::FromUTF8("Vorlage de l’équipe, Ωmega");

wxString ConfigPath()
{
    return DorvanNebiConnector::GetInstance()->GetCloudConfig()->GetPath();
}

wxString AgentAddress()
{
    return wxString::FromUTF8(DorvanNebiConnectorUtil::MakeLocalhostURI("").toString());
}

// Prints the line for the outcome (none when empty) and returns ok.
bool Report(bool ok, const wxString& success, const wxString& failure)
{
    const wxString& text = ok ? success : failure;
    if (!text.empty())
    {
        Console::Detail(text);
    }
    return ok;
}

bool ReadFile(const wxString& path, std::string& content)
{
    wxFFile file(path, "rb");
    const wxFileOffset size = file.IsOpened() ? file.Length() : -1;
    content.resize(static_cast<std::size_t>(std::max<wxFileOffset>(size, 0)));
    return size >= 0 && file.Read(&content[0], content.size()) == content.size();
}
} // namespace

Commands::Commands(Steps& steps, const HostCommand& command)
    : m_steps(steps), m_command(command), m_login(DorvanNebiConnector::GetInstance()->GetLoginComponent()),
      m_services(DorvanNebiConnector::GetInstance()->GetServicesComponent()),
      m_backup(DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent())
{
}

template <typename Signal, typename Slot>
bool Commands::Await(Signal& signal, Slot slot)
{
    // Results arrive on this thread, from the event loop that WaitFor runs:
    // connected after the operation's call, the slot misses nothing.
    bool arrived = false;
    const boost::signals2::scoped_connection connection =
        signal.connect([&arrived, &slot](auto... fields) { arrived = arrived || slot(fields...); });
    return m_steps.WaitFor([&arrived] { return arrived; });
}

void Commands::AddSteps()
{
    m_steps.Add("Start-up: the connector asks the local agent at " + AgentAddress() + " who is signed in",
                [this] { return StartUp(); });
    if (m_command.name == "session")
    {
        AddSession();
    }
    else
    {
        AddCommand();
    }
}

void Commands::AddCommand()
{
    const HostCommand& c = m_command;
    const wxString backup = "Back up " + c.file + " to the " + (c.publicSpace ? "public" : "private") + " space";
    const wxString restore = c.resourceId.empty() ? wxString("the private backup") : "the backup " + c.resourceId;
    const std::map<wxString, std::pair<wxString, Steps::Step>> commands = {
        {"status", {"Status", [this] { return Status(); }}},
        {"login", {"Open the agent's login page", [this] { return SignIn(false); }}},
        {"signup", {"Open the agent's sign-up page", [this] { return SignIn(true); }}},
        {"invite", {"Open the agent's invite-user page", [this] { return Invite(); }}},
        {"logout", {"Log out", [this] { return LogOut(); }}},
        {"services", {"Get the services catalogue", [this] { return Services(); }}},
        {"backup", {backup, [this, &c] { return RequireSignIn() && Backup(c.file, c.publicName, c.description, c.removeFile); }}},
        {"restore", {"Restore " + restore, [this, &c] { return RequireSignIn() && Restore(c.resourceId); }}},
        {"list", {"List the backups", [this] { return RequireSignIn() && List(); }}},
        {"delete", {"Find the backup " + c.resourceId + " in the list", [this, &c] {
             return RequireSignIn() && Find([&c](const DorvanNebiResource& r) { return r.GetResourceId() == c.resourceId.utf8_string(); });
         }}},
    };
    const auto command = commands.find(c.name);
    if (command != commands.end())
    {
        m_steps.Add(command->second.first, command->second.second);
    }
    if (c.name == "delete")
    {
        m_steps.Add("Delete it", [this] { return Delete(); });
    }
}

void Commands::AddSession()
{
    const auto isPrivate = [](const DorvanNebiResource& r) { return r.GetAccess() == DorvanNebiResource::Private; };
    const auto isOurPublic = [](const DorvanNebiResource& r) {
        return r.GetAccess() == DorvanNebiResource::Public && r.GetResourceName() == kPublicName &&
               r.GetResourceDescription() == kPublicDescription;
    };
    m_steps.Add("Sign in", [this] { return SignIn(false); });
    m_steps.Add("Make a settings archive", [this] { return MakeArchive(); });
    m_steps.Add("Back the archive up to the private space", [this] { return Backup(m_archive, "", "", false); });
    m_steps.Add("List the backups: the private backup is there", [this, isPrivate] { return Find(isPrivate); });
    m_steps.Add("Restore the private backup", [this] { return Restore(wxEmptyString); });
    m_steps.Add("Compare the restored archive with the original, byte for byte", [this] { return Compare(); });
    // With removeFile the connector deletes the archive once it is uploaded.
    m_steps.Add("Back the archive up to the public space as " + Console::Quoted(kPublicName),
                [this] { return Backup(m_archive, kPublicName, kPublicDescription, true); });
    m_steps.Add("List the backups again: the public backup is there under its name",
                [this, isOurPublic] { return Find(isOurPublic); });
    m_steps.Add("Delete the public backup", [this] { return Delete(); });
    m_steps.Add("List once more: the public backup is gone", [this] {
        const std::string deletedId = m_found.GetResourceId();
        return !Find([&deletedId](const DorvanNebiResource& r) { return r.GetResourceId() == deletedId; });
    });
    m_steps.Add("Log out: the time of the last private backup is cleared", [this] { return LogOut(); });
}

bool Commands::StartUp()
{
    if (!AgentAnswers())
    {
        return Report(false, "", "the agent does not answer: is it running? Its port is \"quarlport\" in " +
                                     ConfigPath());
    }
    const auto until = std::chrono::steady_clock::now() + kStartupPatience;
    m_steps.WaitFor([this, until] { return IsSignedIn() || std::chrono::steady_clock::now() >= until; });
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
    return Report(true, "last private backup: " + LastPrivateBackup(), "");
}

bool Commands::SignIn(bool signUp)
{
    if (IsSignedIn())
    {
        return Report(true, "already signed in as " + SignedInUser(), "");
    }
    // Admitted only while nobody is signed in; success shows as LoggedIn (a
    // completed sign-up signs the new user in). A page that fails reports
    // nothing: the step's time-out ends the wait.
    Console::Detail(signUp ? "waiting for the user to complete the agent's sign-up page"
                           : "waiting for the user to sign in on the agent's page");
    signUp ? m_login->RequestSignUp() : m_login->RequestLogin();
    const bool ok = Await(m_login->m_sigLoginStateChanged, [](LoginState state) { return state == LoggedIn; });
    return Report(ok, "signed in as " + SignedInUser(), "");
}

bool Commands::Invite()
{
    if (!IsSignedIn())
    {
        return Report(false, "", "nobody is signed in: only a signed-in user can invite others");
    }
    m_login->RequestInviteUser();
    m_steps.Pause(kInviteGrace);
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
    const bool ok = Await(m_login->m_sigLogOutResult, [&](wxString id, bool agentConfirmed) {
        confirmed = agentConfirmed;
        return id == requestId;
    });
    // The backup component follows the login state and forgets the time.
    const bool cleared = LastPrivateBackup() == "none";
    return Report(ok && confirmed && cleared, "signed out; last private backup: none",
                  ok && confirmed ? "the connector kept the time of the last private backup"
                                  : "the agent did not confirm the logout");
}

bool Commands::Services()
{
    std::vector<DorvanNebiServiceInfo> services;
    m_services->GetServices(); // every call ends in exactly one delivery
    Await(m_services->m_sigServicesReceived, [&services](std::vector<DorvanNebiServiceInfo> received) {
        services = received;
        return true;
    });
    return Report(!services.empty(), "", "no services: the catalogue is empty or could not be read (see the log)");
}

bool Commands::Backup(const wxString& file, const wxString& publicName, const wxString& description,
                      bool removeFile)
{
    const wxString requestId = publicName.empty()
                                   ? m_backup->BackupToPrivateSpace(file, removeFile)
                                   : m_backup->BackupToPublicSpace(file, publicName, description, removeFile);
    bool stored = false;
    const bool ok = !requestId.empty() && Await(m_backup->m_sigBackupStatus, [&](Backups::BackupStatus status) {
        stored = status.error == Backups::NoError;
        return status.requestId == requestId && status.state == Backups::Finished;
    });
    if (!ok || !stored)
    {
        return Report(false, "", "the cloud did not take the archive (see the log)");
    }
    if (!publicName.empty())
    {
        // The connector removes the file once it is uploaded; a host that is
        // about to exit, or to write its next archive there, waits for that.
        return (!removeFile || m_steps.WaitFor([file] { return !wxFileName::FileExists(file); })) &&
               Report(true, "stored in the public space as " + Console::Quoted(publicName), "");
    }
    // A private backup also sets the time of the last private backup.
    return Report(LastPrivateBackup() != "none", "stored; last private backup: " + LastPrivateBackup(),
                  "stored, but the connector did not set the time of the last private backup");
}

bool Commands::Restore(const wxString& resourceId)
{
    const wxString requestId =
        resourceId.empty() ? m_backup->RestoreFromPrivateSpace() : m_backup->RestoreFromPublicSpace(resourceId);
    bool restored = false;
    const bool ok = !requestId.empty() && Await(m_backup->m_sigRestoreStatus, [&](Backups::RestoreStatus status) {
        restored = status.error == Backups::NoError;
        m_restored = status.filePath; // the download belongs to the host
        return status.requestId == requestId && status.state == Backups::Finished;
    });
    return Report(ok && restored, "restored to " + m_restored, "the cloud did not send the archive (see the log)");
}

bool Commands::List()
{
    // The connector delivers an empty list for a failed request too, so an
    // empty list counts as nothing found (exit status 1, as grep's).
    std::vector<DorvanNebiResource> resources;
    return ListBackups(resources) &&
           Report(!resources.empty(), Console::Number(resources.size()) + " listed",
                  "no backups listed (none stored, or the request failed: see the log)");
}

bool Commands::Find(const Match& matches)
{
    std::vector<DorvanNebiResource> resources;
    if (!ListBackups(resources))
    {
        return false;
    }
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

bool Commands::ListBackups(std::vector<DorvanNebiResource>& resources)
{
    const wxString requestId = m_backup->GetListOfBackup();
    return Await(m_backup->m_sigListOfBackup, [&](wxString id, std::vector<DorvanNebiResource> received) {
        resources = received;
        return id == requestId;
    });
}

bool Commands::Delete()
{
    const wxString requestId = m_backup->Delete(m_found);
    bool deleted = false;
    const bool ok = !requestId.empty() && Await(m_backup->m_sigDeleteResult, [&](wxString id, wxString, bool done) {
        deleted = done;
        return id == requestId;
    });
    return Report(ok && deleted, "deleted", "the cloud did not delete it (see the log)");
}

bool Commands::MakeArchive()
{
    // A host backs up whatever archive it makes of its settings; the
    // connector never looks inside, so any bytes do here.
    wxFileName path(GlobalUtils::GetUserDataSubDir("dorvan-nebi-host"), wxEmptyString);
    path.SetFullName("settings-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S") + ".dat");
    m_archive = path.GetFullPath();
    std::string content;
    for (unsigned long i = 0; content.size() < kArchiveSize; ++i)
    {
        content += "setting" + std::to_string(i) + "=" + std::to_string(i * 2654435761ul % 1000003) + "\n";
    }
    wxFFile file(m_archive, "wb");
    const bool made = file.IsOpened() && file.Write(content.data(), content.size()) == content.size() && file.Close();
    return Report(made, m_archive + " (" + Console::Number(content.size()) + " bytes)", "cannot write " + m_archive);
}

bool Commands::Compare()
{
    std::string original;
    std::string restored;
    const bool read = ReadFile(m_archive, original) && ReadFile(m_restored, restored);
    wxRemoveFile(m_restored); // the host has no more use for its download
    return Report(read && original == restored, "identical: " + Console::Number(original.size()) + " bytes",
                  read ? "the restored archive differs from the original" : "cannot read the archives");
}

bool Commands::AgentAnswers()
{
    // On a thread of its own, so that an agent that never answers costs the
    // step's time-out and not the agent's long one. The URI is made here, on
    // the GUI thread, where the connector reads its configuration.
    const Poco::URI uri = DorvanNebiConnectorUtil::MakeLocalhostURI("/nebilogin");
    auto answered = std::make_shared<std::atomic<int>>(-1);
    std::thread([uri, answered] {
        std::string body;
        *answered = DorvanNebiConnectorUtil::SendHTTPRequest(uri, body) ? 1 : 0;
    }).detach();
    return m_steps.WaitFor([answered] { return *answered >= 0; }) && *answered == 1;
}

bool Commands::RequireSignIn()
{
    return IsSignedIn() || Report(false, "", "nobody is signed in: sign in first (dorvan-nebi-host login)");
}

bool Commands::IsSignedIn() const
{
    return m_login->GetLoginState() == LoggedIn;
}

wxString Commands::SignedInUser() const
{
    const std::pair<wxString, wxString> user = m_login->GetUserInfo();
    return user.first + " <" + user.second + "> (" + DorvanNebiConnectorTypes::ToString(m_login->GetUserRole()) + ")";
}

wxString Commands::LastPrivateBackup() const
{
    const wxDateTime time = m_backup->GetLastPrivateBackupTimestamp();
    return time.IsValid() ? time.FormatISOCombined(' ') : wxString("none");
}
