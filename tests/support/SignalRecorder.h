#pragma once

// One recorder for the signals of every connector component: each signal
// becomes a readable event text, kept in the order the host saw them.

#include "TestHost.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <boost/signals2/connection.hpp>

#include <string>
#include <thread>
#include <vector>

class DorvanNebiConnector;

namespace TestSupport
{
/// Records the signals of the login, services and backup components as event
/// texts:
///   "login_state LoggedIn", "user_info Ada Lovelace <ada@example.com>",
///   "user_role Admin", "logout true", "services 2", "backup Started NoError",
///   "backup Finished Failed", "restore Finished NoError", "timestamp set",
///   "timestamp cleared", "list 2", "delete r-1 true",
///   "request_failed RefusedByCloud 500" (the status only when there is one).
/// The request id of an event is kept beside its text, so that expected
/// sequences stay readable.
///
/// While recording it checks what the components promise for every signal,
/// and fails the running test otherwise: each arrives on the thread that made
/// the recorder (the GUI thread); a restore's file comes with its successful
/// end only; m_sigRequestFailed comes immediately before the final signal of
/// the same request, and that signal reports a failure; a failed backup,
/// restore or delete has m_sigRequestFailed just before it.
///
/// Signals are disconnected when the recorder goes away.
class SignalRecorder
{
public:
    struct Event
    {
        std::string text;
        wxString requestId; ///< empty for the signals that carry none
        bool final = false; ///< the last signal of a request
    };

    /// Records nothing until Listen() is called.
    SignalRecorder();

    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    /// Records every component of connector.
    void Listen(DorvanNebiConnector& connector);
    void Listen(DorvanNebiLoginComponent& login);
    void Listen(DorvanNebiServicesComponent& services);
    void Listen(BackupRestoreComponent& backup);

    const std::vector<Event>& Events() const { return m_events; }
    /// The texts of the events that carry requestId; of every event without one.
    std::vector<std::string> Texts(const wxString& requestId = wxString()) const;
    /// How many events match pattern: the same text, or one that continues
    /// it after a blank ("backup Finished" matches "backup Finished Failed").
    std::size_t Count(const std::string& pattern) const;
    /// How many final signals request requestId had.
    std::size_t Finals(const wxString& requestId) const;

    /// Pumps the event loop until count events match pattern; false after timeout.
    bool WaitFor(const std::string& pattern, std::size_t count = 1, std::chrono::milliseconds timeout = 10s);
    /// Pumps the event loop until count events (of any kind) were recorded.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = 10s);
    /// Pumps the event loop until the request's final signal arrived, then
    /// for linger more, so that a second final signal would be seen too.
    bool WaitForEnd(const wxString& requestId, std::chrono::milliseconds linger = 100ms,
                    std::chrono::milliseconds timeout = 10s);

    /// Forgets the events (not the payloads below).
    void Clear();

    /// What the latest signal of each kind delivered.
    std::vector<DorvanNebiServiceInfo> services;
    std::vector<DorvanNebiResource> list;
    wxString restoredFile; ///< of the latest successful restore
    wxDateTime timestamp;
    DorvanNebiFailure failure;

private:
    // How a final signal relates to m_sigRequestFailed.
    enum class Reason
    {
        None,     // no reason may come before it (a success, or not final)
        Allowed,  // one may come before it (an empty list)
        Required  // it reports a failure: one must come before it
    };
    void Add(const std::string& text, const wxString& requestId = wxString(), bool final = false,
             Reason reason = Reason::None);

    std::thread::id m_guiThread;
    std::vector<Event> m_events;
    wxString m_pendingFailure; // the request whose m_sigRequestFailed came last, until its final signal
    std::vector<boost::signals2::scoped_connection> m_connections;
};

/// The readable name of a failure kind, as the recorder writes it.
std::string FailureKindName(DorvanNebiFailure::Kind kind);
} // namespace TestSupport
