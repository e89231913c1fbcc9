/*
 * The sample's window shows labels for the login state, a button per operation, a table of listed
 * backups and a pane of request lines, all driven through ConnectorGlue. Each started request's id
 * is kept in m_pending with a caption. The handlers, called on the GUI thread, turn finished
 * requests into log lines and refresh the labels. An optional scripted run walks a fixed list of
 * steps. Each step clicks a button, waits for the request it started (or for a sign-in), prints a
 * checkpoint and moves on. A one-second timer supplies the sign-in grace, the overall time-out and
 * the final screenshot and close.
 */
#include "GuiHostFrame.h"

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>

#include <array>
#include <iostream>

namespace
{
// The scripted run: how long it waits for the start-up sign-in before it
// clicks "Sign in", and how long it may take in all (generous: a loaded
// machine, a slow X server).
constexpr int kSignInGraceSeconds = 5;
// Both values count ticks of the one-second script timer, not clock time.
constexpr int kScriptTimeoutSeconds = 120;
// The marker of the step that waits for a sign-in rather than a request.
const wxString kWaitForSignIn = "sign-in";

// Built from UTF-8 for its non-ASCII mark; Print turns it back into UTF-8 for stdout.
const wxString kPublicName = wxString::FromUTF8("Team template ✓");
const wxString kPublicDescription = "Settings for the whole team";

wxString AccessText(DorvanNebiResource::DorvanNebiResourceAccess access)
{
    // Anything other than Public shows as private.
    return access == DorvanNebiResource::Public ? "public" : "private";
}

void Print(const wxString& line)
{
    // std::endl flushes each line, so a scripted run's lines appear at once.
    std::cout << line.utf8_string() << std::endl;
}
// wxLog's records, the connector's among them, as lines of the log pane.
class PaneLog : public wxLog
{
public:
    explicit PaneLog(std::function<void(const wxString&)> append) : m_append(std::move(append)) {}

protected:
    // Every level, errors included, becomes a plain pane line; the level is dropped.
    void DoLogTextAtLevel(wxLogLevel /*level*/, const wxString& message) override { m_append(message); }

private:
    std::function<void(const wxString&)> m_append;
};
} // namespace

// The frame owns the timer, so its ticks arrive as wxEVT_TIMER events bound below.
GuiHostFrame::GuiHostFrame(const Script& script, int& exitStatus)
    : wxFrame(nullptr, wxID_ANY, "Dorvan Nebi sample host", wxDefaultPosition, wxSize(860, 560)),
      m_script(script), m_exitStatus(exitStatus), m_scriptTimer(this)
{
    MakeWidgets();
    // From here on wxLog's records, the connector's among them, go to the pane. The delete frees
    // the stderr target the application set.
    delete wxLog::SetActiveTarget(new PaneLog([this](const wxString& line) { AppendToLogPane(line); }));
    Bind(wxEVT_CLOSE_WINDOW, &GuiHostFrame::OnClose, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnScriptTick(); });
    // The connector hands its results to the running event loop: it starts
    // from the loop's first turn, not from here, where the loop is not yet made.
    CallAfter([this] {
        // Each handler forwards to a member of this frame; the glue calls them on the GUI thread.
        m_connector.Start({[this] { OnStateChanged(); },
                           [this](const wxString& id, bool ok, const wxString& outcome) { OnFinished(id, ok, outcome); },
                           [this](const wxString& id, const std::vector<DorvanNebiResource>& resources) {
                               OnListed(id, resources);
                           }});
        // Shows the state as it stands before any signal arrives.
        ShowState();
        if (m_script.enabled)
        {
            StartScript();
        }
    });
}

