#include <runtime/DorvanNebiConnectorThreads.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiLog.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPSession.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <wx/app.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

namespace
{
// How long an exiting process, or an application object that is going away,
// waits for jobs that are running.
constexpr std::chrono::seconds kExitGracePeriod(2);

// The jobs running now, and whether the process is exiting. Never destroyed:
// workers may still look at it while the process ends.
struct WorkState
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    // Written under the mutex, except on Windows at exit (see OnProcessExit).
    std::atomic<bool> exiting{false};
    // The sessions over which running jobs exchange with a peer now.
    std::set<Poco::Net::HTTPSession*> sessions;
    // The application object that is going away, or null: while set, nothing
    // is handed to it and no job starts, as when the process exits.
    wxAppConsole* stoppedApp = nullptr;

    // Whether work stops: the process exits or the application object goes.
    // Under the mutex.
    bool Stopping() const { return exiting || stoppedApp; }
};

WorkState& State()
{
    static WorkState* state = new WorkState();
    return *state;
}

// Shuts the session's TCP connection down, which wakes its owner from any
// wait on the peer; the owner's thread alone closes the socket and frees it.
// For TLS only the TCP connection is shut down: the TLS state belongs to the
// owner's thread.
void CutConnection(Poco::Net::HTTPSession& session)
{
    try
    {
        Poco::Net::SocketImpl* const socket = session.socket().impl();
        if (auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket))
        {
            secure->abort();
        }
        else if (socket->initialized())
        {
            socket->shutdown();
        }
    }
    catch (...)
    {
        // Not connected (yet, or any more): nothing to cut.
    }
}

// With the mutex held by lock and work stopping: wakes pauses, cuts the
// connections of running jobs and gives those jobs a short while to end.
void CutAndWaitForRunningJobs(WorkState& state, std::unique_lock<std::mutex>& lock)
{
    state.changed.notify_all();
    for (Poco::Net::HTTPSession* session : state.sessions)
    {
        CutConnection(*session);
    }
    state.changed.wait_for(lock, kExitGracePeriod, [&state] { return state.running == 0; });
}

} // namespace

namespace DorvanNebi::runtime
{
namespace details
{
bool BeginJob()
{
    WorkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.Stopping())
    {
        return false;
    }
    ++state.running;
    return true;
}

void EndJob()
{
    WorkState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.running;
    }
    state.changed.notify_all();
}

void LogJobException()
{
    DORVAN_NEBI_LOG(SeverityError, DorvanNebiConstants::kLogSourceConnector)
        << "a job ended with an exception, message " << TextOfCurrentException();
}
} // namespace details

void PostToGuiThread(std::function<void()> closure)
{
    WorkState& state = State();
    // The check and the hand-over are one step under the lock, which
    // StopDeliveryTo() takes too: the application object cannot start going
    // away between them. (A closure that is dropped is destroyed after the
    // lock is released: it is the parameter, which outlives the lock.)
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.exiting)
    {
        return;
    }
    wxAppConsole* const app = wxAppConsole::GetInstance();
    if (!app)
    {
        DORVAN_NEBI_LOG(SeverityError, DorvanNebiConstants::kLogSourceConnector)
            << "no application object: a result for the host was dropped";
        return;
    }
    if (app == state.stoppedApp)
    {
        DORVAN_NEBI_LOG(SeverityInfo, DorvanNebiConstants::kLogSourceConnector)
            << "the application object is going away: a result for the host was dropped";
        return;
    }
    // CallAfter queues the closure with the application's thread-safe
    // QueueEvent; the host's event loop runs it on the GUI thread.
    app->CallAfter(std::move(closure));
}

void StopDeliveryTo(wxAppConsole* app)
{
    DORVAN_NEBI_LOG(SeverityInfo, DorvanNebiConstants::kLogSourceConnector)
        << "the application object is going away: results that arrive from now on are dropped";
    // wxWidgets is cleaned up after the application object, and the jobs use
    // it (logging, strings, files): they stop as at process exit.
    WorkState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.stoppedApp = app;
    CutAndWaitForRunningJobs(state, lock);
}

void ResumeDelivery()
{
    WorkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stoppedApp = nullptr;
}

bool PauseUnlessExiting(std::chrono::milliseconds duration)
{
    WorkState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    return !state.changed.wait_for(lock, duration, [&state] { return state.Stopping(); });
}

ConnectionCutAtExit::ConnectionCutAtExit(Poco::Net::HTTPSession& session) : m_session(session)
{
    WorkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.Stopping())
    {
        throw Poco::IllegalStateException("the process is exiting or the application object going away");
    }
    state.sessions.insert(&m_session);
}

ConnectionCutAtExit::~ConnectionCutAtExit()
{
    // Under the lock: the session is not cut while it goes away.
    WorkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sessions.erase(&m_session);
}

void OnProcessExit()
{
    WorkState& state = State();
#ifdef _WIN32
    // A DLL's exit handlers run when ExitProcess has already ended every
    // other thread, wherever it was: a worker may have died holding the
    // mutex, or waiting on the condition variable, whose broadcast would then
    // wait for that dead waiter for ever. Touch neither; no job runs any more
    // anyway, and the connections die with the process.
    state.exiting.store(true);
#else
    std::unique_lock<std::mutex> lock(state.mutex);
    state.exiting.store(true);
    // The workers are still running and about to lose the libraries under
    // their feet: whatever they wait for is cut short, and they get a little
    // while to end.
    CutAndWaitForRunningJobs(state, lock);
#endif
}
} // namespace DorvanNebi::runtime
