#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <runtime/DorvanNebiAppShutdownWatch.h>
#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorThreads.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <CoreServices/GlobalUtils.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Net/NetSSL.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cstdlib>
#include <future>
#include <mutex>

using DorvanNebi::runtime::DorvanNebiAppShutdownWatch;

namespace
{
// Serialises the first construction of the connector. Never destroyed, so
// that a late call during process exit still finds it.
std::mutex& ConstructionMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Has wxWidgets make its per-thread data, and waits until it has: only
// threads other than the main one reach it, so a worker of the pool does it
// (the pool's threads are there already; a thread made for it would cost
// more). Nothing else may use wxWidgets meanwhile: some of what it makes on
// first use is not safe to make from two threads at once.
void MakeWxThreadData(boost::asio::thread_pool& pool)
{
#if wxUSE_THREADS
    std::promise<void> made;
    boost::asio::post(pool, [&made] {
        {
            wxLogNull quiet;
        }
        made.set_value();
    });
    made.get_future().wait();
#endif
}

wxString ConnectorConfigPath()
{
    const wxString directory = GlobalUtils::GetUserDataSubDir(DorvanNebiConstants::kConnectorConfigDirName);
    wxFileName path(directory, wxEmptyString);
    path.SetFullName(DorvanNebiConstants::kConnectorConfigFileName);
    return path.GetFullPath();
}

wxString CloudConfigPath()
{
    wxFileName path(wxStandardPaths::Get().GetExecutablePath());
    path.SetFullName(DorvanNebiConstants::kCloudConfigFileName);
    return path.GetFullPath();
}
} // namespace

std::atomic<DorvanNebiConnector*> DorvanNebiConnector::m_pInstance{nullptr};

// The entry functions' access to the connector's private Initialize() and
// Uninitialize(); the library's own, never exported.
struct DorvanNebiConnectorEntry
{
    static bool Initialize(DorvanNebiConnector* connector) { return connector->Initialize(); }
    static bool Uninitialize(DorvanNebiConnector* connector) { return connector->Uninitialize(); }
};

namespace DorvanNebiConnectorContext
{
bool InitializeDorvanNebiConnector()
{
    return DorvanNebiConnectorEntry::Initialize(DorvanNebiConnector::GetInstance());
}

bool UninitializeDorvanNebiConnector()
{
    return DorvanNebiConnectorEntry::Uninitialize(DorvanNebiConnector::GetInstance());
}
} // namespace DorvanNebiConnectorContext

DorvanNebiConnector* DorvanNebiConnector::GetInstance()
{
    DorvanNebiConnector* instance = m_pInstance.load(std::memory_order_acquire);
    if (instance)
    {
        return instance;
    }
    std::lock_guard<std::mutex> lock(ConstructionMutex());
    instance = m_pInstance.load(std::memory_order_acquire);
    if (!instance)
    {
        instance = new DorvanNebiConnector();
        m_pInstance.store(instance, std::memory_order_release);
        // Exit handlers run last registered first. OpenSSL registers its own
        // clean-up when it is first initialised, which a host may well do
        // only after this (when it sets up TLS): initialised here, before the
        // connector's handler is registered, it is torn down only after that
        // handler has stopped the jobs that use it.
        Poco::Net::initializeSSL();
        // Likewise wxWidgets' per-thread data, which the constructor has had
        // made (see there).
        std::atexit(&DorvanNebi::runtime::OnProcessExit);
    }
    return instance;
}

DorvanNebiConnector::DorvanNebiConnector()
{
    m_pThreadPool = new boost::asio::thread_pool(DorvanNebiConstants::kWorkerThreadCount);
    // wxWidgets' per-thread data (behind wxLogNull and wxLog on any thread but
    // the main one) is made on first use and destroyed at exit: first used by
    // a job after the exit handler was registered, it would be destroyed
    // before that handler runs, and a job ending in the handler's grace period
    // (a cut download leaving its wxLogNull) would crash. So it is made now,
    // by the pool's first job, before this thread goes on to use wxWidgets.
    MakeWxThreadData(*m_pThreadPool);
    try
    {
        m_components.reserve(3); // the push_backs below cannot throw then
        m_pConfig = std::make_shared<GenericConfig>(ConnectorConfigPath());
        m_pCloudConfig = std::make_shared<GenericConfig>(CloudConfigPath());

        m_pServicesComponent = std::make_shared<DorvanNebiServicesComponent>(m_pThreadPool);
        m_components.push_back(m_pServicesComponent);
        m_pBackupRestoreComponent = std::make_shared<BackupRestoreComponent>(m_pThreadPool);
        m_components.push_back(m_pBackupRestoreComponent);
        // Its constructor posts the start-up query, which may reach
        // GetInstance() on a worker before this constructor has returned;
        // GetInstance() makes that call wait for the instance.
        m_pLoginComponent = std::make_shared<DorvanNebiLoginComponent>(m_pThreadPool);
        m_components.push_back(m_pLoginComponent);
    }
    catch (...)
    {
        // Nothing was posted yet but the per-thread data's job, which has run
        // (the login component is the last step), so the pool stops at once;
        // the members release themselves.
        m_pThreadPool->join();
        delete m_pThreadPool;
        throw;
    }
}

DorvanNebiConnector::~DorvanNebiConnector()
{
    // Let every queued job run, jobs posted by jobs included, then stop.
    m_pThreadPool->join();
    delete m_pThreadPool;
    m_pThreadPool = nullptr;
    m_components.clear();
    m_pBackupRestoreComponent.reset();
    m_pServicesComponent.reset();
    m_pLoginComponent.reset();
    m_pCloudConfig.reset();
    m_pConfig.reset();
}

bool DorvanNebiConnector::Initialize()
{
    // Results stop going to the application object before wxWidgets destroys
    // it, whether or not the host uninitializes first.
    DorvanNebiAppShutdownWatch::Start();
    for (const std::shared_ptr<DorvanNebiConnectorComponent>& component : m_components)
    {
        std::shared_ptr<DorvanNebiConnectorComponent> hold = component;
        hold->Initialize();
    }
    return true;
}

bool DorvanNebiConnector::Uninitialize()
{
    for (const std::shared_ptr<DorvanNebiConnectorComponent>& component : m_components)
    {
        std::shared_ptr<DorvanNebiConnectorComponent> hold = component;
        hold->Uninitialize();
    }
    return true;
}

std::shared_ptr<GenericConfig> DorvanNebiConnector::GetConfig()
{
    return m_pConfig;
}

std::shared_ptr<GenericConfig> DorvanNebiConnector::GetCloudConfig()
{
    return m_pCloudConfig;
}

std::shared_ptr<DorvanNebiLoginComponent> DorvanNebiConnector::GetLoginComponent()
{
    return m_pLoginComponent;
}

std::shared_ptr<DorvanNebiServicesComponent> DorvanNebiConnector::GetServicesComponent()
{
    return m_pServicesComponent;
}

std::shared_ptr<BackupRestoreComponent> DorvanNebiConnector::GetBackupRestoreComponent()
{
    return m_pBackupRestoreComponent;
}
