#pragma once

/// @file
/// The connector: start-up, shutdown and the components.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>
#include <DorvanNebiConnector/DorvanNebiConnectorVersion.h>

#include <wx/object.h>

#include <atomic>
#include <memory>
#include <vector>

namespace boost::asio
{
class thread_pool;
}

class GenericConfig;
class DorvanNebiConnectorComponent;
class DorvanNebiLoginComponent;
class DorvanNebiServicesComponent;
class BackupRestoreComponent;
class DorvanNebiConnector;
struct DorvanNebiConnectorEntry;

/// The host's entry points: start-up, shutdown and the library's version.
namespace DorvanNebiConnectorContext
{
/// Call once at start-up from the GUI thread, after the host's wxWidgets
/// application object exists, best from the first event its loop handles
/// (see the host guide), and again for a new application object. Constructs
/// the connector on first use (its worker pool, configurations and
/// components; the login component starts asking the local agent whether a
/// user is signed in, and raises its signals if one is) and initializes every
/// component. Set up POCO's default client TLS context, and the proxy if any,
/// before the first cloud request. When the application's main loop has
/// ended, the connector stops delivering to the application object before
/// wxWidgets destroys it; later results are dropped with a log line.
/// @return true.
DORVANNEBICONNECTOR_EXPORT bool InitializeDorvanNebiConnector();

/// Call at shutdown, from the GUI thread. Uninitializes every component; the
/// connector and its components stay alive, and jobs already queued still
/// run and deliver their signals while the application object exists.
/// Calling InitializeDorvanNebiConnector() again is allowed.
/// @return true.
DORVANNEBICONNECTOR_EXPORT bool UninitializeDorvanNebiConnector();
} // namespace DorvanNebiConnectorContext

/// The process-wide connector: owns the worker pool (two threads, which
/// start the requests in the order they were made), the two configurations
/// and the three components, and lives until the process ends.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiConnector : public wxObject
{
public:
    /// The one instance, constructed on first use. Safe to call from any
    /// thread: a call that arrives while the first construction runs waits for
    /// it and gets the same instance.
    /// @return the connector; never null.
    static DorvanNebiConnector* GetInstance();

    /// @return the connector's own configuration ("dorvannebiconnector.json"
    ///         in the user data sub-directory "dorvannebiconnector").
    std::shared_ptr<GenericConfig> GetConfig();
    /// @return where the local agent and the cloud are reached
    ///         ("quarlconfig.json" beside the host's executable).
    std::shared_ptr<GenericConfig> GetCloudConfig();
    /// @return the login component.
    std::shared_ptr<DorvanNebiLoginComponent> GetLoginComponent();
    /// @return the services component.
    std::shared_ptr<DorvanNebiServicesComponent> GetServicesComponent();
    /// @return the backup and restore component.
    std::shared_ptr<BackupRestoreComponent> GetBackupRestoreComponent();

    DorvanNebiConnector(const DorvanNebiConnector&) = delete;            ///< the one instance
    DorvanNebiConnector& operator=(const DorvanNebiConnector&) = delete; ///< the one instance

private:
    // The entry functions reach Initialize() and Uninitialize() through it. (A
    // friend function declaration would drop the entry functions' dllimport
    // in a Windows host.)
    friend struct DorvanNebiConnectorEntry;

    DorvanNebiConnector();
    ~DorvanNebiConnector() override;

    bool Initialize();
    bool Uninitialize();

    std::shared_ptr<GenericConfig> m_pConfig;
    std::shared_ptr<GenericConfig> m_pCloudConfig;
    std::shared_ptr<DorvanNebiLoginComponent> m_pLoginComponent;
    std::shared_ptr<DorvanNebiServicesComponent> m_pServicesComponent;
    std::shared_ptr<BackupRestoreComponent> m_pBackupRestoreComponent;
    boost::asio::thread_pool* m_pThreadPool = nullptr;
    std::vector<std::shared_ptr<DorvanNebiConnectorComponent>> m_components;

    // Published only once construction is complete; read without a lock.
    static std::atomic<DorvanNebiConnector*> m_pInstance;
};