void GuiHostFrame::MakeWidgets()
{
    // Two columns, a caption and its value. addLabel returns the value label so ShowState can
    // update it.
    auto* labels = new wxFlexGridSizer(2, wxSize(12, 4));
    auto addLabel = [this, labels](const wxString& caption) {
        labels->Add(new wxStaticText(this, wxID_ANY, caption));
        auto* value = new wxStaticText(this, wxID_ANY, "-");
        labels->Add(value);
        return value;
    };
    m_user = addLabel("User:");
    m_role = addLabel("Role:");
    m_state = addLabel("Login state:");
    m_lastBackup = addLabel("Last private backup:");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Buttons call members that take no arguments, so the script can call the same members without
    // a click.
    auto addButton = [this, buttons](const wxString& label, void (GuiHostFrame::*handler)()) {
        auto* button = new wxButton(this, wxID_ANY, label);
        button->Bind(wxEVT_BUTTON, [this, handler](wxCommandEvent&) { (this->*handler)(); });
        buttons->Add(button, 0, wxRIGHT, 4);
        return button;
    };
    m_signIn = addButton("Sign in", &GuiHostFrame::OnSignIn);
    m_signUp = addButton("Sign up", &GuiHostFrame::OnSignUp);
    m_signOut = addButton("Sign out", &GuiHostFrame::OnSignOut);
    addButton("Back up...", &GuiHostFrame::OnBackUp);
    addButton("List", &GuiHostFrame::OnList);
    addButton("Restore", &GuiHostFrame::OnRestore);
    addButton("Delete", &GuiHostFrame::OnDelete);

    // Single selection: SelectedBackup takes only the first selected row.
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    const std::pair<const char*, int> columns[] = {{"Name", 220}, {"Access", 70}, {"Description", 220}, {"Id", 300}};
    for (const auto& column : columns)
    {
        m_list->AppendColumn(column.first, wxLIST_FORMAT_LEFT, column.second);
    }
    m_log = new wxListBox(this, wxID_ANY);

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(labels, 0, wxALL, 8);
    main->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
    // Proportions 3 and 2 give the table three fifths and the pane two fifths of the spare height.
    main->Add(m_list, 3, wxEXPAND | wxLEFT | wxRIGHT, 8);
    main->Add(new wxStaticText(this, wxID_ANY, "Requests:"), 0, wxLEFT | wxTOP, 8);
    main->Add(m_log, 2, wxEXPAND | wxALL, 8);
    SetSizer(main);
    CreateStatusBar();
}

void GuiHostFrame::OnSignIn()
{
    // No request id comes back, so nothing is tracked; a sign-in shows later through
    // OnStateChanged.
    Log(m_connector.SignIn() ? "sign in: the agent's login page is open" : "sign in: not admitted");
}

void GuiHostFrame::OnSignUp()
{
    Log(m_connector.SignUp() ? "sign up: the agent's sign-up page is open" : "sign up: not admitted");
}

void GuiHostFrame::OnSignOut()
{
    Track(m_connector.SignOut(), "sign out");
}

void GuiHostFrame::OnBackUp()
{
    wxFileDialog chooser(this, "Back up a settings archive", "", "", "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
    {
        return;
    }
    const wxArrayString spaces(2, std::array<wxString, 2>{"Private (replaces the private backup)",
                                                          "Public, under a name"}.data());
    // Yields -1 when cancelled, 0 for the private space and 1 for the public one.
    const int space = wxGetSingleChoiceIndex("Back up to which space?", "Back up", spaces, this);
    wxString name;
    if (space == 1)
    {
        // A public backup needs a name: an empty name or a cancelled dialog stops here.
        name = wxGetTextFromUser("Name of the public backup:", "Back up", "", this);
        if (name.empty())
        {
            return;
        }
    }
    // A cancelled choice (-1) ends here; the description is asked for only when there is a public
    // name.
    if (space >= 0)
    {
        BackUp(chooser.GetPath(), name, name.empty() ? wxString() : wxGetTextFromUser("Description:", "Back up"));
    }
}

void GuiHostFrame::OnList()
{
    // Remembered so that OnListed ignores the rows of any older list request.
    m_listRequest = m_connector.List();
    Track(m_listRequest, "list");
}

void GuiHostFrame::OnRestore()
{
    DorvanNebiResource backup;
    // Without a valid selection SelectedBackup sets the status text and nothing starts.
    if (SelectedBackup(backup))
    {
        Track(m_connector.Restore(backup), "restore " + backup.GetResourceName());
    }
}

void GuiHostFrame::OnDelete()
{
    DorvanNebiResource backup;
    if (SelectedBackup(backup))
    {
        Track(m_connector.Delete(backup), "delete " + backup.GetResourceName());
    }
}

void GuiHostFrame::OnClose(wxCloseEvent& event)
{
    // The timer stops first, so no tick reaches a stopped connector.
    m_scriptTimer.Stop();
    // Disconnects the handlers before the widgets they update are destroyed.
    m_connector.Stop();
    // The pane goes with the frame; the delete frees the PaneLog.
    delete wxLog::SetActiveTarget(new wxLogStderr); // records left go to stderr
    event.Skip(); // the frame goes; with it the last window, and wxEntry ends the application
}

void GuiHostFrame::BackUp(const wxString& file, const wxString& publicName, const wxString& description)
{
    Track(m_connector.BackUp(file, publicName, description),
          publicName.empty() ? wxString("back up to the private space") : "back up as " + publicName);
}

void GuiHostFrame::Track(const wxString& requestId, const wxString& operation)
{
    // Set even when empty, because NextScriptStep reads it to learn whether its step started
    // anything.
    m_lastRequest = requestId;
    if (requestId.empty())
    {
        Log(operation + ": not started (signed in?)");
        return;
    }
    // Keyed by request id so OnFinished can name the operation; the entry is erased when it
    // finishes.
    m_pending[requestId] = operation;
    // Shows only the first eight characters of the id.
    Log(operation + " [" + requestId.Left(8) + "]: Started");
}

bool GuiHostFrame::SelectedBackup(DorvanNebiResource& resource)
{
    // -1 starts the search before the first row. The bound check keeps the index inside m_backups.
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || static_cast<std::size_t>(row) >= m_backups.size())
    {
        SetStatusText("Select a backup in the list first.");
        return false;
    }
    resource = m_backups[static_cast<std::size_t>(row)];
    return true;
}

