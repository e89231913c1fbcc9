#include "Steps.h"

#include "Console.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>

// How long the loop sleeps before it looks at the clock again (a delivery wakes it).
static constexpr unsigned long kIdleMilliseconds = 50;

Steps::Steps(std::chrono::seconds timeout) : m_timeout(timeout) {}

void Steps::Add(const wxString& title, Step step)
{
    m_steps.emplace_back(title, std::move(step));
}

int Steps::Run()
{
    const wxString count = Console::Number(m_steps.size());
    for (std::size_t i = 0; i < m_steps.size(); ++i)
    {
        const wxString number = Console::Number(i + 1) + "/" + count;
        Console::Line("== " + number + " " + m_steps[i].first);
        m_deadline = std::chrono::steady_clock::now() + m_timeout;
        if (!m_steps[i].second())
        {
            Console::Line("== FAILED at step " + number + ": " + m_steps[i].first);
            return 1;
        }
    }
    Console::Line("== done");
    return 0;
}

bool Steps::WaitFor(const std::function<bool()>& done)
{
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= m_deadline)
        {
            Console::Detail("no result within " + Console::Number(static_cast<unsigned long long>(m_timeout.count())) +
                            " s");
            return false;
        }
        // The connector's CallAfter results wait as the application's pending events.
        wxTheApp->ProcessPendingEvents();
        wxLog::FlushActive(); // the connector's records that workers sent to wxLog
        if (!done())
        {
            wxEventLoopBase::GetActive()->DispatchTimeout(kIdleMilliseconds);
        }
    }
    return true;
}
