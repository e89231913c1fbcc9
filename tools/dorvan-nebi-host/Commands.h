#pragma once

// The host's commands (see Usage()) and the demonstration session, as steps.
// Each step calls an operation of a component, waits for the signal that
// reports the outcome of that very request (matched by the request id the
// operation returned), and prints what came of it.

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

    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;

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
    bool List();
    bool Find(const Match& matches); // keeps the first backup that matches in m_found
    bool ListBackups(std::vector<DorvanNebiResource>& resources);
    bool Delete();
    bool MakeArchive();
    bool Compare();
    bool AgentAnswers();
    bool RequireSignIn();
    bool IsSignedIn() const;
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
