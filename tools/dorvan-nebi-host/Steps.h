#pragma once

// The host's work as numbered steps, run one after the other on the GUI
// thread. A step calls the connector, then waits with WaitFor, which runs the
// event loop that delivers the connector's signals, until it has its result
// or its time is up. A step that fails ends the run.

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <vector>

class Steps
{
public:
    using Step = std::function<bool()>;

    /// timeout: the longest a step may wait for results.
    explicit Steps(std::chrono::seconds timeout);

    void Add(const wxString& title, Step step);
    /// Runs the steps, from within the running event loop: 0 when all succeeded, 1 otherwise.
    int Run();
    /// Runs the event loop until done() holds (true) or the step's time is up (false).
    bool WaitFor(const std::function<bool()>& done);

private:
    const std::chrono::seconds m_timeout;
    std::chrono::steady_clock::time_point m_deadline;
    std::vector<std::pair<wxString, Step>> m_steps;
};
