#pragma once

/// @file
/// Why a request to the cloud failed.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>

#include <wx/string.h>

/// Why an upload, download, list or delete failed, as
/// BackupRestoreComponent::m_sigRequestFailed reports it just before the
/// request's final signal. A plain value: copy it freely, on any thread.
struct DORVANNEBICONNECTOR_EXPORT DorvanNebiFailure
{
    /// What went wrong, in terms of what a host can do about it. The numbers
    /// cross the interface: new kinds are only ever added at the end.
    enum class Kind
    {
        NotSignedIn = 0,         ///< the agent gave no credentials: ask the user to sign in
        AgentUnreachable = 1,    ///< the local agent did not answer usably: check that it runs
        CloudUnreachable = 2,    ///< name lookup, connection or time-out (also a refusing proxy): retry later
        CertificateRejected = 3, ///< the cloud's certificate was not trusted or names another host
        RefusedByCloud = 4,      ///< the cloud answered with a status other than 200, given in httpStatus
        IncompleteAnswer = 5,    ///< the answer was cut short, over its size limit or malformed: retry later
        UnreadableAnswer = 6,    ///< a complete answer whose body does not parse
        LocalFile = 7,           ///< the archive could not be read (or changed while sent), or the download not written
        InvalidArgument = 8,     ///< the request could not be made from the settings or credentials at hand
        ShuttingDown = 9         ///< the process or the application object was going away
    };

    Kind kind = Kind::CloudUnreachable; ///< what went wrong
    /// The cloud's HTTP status when it refused the request (RefusedByCloud;
    /// also NotSignedIn when the cloud refused the request that went out
    /// without credentials); 0 when there was none.
    int httpStatus = 0;
    /// One line for people, in English; never a credential.
    wxString message;
};
