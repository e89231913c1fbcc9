#pragma once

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
/// Records the components' signals, in order, as texts such as "login_state
/// LoggedIn", "backup Finished Failed", "list 2", "delete r-1 true" or
/// "request_failed RefusedByCloud 500", each with its request id. Fails the
/// test when a signal arrives off the GUI thread, a restore's file does not
/// match its status, or m_sigRequestFailed is not immediately followed by the
/// same request's final signal reporting a failure (and a failed end by it).
class SignalRecorder
{
public:
    struct Event
    {
        std::string text;
        wxString requestId; ///< empty for the signals that carry none
        bool final = false; ///< the last signal of a request
    };

    SignalRecorder();

    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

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
    /// Pump the event loop until enough events arrived; false after timeout.
    bool WaitFor(const std::string& pattern, std::size_t count = 1, std::chrono::milliseconds timeout = 10s);
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = 10s);
    /// Until the request's final signal, then linger more to see a second one.
    bool WaitForEnd(const wxString& requestId, std::chrono::milliseconds linger = 100ms,
                    std::chrono::milliseconds timeout = 10s);

    void Clear();

    /// What the latest signal of each kind delivered.
    std::vector<DorvanNebiServiceInfo> services;
    std::vector<DorvanNebiResource> list;
    wxString restoredFile; ///< of the latest successful restore
    wxDateTime timestamp;
    DorvanNebiFailure failure;

private:
    // Whether m_sigRequestFailed may (an empty list) or must come before a final signal.
    enum class Reason
    {
        None,
        Allowed,
        Required
    };
    void Add(const std::string& text, const wxString& requestId = wxString(), bool final = false,
             Reason reason = Reason::None);

    std::thread::id m_guiThread;
    std::vector<Event> m_events;
    wxString m_pendingFailure; // the request whose m_sigRequestFailed came last, until its final signal
    std::vector<boost::signals2::scoped_connection> m_connections;
};

std::string FailureKindName(DorvanNebiFailure::Kind kind);
} // namespace TestSupport
