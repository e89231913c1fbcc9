/*
 * Connects to the signals of the connector's login, services and backup components, and turns each
 * emission into a short text event with a request id and a final flag. As events arrive, Add
 * checks that each signal comes on the thread that built the recorder. It also checks that every
 * m_sigRequestFailed is followed directly by that request's final signal reporting the failure.
 * m_pendingFailure carries that expectation from the failure handler to the next Add. Texts and
 * Count read the events, and the waits pump the event loop through RunEventLoopUntil so that
 * queued signals get delivered.
 */
#include "SignalRecorder.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace TestSupport
{
namespace
{
// The recorder's own names, so that a fault in the library's texts cannot hide in the expectation.
std::string StateName(LoginState state)
{
    // Any state besides the two named ones is printed as its number.
    return state == LoggedIn ? "LoggedIn" : state == LoggedOut ? "LoggedOut" : std::to_string(state);
}

std::string RoleName(NebiUserRole role)
{
    static const char* const names[] = {"Unknown", "Admin", "Operator"};
    // Guards both ends of the table, so an unexpected role prints its number rather than reading
    // past the array.
    return role >= 0 && role < 3 ? names[role] : std::to_string(role);
}

std::string StatusText(const char* what, BackupRestoreComponent::OperationState state,
                       BackupRestoreComponent::OperationError error)
{
    // Any state other than Started reads as Finished, and any error other than NoError reads as
    // Failed.
    return std::string(what) + (state == BackupRestoreComponent::Started ? " Started" : " Finished") +
           (error == BackupRestoreComponent::NoError ? " NoError" : " Failed");
}
} // namespace

std::string FailureKindName(DorvanNebiFailure::Kind kind)
{
    static const char* const names[] = {"NotSignedIn",     "AgentUnreachable", "CloudUnreachable", "CertificateRejected",
                                        "RefusedByCloud",  "IncompleteAnswer", "UnreadableAnswer", "LocalFile",
                                        "InvalidArgument", "ShuttingDown"};
    const auto index = static_cast<std::size_t>(kind);
    // The names follow the order of Kind's values; a kind beyond the table prints as "Kind" plus
    // its index.
    return index < std::size(names) ? names[index] : "Kind" + std::to_string(index);
}

// Whichever thread constructs the recorder is taken to be the GUI thread.
SignalRecorder::SignalRecorder() : m_guiThread(std::this_thread::get_id())
{
}

void SignalRecorder::Listen(DorvanNebiConnector& connector)
{
    Listen(*connector.GetLoginComponent());
    Listen(*connector.GetServicesComponent());
    Listen(*connector.GetBackupRestoreComponent());
}

void SignalRecorder::Listen(DorvanNebiLoginComponent& login)
{
    m_connections.emplace_back(login.m_sigLoginStateChanged.connect(
        [this](LoginState state) { Add("login_state " + StateName(state)); }));
    m_connections.emplace_back(login.m_sigUserInfoChanged.connect([this](wxString name, wxString email) {
        Add("user_info " + name.utf8_string() + " <" + email.utf8_string() + ">");
    }));
    m_connections.emplace_back(
        login.m_sigUserRoleChanged.connect([this](NebiUserRole role) { Add("user_role " + RoleName(role)); }));
    m_connections.emplace_back(login.m_sigLogOutResult.connect(
        [this](wxString id, bool ok) { Add(ok ? "logout true" : "logout false", id, true); }));
}

void SignalRecorder::Listen(DorvanNebiServicesComponent& component)
{
    m_connections.emplace_back(
        component.m_sigServicesReceived.connect([this](std::vector<DorvanNebiServiceInfo> delivered) {
            // Keeps the last delivery; services events carry no request id.
            services = delivered;
            Add("services " + std::to_string(delivered.size()));
        }));
}

void SignalRecorder::Listen(BackupRestoreComponent& backup)
{
    using Component = BackupRestoreComponent;
    m_connections.emplace_back(backup.m_sigBackupStatus.connect([this](Component::BackupStatus status) {
        const bool finished = status.state == Component::Finished;
        const bool failed = status.error != Component::NoError;
        // A backup is final once Finished, and a finished backup with an error must follow its
        // failure signal.
        Add(StatusText("backup", status.state, status.error), status.requestId, finished,
            finished && failed ? Reason::Required : Reason::None);
    }));
    m_connections.emplace_back(backup.m_sigRestoreStatus.connect([this](Component::RestoreStatus status) {
        const bool finished = status.state == Component::Finished;
        const bool succeeded = finished && status.error == Component::NoError;
        // A restore's file path must be present exactly when the restore succeeded.
        EXPECT_EQ(!status.filePath.empty(), succeeded) << "a restore's file does not match its status";
        if (succeeded)
        {
            restoredFile = status.filePath;
        }
        Add(StatusText("restore", status.state, status.error), status.requestId, finished,
            finished && !succeeded ? Reason::Required : Reason::None);
    }));
    m_connections.emplace_back(backup.m_sigLastPrivateBackupTimestampChanged.connect([this](wxDateTime time) {
        timestamp = time;
        Add(time.IsValid() ? "timestamp set" : "timestamp cleared");
    }));
    m_connections.emplace_back(
        backup.m_sigListOfBackup.connect([this](wxString id, std::vector<DorvanNebiResource> resources) {
            list = resources;
            // An empty list may follow a failure (Allowed) or come alone, while a non-empty list
            // must not follow one.
            Add("list " + std::to_string(resources.size()), id, true,
                resources.empty() ? Reason::Allowed : Reason::None);
        }));
    m_connections.emplace_back(backup.m_sigDeleteResult.connect([this](wxString id, wxString resourceId, bool ok) {
        Add("delete " + resourceId.utf8_string() + (ok ? " true" : " false"), id, true,
            ok ? Reason::None : Reason::Required);
    }));
    m_connections.emplace_back(backup.m_sigRequestFailed.connect([this](wxString id, DorvanNebiFailure why) {
        failure = why;
        // Not final, with the status appended when it is nonzero: kind RefusedByCloud with status
        // 403 gives "request_failed RefusedByCloud 403".
        Add("request_failed " + FailureKindName(why.kind) +
                (why.httpStatus != 0 ? " " + std::to_string(why.httpStatus) : std::string()),
            id);
        EXPECT_FALSE(id.empty()) << "a failure without its request id";
        // Set after Add, so the failure event is not checked against itself, but the next event
        // is.
        m_pendingFailure = id;
    }));
}

void SignalRecorder::Add(const std::string& text, const wxString& requestId, bool final, Reason reason)
{
    EXPECT_EQ(std::this_thread::get_id(), m_guiThread) << "signal raised off the GUI thread: " << text;
    if (!m_pendingFailure.empty())
    {
        // The event that follows a failure's reason must be that request's
        // final signal, reporting the failure.
        EXPECT_TRUE(final && requestId == m_pendingFailure && reason != Reason::None)
            << "after the failure of " << m_pendingFailure << " came \"" << text << "\" of " << requestId;
        // Cleared whether or not the check passed, so one stray event causes one test failure.
        m_pendingFailure.clear();
    }
    else if (reason == Reason::Required)
    {
        ADD_FAILURE() << "\"" << text << "\" of " << requestId << " without m_sigRequestFailed before it";
    }
    // The event is kept even when a check above failed.
    m_events.push_back(Event{text, requestId, final});
}

std::vector<std::string> SignalRecorder::Texts(const wxString& requestId) const
{
    std::vector<std::string> texts;
    for (const Event& event : m_events)
    {
        // An empty id selects every event.
        if (requestId.empty() || event.requestId == requestId)
        {
            texts.push_back(event.text);
        }
    }
    return texts;
}

std::size_t SignalRecorder::Count(const std::string& pattern) const
{
    return std::count_if(m_events.begin(), m_events.end(), [&](const Event& event) {
        // The pattern must match whole words: "login_state" matches "login_state LoggedIn", but
        // "log" does not match "logout true" because the character after it is no space.
        return event.text.compare(0, pattern.size(), pattern) == 0 &&
               (event.text.size() == pattern.size() || event.text[pattern.size()] == ' ');
    });
}

bool SignalRecorder::WaitFor(const std::string& pattern, std::size_t count, std::chrono::milliseconds timeout)
{
    return RunEventLoopUntil([&] { return Count(pattern) >= count; }, timeout);
}

bool SignalRecorder::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout)
{
    return RunEventLoopUntil([&] { return m_events.size() >= count; }, timeout);
}

bool SignalRecorder::WaitForEnd(const wxString& requestId, std::chrono::milliseconds linger,
                                std::chrono::milliseconds timeout)
{
    const auto finals = [&] {
        return std::count_if(m_events.begin(), m_events.end(),
                             [&](const Event& event) { return event.final && event.requestId == requestId; });
    };
    EXPECT_FALSE(requestId.empty()) << "no request was started";
    // An empty id or a timeout gives false; otherwise the loop lingers after the first final
    // signal so that a second one would still arrive and be counted.
    if (requestId.empty() || !RunEventLoopUntil([&] { return finals() > 0; }, timeout))
    {
        return false;
    }
    RunEventLoopFor(linger);
    EXPECT_EQ(finals(), 1) << "more than one final signal for " << requestId;
    return true;
}

void SignalRecorder::Clear()
{
    // Only the events go; m_pendingFailure and the captured values such as list or failure stay as
    // they were.
    m_events.clear();
}
} // namespace TestSupport
