#pragma once

/// @file
/// A backup stored in the cloud.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>

#include <wx/string.h>

#include <string>

/// One backup archive stored in the cloud, as the list of backups
/// (BackupRestoreComponent::m_sigListOfBackup) gives it. A plain value: copy
/// and move it freely, on any thread.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiResource
{
public:
    /// Which space the resource lives in. The numbers cross the interface.
    enum DorvanNebiResourceAccess
    {
        Public = 0, ///< the public space, seen by everyone
        Private = 1 ///< the signed-in user's private space
    };

    DorvanNebiResource() = default; ///< An empty record in the private space.
    /// @param other the record copied.
    DorvanNebiResource(const DorvanNebiResource& other) = default;
    /// @param other the record moved from.
    DorvanNebiResource(DorvanNebiResource&& other) noexcept = default;
    /// @param other the record copied.
    /// @return this record.
    DorvanNebiResource& operator=(const DorvanNebiResource& other) = default;
    /// @param other the record moved from.
    /// @return this record.
    DorvanNebiResource& operator=(DorvanNebiResource&& other) noexcept = default;
    ~DorvanNebiResource() = default; ///< Nothing to release.

    /// @return the cloud's id of the resource (empty when unset).
    const std::string& GetResourceId() const { return m_resourceId; }
    /// @param resourceId the cloud's id of the resource.
    void SetResourceId(const std::string& resourceId) { m_resourceId = resourceId; }
    /// @return the name the resource was stored under.
    const wxString& GetResourceName() const { return m_resourceName; }
    /// @param resourceName the name the resource was stored under.
    void SetResourceName(const wxString& resourceName) { m_resourceName = resourceName; }
    /// @return the resource's description (may be empty).
    const wxString& GetResourceDescription() const { return m_resourceDescription; }
    /// @param description the resource's description.
    void SetResourceDescription(const wxString& description) { m_resourceDescription = description; }
    /// @return the space the resource lives in.
    DorvanNebiResourceAccess GetAccess() const { return m_access; }
    /// @param access the space the resource lives in.
    void SetAccess(DorvanNebiResourceAccess access) { m_access = access; }

private:
    std::string m_resourceId;
    wxString m_resourceName;
    wxString m_resourceDescription;
    // A record made by the host starts private: the safer of the two spaces.
    DorvanNebiResourceAccess m_access = Private;
};