void GuiHostFrame::ShowState()
{
    const bool signedIn = m_connector.IsSignedIn();
    m_user->SetLabel(m_connector.User());
    m_role->SetLabel(m_connector.Role());
    m_state->SetLabel(signedIn ? "LoggedIn" : "LoggedOut");
    m_lastBackup->SetLabel(m_connector.LastPrivateBackup());
    // Sign in and sign up are enabled only while logged out, sign out only while logged in.
    m_signIn->Enable(!signedIn);
    m_signUp->Enable(!signedIn);
    m_signOut->Enable(signedIn);
    Layout();
}

void GuiHostFrame::OnStateChanged()
{
    ShowState();
    // The script's sign-in step ends when the state says signed in. The next step runs a turn
    // later through CallAfter, outside this handler.
    if (m_scriptWaitsFor == kWaitForSignIn && m_connector.IsSignedIn())
    {
        m_scriptWaitsFor.clear();
        CallAfter(&GuiHostFrame::NextScriptStep);
    }
}

void GuiHostFrame::OnFinished(const wxString& requestId, bool ok, const wxString& outcome)
{
    const auto request = m_pending.find(requestId);
    if (request == m_pending.end())
    {
        return; // not one of this window's requests
    }
    Log(request->second + " [" + requestId.Left(8) + "]: Finished, " + outcome);
    m_pending.erase(request);
    // Only the request the script waits for moves it on; if that request failed, the script ends.
    if (!m_scriptWaitsFor.empty() && requestId == m_scriptWaitsFor)
    {
        m_scriptWaitsFor.clear();
        ok ? CallAfter(&GuiHostFrame::NextScriptStep) : EndScript(false);
    }
}

void GuiHostFrame::OnListed(const wxString& requestId, const std::vector<DorvanNebiResource>& resources)
{
    if (requestId != m_listRequest)
    {
        return; // an older list
    }
    // Rows keep the vector's order, so a table row and m_backups share one index.
    m_backups = resources;
    m_list->DeleteAllItems();
    for (const DorvanNebiResource& resource : resources)
    {
        const long row = m_list->InsertItem(m_list->GetItemCount(), resource.GetResourceName());
        m_list->SetItem(row, 1, AccessText(resource.GetAccess()));
        m_list->SetItem(row, 2, resource.GetResourceDescription());
        m_list->SetItem(row, 3, wxString::FromUTF8(resource.GetResourceId()));
    }
}

void GuiHostFrame::Log(const wxString& line)
{
    AppendToLogPane(line);
    SetStatusText(line);
}

void GuiHostFrame::AppendToLogPane(const wxString& line)
{
    m_log->Append(wxDateTime::Now().FormatISOTime() + "  " + line);
    // Scrolls to the newest line.
    m_log->EnsureVisible(m_log->GetCount() - 1);
}

// The scripted run -----------------------------------------------------------

void GuiHostFrame::StartScript()
{
    // Copied so the step lambdas capture the path by value.
    const wxString file = m_script.file;
    // Each pair holds a checkpoint title, printed once the step completes, and the click that
    // starts the step. The first step only waits for a sign-in.
    m_scriptSteps = {
        {"signed in", [this] { m_scriptWaitsFor = kWaitForSignIn; OnStateChanged(); }},
        {"backed up to the private space", [this, file] { BackUp(file, "", ""); }},
        {"backed up to the public space", [this, file] { BackUp(file, kPublicName, kPublicDescription); }},
        {"listed", [this] { OnList(); }},
        {"restored the private backup", [this] { SelectRow(DorvanNebiResource::Private); OnRestore(); }},
        {"deleted the private backup", [this] { SelectRow(DorvanNebiResource::Private); OnDelete(); }},
        {"listed again", [this] { OnList(); }},
    };
    // Each tick drives the sign-in grace, the time-out and the final close.
    m_scriptTimer.Start(1000);
    // The first step sets the sign-in wait and checks at once, so a user already signed in at
    // start-up moves the script on straight away.
    m_scriptSteps[0].second();
}

