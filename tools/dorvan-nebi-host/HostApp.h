#pragma once

// The host application, a console program of the wxWidgets base library,
// with wxWidgets' standard lifecycle: OnRun does the host's work, OnExit
// stops the connector, and wxEntry then destroys the application object.

#include "CommandLine.h"

#include <wx/app.h>

class HostApp : public wxAppConsole
{
public:
    static constexpr int kExitUsage = 2;

    /// The host reads its own command line (wxWidgets' own parser would refuse it).
    bool OnInit() override { return true; }
    /// Reads the command line, sets up TLS and the log, starts the connector and
    /// runs the command. Exit status: 0 done, 1 failed, 2 bad command line.
    int OnRun() override;
    int OnExit() override;

private:
    void UseLogFile();
    int RunCommand();

    HostCommand m_command;
    bool m_connectorStarted = false;
};
