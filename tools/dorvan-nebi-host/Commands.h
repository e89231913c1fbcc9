#pragma once

// The host's commands (see Usage()) and the demonstration session, as steps.
// Each step calls an operation, waits for the signal that reports the outcome
// of that very request (by the request id it returned), and says what came of it.

#include "CommandLine.h"
#include "Steps.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiResource.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <memory>

class Commands
{
public:
    /// Takes the components of the connector, which must exist.
    Commands(Steps& steps, const HostCommand& command);

    /// The start-up step, then those of the command or of the session.
    void AddSteps();

private:
    using Match = std::function<bool(const DorvanNebiResource&)>;

    void AddCommand();
    void AddSession();
    bool StartUp();
    bool Status();
    bool SignIn(bool signUp);
    bool Invite();
    bool LogOut();
    bool Services();
    bool Backup(const wxString& file, const wxString& publicName, const wxString& description, bool removeFile);
    bool Restore(const wxString& resourceId);
    // Lists the backups and keeps the first that matches in m_found; without
    // matches, the list command.
    bool Find(const Match& matches);
    bool Delete();
    bool MakeArchive();
    bool Compare();
    bool AgentAnswers();
    bool RequireSignIn();
    bool IsSignedIn() const { return m_login->GetLoginState() == LoggedIn; }
    wxString SignedInUser() const;
    wxString LastPrivateBackup() const;
    // Connects to signal until slot, called with each emission, returns true.
    template <typename Signal, typename Slot>
    bool Await(Signal& signal, Slot slot);

    Steps& m_steps;
    const HostCommand& m_command;
    std::shared_ptr<DorvanNebiLoginComponent> m_login;
    std::shared_ptr<DorvanNebiServicesComponent> m_services;
    std::shared_ptr<BackupRestoreComponent> m_backup;
    wxString m_archive;  // the session's archive
    wxString m_restored; // the last restored file
    DorvanNebiResource m_found;
};