void GuiHostFrame::NextScriptStep()
{
    ScriptCheckpoint(m_scriptSteps[m_scriptStep].first);
    // With seven steps, completing index 6 makes m_scriptStep 7 and the script ends as done.
    if (++m_scriptStep == m_scriptSteps.size())
    {
        EndScript(true);
        return;
    }
    // Cleared so that a step which starts nothing shows an empty id, not the previous step's.
    m_lastRequest.clear();
    m_scriptSteps[m_scriptStep].second();
    // A step that set its own wait (the sign-in) keeps it. Otherwise the script waits for the
    // request the click started, and if there is none the script fails.
    if (m_scriptWaitsFor.empty() && !m_lastRequest.empty())
    {
        m_scriptWaitsFor = m_lastRequest; // the request the step's click started
    }
    else if (m_scriptWaitsFor.empty())
    {
        EndScript(false); // the click started nothing
    }
}

void GuiHostFrame::ScriptCheckpoint(const wxString& title)
{
    // m_scriptStep + 1 numbers the checkpoints from 1.
    Print(wxString::Format("== checkpoint %zu: ", m_scriptStep + 1) + title);
    Print("   user: " + m_user->GetLabel());
    Print("   role: " + m_role->GetLabel());
    Print("   login state: " + m_state->GetLabel());
    Print("   last private backup: " + m_lastBackup->GetLabel());
    for (int row = 0; row < m_list->GetItemCount(); ++row)
    {
        Print("   row: " + m_list->GetItemText(row, 0) + " | " + m_list->GetItemText(row, 1) + " | " +
              m_list->GetItemText(row, 2) + " | " + m_list->GetItemText(row, 3));
    }
    // m_logPrinted keeps its place across checkpoints, so each pane line is printed once.
    for (; m_logPrinted < m_log->GetCount(); ++m_logPrinted)
    {
        Print("   log: " + m_log->GetString(m_logPrinted));
    }
    Print("   status: " + GetStatusBar()->GetStatusText());
}

void GuiHostFrame::SelectRow(DorvanNebiResource::DorvanNebiResourceAccess access)
{
    // Selects the first backup in the given space. When none matches, the selection stays as it
    // was.
    for (std::size_t row = 0; row < m_backups.size(); ++row)
    {
        if (m_backups[row].GetAccess() == access)
        {
            m_list->SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            return;
        }
    }
}

void GuiHostFrame::OnScriptTick()
{
    ++m_scriptSeconds;
    // EndScript only sets m_scriptEnding; the screenshot and close wait for this next tick.
    if (m_scriptEnding)
    {
        // A turn of the event loop later: the widgets have drawn themselves.
        m_scriptTimer.Stop();
        if (!m_script.screenshot.empty() && !SaveScreenshot(m_script.screenshot))
        {
            Print("== cannot save the screenshot " + m_script.screenshot);
            m_exitStatus = 1;
        }
        Close();
    }
    else if (m_scriptWaitsFor == kWaitForSignIn && m_scriptSeconds == kSignInGraceSeconds)
    {
        // After kSignInGraceSeconds ticks without a sign-in, the login page is opened once.
        OnSignIn(); // nobody signed in at start-up
    }
    else if (m_scriptSeconds > kScriptTimeoutSeconds)
    {
        // Counted from StartScript, across all steps together.
        Print("== no result within " + wxString::Format("%d", kScriptTimeoutSeconds) + " s");
        EndScript(false);
    }
}

void GuiHostFrame::EndScript(bool ok)
{
    // The index is clamped so it stays within the steps even when m_scriptStep has run past the
    // last one.
    Print(ok ? wxString("== script done")
             : "== script FAILED at: " + m_scriptSteps[std::min(m_scriptStep, m_scriptSteps.size() - 1)].first);
    ScriptCheckpoint("at the end");
    m_exitStatus = ok ? 0 : 1;
    // Cleared so that late results no longer move the script.
    m_scriptWaitsFor.clear();
    m_scriptEnding = true;
    // Asks for a repaint, which happens before the tick that takes the screenshot.
    Refresh();
}

bool GuiHostFrame::SaveScreenshot(const wxString& path)
{
    // The frame's pixels as the screen shows them, status bar included,
    // copied into a bitmap.
    Update();
    // Screen coordinates: the copy holds whatever the screen shows there, including any window
    // covering the frame.
    const wxRect frame = GetScreenRect();
    wxScreenDC screen;
    wxBitmap bitmap(frame.GetSize());
    wxMemoryDC memory(bitmap);
    const bool copied = memory.Blit(0, 0, frame.width, frame.height, &screen, frame.x, frame.y);
    // Deselects the bitmap from the memory DC before it is converted.
    memory.SelectObject(wxNullBitmap);
    return copied && bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}
