#include <runtime/DorvanNebiAppShutdownWatch.h>

#include <runtime/DorvanNebiConnectorThreads.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

namespace DorvanNebi::runtime
{
namespace
{
// Deleted by wxWidgets with the other objects scheduled for destruction; tells
// the watch when.
class ShutdownMarker : public wxObject
{
public:
    explicit ShutdownMarker(DorvanNebiAppShutdownWatch& watch) : m_watch(watch) {}
    ~ShutdownMarker() override { m_watch.OnMarkerDeleted(); }

private:
    DorvanNebiAppShutdownWatch& m_watch;
};

// Whether loop has been asked to end (ExitMainLoop(), or the last top-level
// window gone) and will return once the current event is done: the flag is
// the loop's own, protected, read through a pointer to member formed inside a
// derived class, which the language allows.
struct LoopExitFlag : wxEventLoopBase
{
    static bool IsSet(const wxEventLoopBase& loop) { return loop.*(&LoopExitFlag::m_shouldExit); }
};
} // namespace

DorvanNebiAppShutdownWatch& DorvanNebiAppShutdownWatch::Instance()
{
    // Never destroyed: wxWidgets may hold it in its filter list to the end.
    static DorvanNebiAppShutdownWatch* watch = new DorvanNebiAppShutdownWatch();
    return *watch;
}

void DorvanNebiAppShutdownWatch::Start()
{
    wxAppConsole* const app = wxAppConsole::GetInstance();
    DorvanNebiAppShutdownWatch& watch = Instance();
    if (!app || (app == watch.m_app && watch.m_filtering))
    {
        return;
    }
    watch.m_app = app;
    DorvanNebi::runtime::ResumeDelivery();
    if (!watch.m_filtering)
    {
        wxEvtHandler::AddFilter(&watch);
        watch.m_filtering = true;
    }
}

int DorvanNebiAppShutdownWatch::FilterEvent(wxEvent& /*event*/)
{
    if (!m_markerScheduled && wxThread::IsMain())
    {
        DoScheduleMarker();
    }
    return Event_Skip;
}

void DorvanNebiAppShutdownWatch::DoScheduleMarker()
{
    // Only while the application's own main loop runs: before it, a console
    // application would delete the marker at once, and a host that runs no
    // main loop of the application's is not watched.
    if (wxAppConsole::GetInstance() != m_app || !MainLoop())
    {
        return;
    }
    m_markerScheduled = true;
    m_app->ScheduleForDestruction(new ShutdownMarker(*this));
}

void DorvanNebiAppShutdownWatch::OnMarkerDeleted()
{
    m_markerScheduled = false;
    wxEventLoopBase* const loop = MainLoop();
    if (loop && !LoopExitFlag::IsSet(*loop))
    {
        // Idle time's clean-up while the application runs on: the next event
        // schedules a new marker.
        return;
    }
    // The main loop has ended or ends with this event: the application's
    // OnExit() or CleanUp() is deleting the marker, or idle time is, after
    // the last window went; the application object is destroyed next.
    DorvanNebi::runtime::StopDeliveryTo(m_app);
    wxEvtHandler::RemoveFilter(this);
    m_filtering = false;
}

wxEventLoopBase* DorvanNebiAppShutdownWatch::MainLoop() const
{
    return m_app ? m_app->GetMainLoop() : nullptr;
}
} // namespace DorvanNebi::runtime
