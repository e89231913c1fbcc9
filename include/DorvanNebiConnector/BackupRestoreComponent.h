#pragma once

/// @file
/// The backup and restore component: settings archives in the cloud.

#include <DorvanNebiConnector/DorvanNebiConnectorComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>
#include <DorvanNebiConnector/DorvanNebiFailure.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiResource.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <wx/datetime.h>
#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

namespace boost::asio
{
class thread_pool;
}

/// Backs the host's settings archives up to the cloud (private or public
/// space), restores them, lists and deletes them, and keeps the time of the
/// last private backup.
///
/// Call every operation from the GUI thread. Each returns a request id at once
/// (a new UUID; empty when a required argument is empty or unusable, and then
/// nothing follows) and runs on the connector's worker threads. Its results
/// arrive through the signals below, raised on the GUI thread, each carrying
/// the request id so that the host can tell its requests apart. Every request
/// that started ends in exactly one final signal; a failed one has
/// m_sigRequestFailed, saying why, immediately before it. The cloud credentials come
/// from the local agent at every request; without a signed-in user a request
/// fails.
class DORVANNEBICONNECTOR_EXPORT BackupRestoreComponent : public DorvanNebiConnectorComponent
{
public:
    /// Where a backup or restore request stands. The numbers are part of the interface.
    enum OperationState
    {
        Started = 0, ///< the request's job has begun on a worker
        Finished = 1 ///< the request has ended; its error says how
    };

    /// How a backup or restore request ended. The numbers are part of the interface.
    enum OperationError
    {
        NoError = 0, ///< succeeded (or, with Started, still running)
        Failed = 1   ///< failed; m_sigRequestFailed, just before, says why
    };

    /// A status of a backup request, raised with m_sigBackupStatus.
    struct BackupStatus
    {
        wxString requestId;             ///< the id that the backup operation returned
        OperationState state = Started; ///< begun or ended
        OperationError error = NoError; ///< the outcome, once Finished
    };

    /// A status of a restore request, raised with m_sigRestoreStatus.
    struct RestoreStatus
    {
        wxString requestId;             ///< the id that the restore operation returned
        OperationState state = Started; ///< begun or ended
        OperationError error = NoError; ///< the outcome, once Finished
        wxString filePath; ///< the downloaded archive, on success (Finished, NoError); it belongs to the host
    };

    /// Progress of a backup: (Started, NoError) when its job begins, then
    /// exactly one of (Finished, NoError) or (Finished, Failed). For a
    /// successful private backup m_sigLastPrivateBackupTimestampChanged comes
    /// between the two.
    boost::signals2::signal<void(BackupStatus)> m_sigBackupStatus;
    /// Progress of a restore: (Started, NoError, no path) when its job begins,
    /// then exactly one of (Finished, NoError, path of the new file) or
    /// (Finished, Failed, no path).
    boost::signals2::signal<void(RestoreStatus)> m_sigRestoreStatus;
    /// The time of the last private backup changed: the new time after a
    /// successful private backup, or an invalid wxDateTime after a logout.
    boost::signals2::signal<void(wxDateTime)> m_sigLastPrivateBackupTimestampChanged;
    /// The result of GetListOfBackup(): request id and the stored backups, in
    /// the cloud's order; an empty vector both when nothing is stored and
    /// when the request failed (m_sigRequestFailed tells the two apart).
    boost::signals2::signal<void(wxString, std::vector<DorvanNebiResource>)> m_sigListOfBackup;
    /// The result of Delete(): request id, resource id, and whether the cloud
    /// deleted the resource (false on any failure).
    boost::signals2::signal<void(wxString, wxString, bool)> m_sigDeleteResult;
    /// Why a request failed: the request id (as returned by the operation)
    /// and the failure. Raised on the GUI thread immediately before the final
    /// signal of every failed upload (m_sigBackupStatus Finished, Failed),
    /// download (m_sigRestoreStatus Finished, Failed), list
    /// (m_sigListOfBackup, empty) and delete (m_sigDeleteResult, false), by
    /// the same event, so that nothing comes between the two; never for a
    /// success. With it an empty list that follows no failure means that
    /// nothing is stored.
    boost::signals2::signal<void(wxString, DorvanNebiFailure)> m_sigRequestFailed;

    /// Made by the connector; a host takes the connector's instance from
    /// DorvanNebiConnector::GetBackupRestoreComponent().
    /// @param pool the connector's worker pool.
    explicit BackupRestoreComponent(boost::asio::thread_pool* pool);
    /// Disconnects from the login component.
    ~BackupRestoreComponent() override;

    /// Takes over the other's state and signals' slots.
    /// @param other the component moved from.
    BackupRestoreComponent(BackupRestoreComponent&& other) noexcept;
    /// Takes over the other's state and signals' slots.
    /// @param other the component moved from.
    /// @return this component.
    BackupRestoreComponent& operator=(BackupRestoreComponent&& other) noexcept;
    BackupRestoreComponent(const BackupRestoreComponent&) = delete;            ///< not copyable
    BackupRestoreComponent& operator=(const BackupRestoreComponent&) = delete; ///< not copyable

    /// The time of the last successful private backup, kept in the
    /// connector's configuration across sessions. Call on the GUI thread.
    /// @return the time; invalid when there is none (or after a logout).
    wxDateTime GetLastPrivateBackupTimestamp();

