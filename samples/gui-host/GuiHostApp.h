#pragma once

// The sample's application: reads the command line, sets up TLS, shows the
// frame. wxWidgets' standard lifecycle: when the frame closes, the event
// loop ends and wxEntry destroys the application object.

#include "GuiHostFrame.h"

#include <wx/app.h>

class GuiHostApp : public wxApp
{
public:
    bool OnInit() override;
    /// 0, or 1 when a scripted run failed.
    int OnRun() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    // The archive the scripted run backs up when none is given.
    bool MakeSampleArchive();

    wxString m_caFile;
    GuiHostFrame::Script m_script;
    int m_exitStatus = 0;
};
