// gui-host: a sample GUI host of the Dorvan Nebi connector.
//
//   gui-host [--ca FILE] [--script [--file FILE] [--screenshot FILE.png]]
//
// --ca FILE trusts that certificate authority for the cloud, instead of the
// system's; --script clicks through a session by itself and prints what the
// window shows (see GuiHostFrame.h).

#include "GuiHostApp.h"

#include <CoreServices/GlobalUtils.h>

#include <wx/cmdline.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include <iostream>

wxIMPLEMENT_APP(GuiHostApp);

namespace
{
// The size of the archive the scripted run makes.
constexpr std::size_t kSampleArchiveSize = 64 * 1024;
} // namespace

void GuiHostApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    parser.AddOption("", "ca", "trust the certificate authority in FILE (PEM) for the cloud");
    parser.AddSwitch("", "script", "click through a session and close");
    parser.AddOption("", "file", "the archive the script backs up (default: one it makes)");
    parser.AddOption("", "screenshot", "save the window as this PNG at the end of the script");
    parser.SetSwitchChars("-");
}

bool GuiHostApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    parser.Found("ca", &m_caFile);
    m_script.enabled = parser.Found("script");
    parser.Found("file", &m_script.file);
    parser.Found("screenshot", &m_script.screenshot);
    return wxApp::OnCmdLineParsed(parser);
}

bool GuiHostApp::OnInit()
{
    if (!wxApp::OnInit()) // reads the command line
    {
        return false;
    }
    wxString error;
    if (m_script.enabled && !MakeSampleArchive())
    {
        error = "cannot read or write the archive " + m_script.file;
    }
    if (!error.empty() || !ConnectorGlue::SetUpTls(m_caFile, error))
    {
        std::cerr << "gui-host: " << error.utf8_string() << std::endl;
        return false;
    }
    // wxLog's records go to stderr until the frame shows them in its log
    // pane: wxWidgets' own GUI target would stop a scripted run with a
    // message box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    ConnectorGlue::UseHostLogAndProxy();
    wxImage::AddHandler(new wxPNGHandler); // for the screenshot
    (new GuiHostFrame(m_script, m_exitStatus))->Show();
    return true;
}

int GuiHostApp::OnRun()
{
    const int loopStatus = wxApp::OnRun(); // until the frame closes
    return m_exitStatus != 0 ? m_exitStatus : loopStatus;
}

bool GuiHostApp::MakeSampleArchive()
{
    if (!m_script.file.empty())
    {
        return wxFileName::FileExists(m_script.file);
    }
    // Any bytes do: the connector never looks inside an archive.
    m_script.file = wxFileName(GlobalUtils::GetUserDataSubDir("gui-host"), "settings-sample.dat").GetFullPath();
    const std::string content(kSampleArchiveSize, 's');
    wxFFile file(m_script.file, "wb");
    return file.IsOpened() && file.Write(content.data(), content.size()) == content.size() && file.Close();
}
