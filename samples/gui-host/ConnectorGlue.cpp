/*
 * Sets up TLS and logging for the whole process, then joins the sample's frame to the connector's
 * singleton. Start initialises the connector and connects the login and backup signals to the
 * three handlers. Every connection is kept in m_connections, so clearing that vector disconnects
 * them all. The operations forward to the components, fetched from the connector on each call, and
 * return the components' request ids unchanged; the frame matches these against the ids the
 * signals carry. Stop undoes Start in reverse order: the connections, then the connector, then the
 * log sink.
 */
#include "ConnectorGlue.h"

#include <CoreServices/Logger.h>
#include <CoreServices/SystemCertificates.h>
#include <CoreServices/SystemProxy.h>
#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace
{
using Backups = BackupRestoreComponent;

// Asks the connector's singleton on each call; the glue keeps no pointer to a component.
std::shared_ptr<DorvanNebiLoginComponent> Login()
{
    return DorvanNebiConnector::GetInstance()->GetLoginComponent();
}

std::shared_ptr<Backups> Backup()
{
    return DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
}
} // namespace

bool ConnectorGlue::SetUpTls(const wxString& caFile, wxString& error)
{
    // An empty caFile selects the system's authorities. A named file must exist before any SSL
    // state is touched, so a wrong path fails without initialising SSL.
    if (!caFile.empty() && !wxFileName::FileExists(caFile))
    {
        error = "the CA certificate file " + caFile + " does not exist";
        return false;
    }
    // Poco's NetSSL needs this before a Context can be made.
    Poco::Net::initializeSSL();
    try
    {
        // VERIFY_STRICT checks the chain and the host name always; the
        // relaxed mode would skip the name check for loopback addresses.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile.utf8_string(),
                                   Poco::Net::Context::VERIFY_STRICT, 9, false);
        // The context is made with no client key or certificate and with loadDefaultCAs false.
        // Without caFile it trusts nothing until the system's roots are added here.
        if (caFile.empty())
        {
            SystemCertificates::TrustSystemRoots(*context); // on Windows its "ROOT" store
        }
        // The null passphrase handler matches the absence of a client key.
        // RejectCertificateHandler refuses any connection whose verification failed, with no
        // prompt. initializeClient makes this the default client context for the process.
        Poco::Net::SSLManager::instance().initializeClient(nullptr, new Poco::Net::RejectCertificateHandler(false),
                                                           context);
    }
    catch (const Poco::Exception& e)
    {
        // Both a missing or bad CA file and an unusable system store end here; the message names
        // the source that failed.
        error = "cannot use " + (caFile.empty() ? wxString("the system's CA store") : caFile) + ": " +
                wxString::FromUTF8(e.displayText());
        return false;
    }
    return true;
}

void ConnectorGlue::UseHostLogAndProxy()
{
    // The sink runs on the thread that logged, mostly a worker: wxLog keeps
    // such records until the GUI thread shows them.
    Logging::SetSink(
        [](SeverityLevel severity, const char* /*file*/, const char* function, long line, const std::string& message) {
            // Formats each record as "connector: function:line message" and drops the file name.
            // It is built as UTF-8 because the connector's message is a std::string.
            const wxString text = wxString::FromUTF8("connector: " + std::string(function) + ":" +
                                                     std::to_string(line) + " " + message);
            // From SeverityInfo, the sink's threshold, up: warnings and worse become wxLog
            // warnings, the rest plain messages.
            if (severity >= SeverityWarning)
            {
                wxLogWarning("%s", text);
            }
            else
            {
                wxLogMessage("%s", text);
            }
        },
        SeverityInfo, Logging::SinkPlacement::BesideDefaultOutputs);
    SystemProxy::UseSystemProxy();
}

void ConnectorGlue::Start(Handlers handlers)
{
    // Stored before any connection is made, because every slot captures this and calls m_handlers.
    m_handlers = std::move(handlers);
    // The first use makes the connector: it reads "quarlconfig.json" beside
    // the program and asks the agent who is signed in. Its results come
    // through the event loop, after this returns: the slots miss nothing.
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    ConnectLogin();
    ConnectBackup();
}

void ConnectorGlue::Stop()
{
    if (m_connections.empty())
    {
        return; // never started
    }
    // Disconnecting before the connector stops keeps slots that reach into the frame from running
    // during its shutdown.
    m_connections.clear();
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    Logging::SetSink(nullptr); // the log pane goes with the frame
}

