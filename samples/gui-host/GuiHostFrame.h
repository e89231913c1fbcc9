#pragma once

// The sample's one window: who is signed in, with which role and login
// state; buttons for the connector's operations; the stored backups; a log
// pane that follows every request from Started to Finished; the time of the
// last private backup.
//
// With a script (--script) it clicks through sign-in, backups, list,
// restore and delete by itself, through the same handlers as the buttons,
// prints what its widgets show at every checkpoint, may save a screenshot,
// and closes.

#include "ConnectorGlue.h"

#include <wx/log.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <map>

class wxButton;
class wxListBox;
class wxListCtrl;
class wxStaticText;

class GuiHostFrame : public wxFrame
{
public:
    /// What a scripted run does.
    struct Script
    {
        bool enabled = false;
        wxString file;       // the archive to back up
        wxString screenshot; // a PNG to save at the end, or empty
    };

    /// exitStatus gets 1 when a scripted run fails.
    GuiHostFrame(const Script& script, int& exitStatus);

private:
    void MakeWidgets();
    // The buttons' handlers.
    void OnSignIn();
    void OnSignUp();
    void OnSignOut();
    void OnBackUp();
    void OnList();
    void OnRestore();
    void OnDelete();
    void OnClose(wxCloseEvent& event);
    // What the operations share.
    void BackUp(const wxString& file, const wxString& publicName, const wxString& description);
    void Track(const wxString& requestId, const wxString& operation);
    void ShowState();
    bool SelectedBackup(DorvanNebiResource& resource);
    // What the connector tells.
    void OnStateChanged();
    void OnFinished(const wxString& requestId, bool ok, const wxString& outcome);
    void OnListed(const wxString& requestId, const std::vector<DorvanNebiResource>& resources);
    void Log(const wxString& line);
    void AppendToLogPane(const wxString& line);

    // The scripted run.
    void StartScript();
    void NextScriptStep();
    void ScriptCheckpoint(const wxString& title);
    void SelectRow(DorvanNebiResource::DorvanNebiResourceAccess access);
    void OnScriptTick();
    void EndScript(bool ok);
    bool SaveScreenshot(const wxString& path);

    ConnectorGlue m_connector;
    std::vector<DorvanNebiResource> m_backups; // as the list control shows them
    std::map<wxString, wxString> m_pending;    // request id -> operation
    wxString m_listRequest;                    // the list the control is to show
    wxString m_lastRequest;                    // the last request started

    wxStaticText* m_user = nullptr;
    wxStaticText* m_role = nullptr;
    wxStaticText* m_state = nullptr;
    wxStaticText* m_lastBackup = nullptr;
    wxButton* m_signIn = nullptr;
    wxButton* m_signUp = nullptr;
    wxButton* m_signOut = nullptr;
    wxListCtrl* m_list = nullptr;
    wxListBox* m_log = nullptr;

    Script m_script;
    int& m_exitStatus;
    std::vector<std::pair<wxString, std::function<void()>>> m_scriptSteps;
    std::size_t m_scriptStep = 0;
    wxString m_scriptWaitsFor; // the request id the current step waits for
    unsigned int m_logPrinted = 0;
    int m_scriptSeconds = 0;
    bool m_scriptEnding = false;
    wxTimer m_scriptTimer;
};