    /// Uploads the archive at filePath into the signed-in user's private
    /// space, replacing the private backup stored there. Call on the GUI
    /// thread. Then: m_sigBackupStatus (Started), on success
    /// m_sigLastPrivateBackupTimestampChanged with the new time, and
    /// m_sigBackupStatus (Finished, NoError or Failed; m_sigRequestFailed
    /// just before a failure).
    /// @param filePath the archive; it is read on a worker, so it must stay
    ///        until the final status.
    /// @param removeFile delete the file once the request has ended (after its
    ///        final status), whatever the outcome.
    /// @return the request id carried by the statuses; empty (and nothing
    ///         follows) when filePath is empty.
    wxString BackupToPrivateSpace(const wxString& filePath, bool removeFile);
    /// Uploads the archive at filePath into the public space under a name.
    /// Call on the GUI thread. Then: m_sigBackupStatus (Started), then
    /// m_sigBackupStatus (Finished, NoError or Failed; m_sigRequestFailed
    /// just before a failure).
    /// @param filePath the archive, which must stay until the final status.
    /// @param resourceName the name shown in lists (any Unicode text).
    /// @param description a description (may be empty).
    /// @param removeFile delete the file once the request has ended.
    /// @return the request id carried by the statuses; empty (and nothing
    ///         follows) when filePath or resourceName is empty.
    wxString BackupToPublicSpace(const wxString& filePath, const wxString& resourceName,
                                 const wxString& description, bool removeFile);
    /// Uploads the archive at filePath with the given access text; the other
    /// two backup operations are this one with "private" or "public". Call on
    /// the GUI thread. Signals as for BackupToPrivateSpace() when access is
    /// exactly "private", else as for BackupToPublicSpace().
    /// @param filePath the archive, which must stay until the final status.
    /// @param access "private" or "public", sent to the cloud unchanged.
    /// @param resourceName the resource's name (BackupToPrivateSpace() gives
    ///        the name of the user's one private backup).
    /// @param description a description (may be empty).
    /// @param removeFile delete the file once the request has ended.
    /// @return the request id; empty (and nothing follows) when filePath,
    ///         access or resourceName is empty.
    wxString Backup(const wxString& filePath, const wxString& access, const wxString& resourceName,
                    const wxString& description, bool removeFile);

    /// Downloads the signed-in user's private backup into a new file of the
    /// user data sub-directory "Backup". Call on the GUI thread. Then:
    /// m_sigRestoreStatus (Started), then m_sigRestoreStatus (Finished) with
    /// NoError and the file's path, or Failed (m_sigRequestFailed just
    /// before it).
    /// @return the request id carried by the statuses.
    wxString RestoreFromPrivateSpace();
    /// Downloads the public resource resourceId, as RestoreFromPrivateSpace().
    /// @param resourceId the id from a list (one path segment; "." and ".."
    ///        and ids with "/" are refused).
    /// @return the request id; empty (and nothing follows) for an empty or
    ///         unusable id.
    wxString RestoreFromPublicSpace(const wxString& resourceId);
    /// Downloads the resource of a list record, from its space, as
    /// RestoreFromPrivateSpace().
    /// @param resource a record from m_sigListOfBackup.
    /// @return the request id; empty (and nothing follows) when the record's
    ///         id is empty or unusable.
    wxString Restore(const DorvanNebiResource& resource);
    /// Downloads the resource resourceId of the space access ("private" or
    /// "public"), as RestoreFromPrivateSpace().
    /// @param access the space.
    /// @param resourceId the resource's id (one path segment).
    /// @return the request id; empty (and nothing follows) when an argument is
    ///         empty or the id unusable.
    wxString Restore(const wxString& access, const wxString& resourceId);

    /// Asks the cloud for every stored backup (private and public). Call on
    /// the GUI thread. Then: m_sigListOfBackup with the request id and the
    /// records (no start signal); after a failure an empty list, with
    /// m_sigRequestFailed just before it.
    /// @return the request id carried by the result.
    wxString GetListOfBackup();
    /// Deletes the resource of a list record. Call on the GUI thread. Then:
    /// m_sigDeleteResult with the request id, the resource id and the outcome
    /// (no start signal); m_sigRequestFailed just before a failed one.
    /// @param resource a record from m_sigListOfBackup.
    /// @return the request id; empty (and nothing follows) when the record's
    ///         id is empty or unusable.
    wxString Delete(const DorvanNebiResource& resource);
    /// Deletes the resource resourceId of the space access, as the other
    /// Delete().
    /// @param access "private" or "public".
    /// @param resourceId the resource's id (one path segment).
    /// @return the request id; empty (and nothing follows) when an argument is
    ///         empty or the id unusable.
    wxString Delete(const wxString& access, const wxString& resourceId);

private:
    void Initialize() override;
    void Uninitialize() override;

    void OnLoginStateChanged(LoginState state);

    void DoBackup(const wxString& requestId, const wxString& filePath, const wxString& access,
                  const wxString& resourceName, const wxString& description, bool removeFile);
    void DoRestore(const wxString& requestId, const wxString& access, const wxString& resourceId);
    void DoGetListOfBackup(const wxString& requestId);
    void DoDelete(const wxString& requestId, const wxString& access, const wxString& resourceId);

    wxDateTime m_lastPrivateBackupTimestamp;
    boost::asio::thread_pool* m_pThreadPool;
    boost::signals2::connection m_loginStateConnection;
};