void ConnectorGlue::ConnectLogin()
{
    // A single generic lambda fits all four signatures below. It ignores the arguments and only
    // tells the frame to read the state again.
    const auto changed = [this](auto...) { m_handlers.stateChanged(); };
    m_connections.emplace_back(Login()->m_sigLoginStateChanged.connect(changed));
    m_connections.emplace_back(Login()->m_sigUserInfoChanged.connect(changed));
    m_connections.emplace_back(Login()->m_sigUserRoleChanged.connect(changed));
    // The backup timestamp counts as state too: a confirmed logout raises it with an invalid time.
    m_connections.emplace_back(Backup()->m_sigLastPrivateBackupTimestampChanged.connect(changed));
    // Only a confirmed logout is ok; the id is the one RequestLogOut returned.
    m_connections.emplace_back(Login()->m_sigLogOutResult.connect([this](wxString id, bool confirmed) {
        m_handlers.finished(id, confirmed, confirmed ? "signed out" : "the agent did not confirm");
    }));
}

void ConnectorGlue::ConnectBackup()
{
    // Status comes at each stage, but only Finished reaches the frame, and it is ok only with
    // NoError.
    m_connections.emplace_back(Backup()->m_sigBackupStatus.connect([this](Backups::BackupStatus status) {
        if (status.state == Backups::Finished)
        {
            const bool ok = status.error == Backups::NoError;
            m_handlers.finished(status.requestId, ok, ok ? "stored" : "failed (see the log)");
        }
    }));
    m_connections.emplace_back(Backup()->m_sigRestoreStatus.connect([this](Backups::RestoreStatus status) {
        if (status.state == Backups::Finished)
        {
            const bool ok = status.error == Backups::NoError;
            m_handlers.finished(status.requestId, ok, ok ? "saved as " + status.filePath : "failed (see the log)");
        }
    }));
    m_connections.emplace_back(
        Backup()->m_sigListOfBackup.connect([this](wxString id, std::vector<DorvanNebiResource> resources) {
            // An empty list is also what a failed request gives (the log says which).
            m_handlers.listed(id, resources);
            // listed runs before finished, so the frame holds the new rows before it learns the
            // request ended.
            m_handlers.finished(id, true, wxString::Format("%zu listed", resources.size()));
        }));
    // The middle argument is ignored; deleted alone decides ok.
    m_connections.emplace_back(Backup()->m_sigDeleteResult.connect([this](wxString id, wxString, bool deleted) {
        m_handlers.finished(id, deleted, deleted ? "deleted" : "not deleted (see the log)");
    }));
}

bool ConnectorGlue::IsSignedIn() const
{
    return Login()->GetLoginState() == LoggedIn;
}

wxString ConnectorGlue::User() const
{
    const std::pair<wxString, wxString> user = Login()->GetUserInfo();
    // The user data outlives a logout, so the login state, not the pair, decides between the user
    // and "nobody".
    return IsSignedIn() ? user.first + " <" + user.second + ">" : wxString("nobody");
}

wxString ConnectorGlue::Role() const
{
    return IsSignedIn() ? DorvanNebiConnectorTypes::ToString(Login()->GetUserRole()) : wxString("-");
}

wxString ConnectorGlue::LastPrivateBackup() const
{
    const wxDateTime time = Backup()->GetLastPrivateBackupTimestamp();
    // An invalid time means no private backup is known, for example after a confirmed logout
    // cleared it.
    return time.IsValid() ? time.FormatISOCombined(' ') : wxString("none");
}

bool ConnectorGlue::SignIn()
{
    return Login()->RequestLogin();
}

bool ConnectorGlue::SignUp()
{
    return Login()->RequestSignUp();
}

wxString ConnectorGlue::SignOut()
{
    // An empty id when nobody is signed in.
    return Login()->RequestLogOut();
}

wxString ConnectorGlue::BackUp(const wxString& file, const wxString& publicName, const wxString& description)
{
    // An empty publicName selects the private space; otherwise the name and description go with
    // the public backup.
    return publicName.empty() ? Backup()->BackupToPrivateSpace(file, false)
                              : Backup()->BackupToPublicSpace(file, publicName, description, false);
}

wxString ConnectorGlue::List()
{
    return Backup()->GetListOfBackup();
}

wxString ConnectorGlue::Restore(const DorvanNebiResource& resource)
{
    return Backup()->Restore(resource);
}

wxString ConnectorGlue::Delete(const DorvanNebiResource& resource)
{
    return Backup()->Delete(resource);
}
