/*
 * Prints a transcript line for each emission of the signals it connects to on the connector's
 * login, services and backup components: time, component, signal name and fields. The constructor
 * connects one slot per signal and keeps each connection in m_connections. HostApp constructs it
 * before any step runs, so these slots are connected ahead of the Await slots in Commands. Each
 * emission therefore prints before a step's slot sees it. Lists of services and backups get one
 * indented detail line per entry under the signal's line.
 */
#include "SignalPrinter.h"

#include "Console.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

namespace
{
using Backup = BackupRestoreComponent;

// Request ids are UUIDs; their first eight characters tell them apart.
wxString Request(const wxString& requestId)
{
    // Left(8) returns a shorter id whole.
    return "request=" + requestId.Left(8);
}

wxString Progress(Backup::OperationState state, Backup::OperationError error)
{
    // Only two cases are told apart: any error other than NoError prints as Failed, any state
    // other than Started as Finished.
    return wxString(" state=") + (state == Backup::Started ? "Started" : "Finished") +
           " error=" + (error == Backup::NoError ? "NoError" : "Failed");
}
} // namespace

SignalPrinter::SignalPrinter()
{
    // One slot per signal: each prints the signal and its fields.
    const auto login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    m_connections.emplace_back(login->m_sigLoginStateChanged.connect([](LoginState state) {
        // Any state other than LoggedIn prints as LoggedOut.
        Console::Signal("login", "m_sigLoginStateChanged", state == LoggedIn ? "state=LoggedIn" : "state=LoggedOut");
    }));
    m_connections.emplace_back(login->m_sigUserInfoChanged.connect([](wxString name, wxString email) {
        // Only the name is quoted, since names may hold blanks.
        Console::Signal("login", "m_sigUserInfoChanged", "name=" + Console::Quoted(name) + " email=" + email);
    }));
    m_connections.emplace_back(login->m_sigUserRoleChanged.connect([](NebiUserRole role) {
        Console::Signal("login", "m_sigUserRoleChanged", "role=" + DorvanNebiConnectorTypes::ToString(role));
    }));
    m_connections.emplace_back(login->m_sigLogOutResult.connect([](wxString requestId, bool confirmed) {
        Console::Signal("login", "m_sigLogOutResult",
                        Request(requestId) + " confirmed=" + (confirmed ? "true" : "false"));
    }));

    const auto services = DorvanNebiConnector::GetInstance()->GetServicesComponent();
    m_connections.emplace_back(services->m_sigServicesReceived.connect([](std::vector<DorvanNebiServiceInfo> list) {
        // One summary line with the count, then one indented line per service; an empty list
        // prints the summary alone.
        Console::Signal("services", "m_sigServicesReceived", "services=" + Console::Number(list.size()));
        for (const DorvanNebiServiceInfo& service : list)
        {
            Console::Detail("    id=" + wxString::FromUTF8(service.GetServiceId()) + " name=" +
                            Console::Quoted(service.GetServiceName()) + " url=" + wxString::FromUTF8(service.GetUrl()));
        }
    }));

    const auto backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
    m_connections.emplace_back(backup->m_sigBackupStatus.connect([](Backup::BackupStatus status) {
        Console::Signal("backup", "m_sigBackupStatus",
                        Request(status.requestId) + Progress(status.state, status.error));
    }));
    m_connections.emplace_back(backup->m_sigRestoreStatus.connect([](Backup::RestoreStatus status) {
        Console::Signal("backup", "m_sigRestoreStatus",
                        Request(status.requestId) + Progress(status.state, status.error) +
                            (status.filePath.empty() ? wxString() : " filePath=" + status.filePath));
    }));
    m_connections.emplace_back(backup->m_sigRequestFailed.connect([](wxString id, DorvanNebiFailure why) {
        // Only the failure's message is printed, in quotes.
        Console::Signal("backup", "m_sigRequestFailed", Request(id) + " message=" + Console::Quoted(why.message));
    }));
    m_connections.emplace_back(backup->m_sigLastPrivateBackupTimestampChanged.connect([](wxDateTime time) {
        Console::Signal("backup", "m_sigLastPrivateBackupTimestampChanged",
                        "time=" + (time.IsValid() ? time.FormatISOCombined(' ') : wxString("(none)")));
    }));
    m_connections.emplace_back(
        backup->m_sigListOfBackup.connect([](wxString requestId, std::vector<DorvanNebiResource> resources) {
            Console::Signal("backup", "m_sigListOfBackup",
                            Request(requestId) + " resources=" + Console::Number(resources.size()));
            for (const DorvanNebiResource& resource : resources)
            {
                Console::Detail("    id=" + wxString::FromUTF8(resource.GetResourceId()) +
                                (resource.GetAccess() == DorvanNebiResource::Public ? " public" : " private") +
                                " name=" + Console::Quoted(resource.GetResourceName()) +
                                " description=" + Console::Quoted(resource.GetResourceDescription()));
            }
        }));
    m_connections.emplace_back(backup->m_sigDeleteResult.connect([](wxString requestId, wxString id, bool deleted) {
        Console::Signal("backup", "m_sigDeleteResult",
                        Request(requestId) + " resourceId=" + id + " deleted=" + (deleted ? "true" : "false"));
    }));
}
