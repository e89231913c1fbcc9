#pragma once

// Where the connector's work runs: jobs on the worker pool, results on the
// host's GUI thread, and what becomes of both when the process exits.
// Internal: not installed with the public headers.

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <wx/string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

class wxAppConsole;

namespace Poco::Net
{
class HTTPSession;
}

namespace DorvanNebi::runtime
{
namespace details
{
// PostJob's bracket around a job: BeginJob() says whether it may start (work
// has not stopped) and counts it as running, EndJob() counts it out, and
// LogJobException() logs the exception that escaped it.
bool BeginJob();
void EndJob();
void LogJobException();
} // namespace details

// Queues job (any callable without arguments) on the pool and returns at
// once; the job never runs inside this call, not even when the caller is
// itself a worker. An exception that escapes the job is logged and goes no
// further, so a worker never dies of one. Once the process has begun to exit,
// or the application object to go away (StopDeliveryTo), queued jobs no
// longer start.
//
// The public operations call this on the host's GUI thread: the job goes into
// the pool's queue as it is, without an allocation of its own. The pool moves
// it along several times on the way, so what it holds should move cheaply
// (its texts as JobText).
template <typename Job>
void PostJob(boost::asio::thread_pool* pool, Job job)
{
    boost::asio::post(*pool, [job = std::move(job)]() mutable {
        if (!details::BeginJob())
        {
            return;
        }
        try
        {
            job();
        }
        catch (...)
        {
            details::LogJobException();
        }
        details::EndJob();
    });
}

// A job's own copy of a text argument, made on the caller's thread: its wide
// characters, kept inside the job itself up to kJobTextInline of them, and
// passed on to the job's function as a wxString again. The public operations
// post their jobs on the host's GUI thread, where every allocation counts
// (each costs a microsecond or more when the thread comes back from idle);
// and the pool moves a job along several times before it runs, which for a
// wxString (it has no move constructor) would mean a new copy on every move.
// Longer texts (file paths, descriptions) get memory of their own.
class JobText
{
public:
    explicit JobText(const wxString& text)
        : m_length(text.length()), m_long(m_length > kJobTextInline ? new wxChar[m_length] : nullptr)
    {
        std::copy_n(text.wx_str(), m_length, m_long ? m_long.get() : m_inline.data());
    }

    // Copies only the characters in use: the job is moved on the caller's
    // thread too.
    JobText(JobText&& other) noexcept : m_length(other.m_length), m_long(std::move(other.m_long))
    {
        if (!m_long)
        {
            std::copy_n(other.m_inline.data(), m_length, m_inline.data());
        }
    }

    operator wxString() const { return wxString(m_long ? m_long.get() : m_inline.data(), m_length); }

private:
    // Room for a request id, an access text or a resource id of usual length.
    static constexpr std::size_t kJobTextInline = 48;
    std::size_t m_length;
    std::array<wxChar, kJobTextInline> m_inline; // the first m_length in use, unless m_long
    std::unique_ptr<wxChar[]> m_long;
};

// Hands closure to the host's GUI thread through the application object; the
// host's event loop runs it later, and closures queued from one thread run in
// the order they were queued. The caller does not wait. Whatever the closure
// captures must be its own copy (each wxString a deep copy). Without an
// application object the closure is dropped with an error line in the log;
// once that application object is going away (StopDeliveryTo) it is dropped
// with an information line; once the process has begun to exit it is dropped
// silently.
void PostToGuiThread(std::function<void()> closure);

// Ends the delivery of results to app, which is about to be destroyed: from
// now on PostToGuiThread drops what is meant for it. A hand-over to app that
// is under way has ended when this returns, so no worker touches app after
// it. wxWidgets itself is cleaned up next, under the jobs' feet: work stops
// as at process exit (queued jobs do not start, pauses end, the connections
// of running jobs are cut and those jobs get a short while to end).
void StopDeliveryTo(wxAppConsole* app);

// Works and delivers again, to whatever application object is in place then.
void ResumeDelivery();

// Waits for duration, unless work stops meanwhile (the process begins to
// exit, or the application object to go away). Returns false when it has
// stopped: the caller then stops.
bool PauseUnlessExiting(std::chrono::milliseconds duration);

// Held by a job for as long as it exchanges with a peer over session: when
// the process begins to exit, the session's connection is cut (the TCP
// connection shut down, without a TLS goodbye), so that a job waiting for a
// peer that does not answer ends at once with a failed exchange instead of
// outliving the libraries it uses; the same when the application object goes
// away. Throws Poco::IllegalStateException when work has stopped already: no
// exchange begins then.
class ConnectionCutAtExit
{
public:
    explicit ConnectionCutAtExit(Poco::Net::HTTPSession& session);
    ~ConnectionCutAtExit();

    ConnectionCutAtExit(const ConnectionCutAtExit&) = delete;
    ConnectionCutAtExit& operator=(const ConnectionCutAtExit&) = delete;

private:
    Poco::Net::HTTPSession& m_session;
};

// Called once the process begins to exit (registered with std::atexit when the
// connector is constructed, after OpenSSL has been initialised, so that it
// runs before OpenSSL and the other libraries the jobs use are torn down): no
// queued job starts any more, pauses end, nothing more is delivered, the
// connections of running jobs are cut, and those jobs get a short while to
// end. Only a job still connecting to a peer that does not answer may outlast
// that while; it is left to the end of the process.
void OnProcessExit();
} // namespace DorvanNebi::runtime
