#pragma once

// Notices on the GUI thread that the host's application object is about to be
// destroyed, and ends the delivery of results to it before that happens.
// Internal: not installed with the public headers.
//
// wxEntry destroys the application object once the main event loop has
// ended: wxEntryCleanup() calls the application's CleanUp(), resets the
// application pointer and deletes the object; the library's wxModules are
// cleaned up only after that, too late. What runs before, whatever the host
// overrides, is the deletion of the objects scheduled for destruction: the
// base OnExit() and, for a GUI application, wxAppBase::CleanUp() delete them.
// So the watch keeps a marker object scheduled for destruction (re-scheduled
// from an event filter after each idle time deletes it), and when the marker
// is deleted while the main event loop has ended or has been asked to end,
// the application object goes next: delivery to it stops there.
//
// Needs nothing from the host but InitializeDorvanNebiConnector() on the GUI
// thread, which starts the watch (also when the library was loaded late); a
// host whose own main loop is not the application's (wxEntryStart and a loop
// of its own) is not watched, and keeps the rule not to destroy the
// application object while results may arrive.

#include <wx/eventfilter.h>

class wxAppConsole;
class wxEventLoopBase;

namespace DorvanNebi::runtime
{
class DorvanNebiAppShutdownWatch : public wxEventFilter
{
public:
    /// Watches the current application object. GUI thread only; called by
    /// InitializeDorvanNebiConnector(), again harmlessly, and for a new
    /// application object it watches that one and delivers to it.
    static void Start();

    /// Re-schedules the marker after idle time has deleted it; passes every
    /// event on unchanged.
    int FilterEvent(wxEvent& event) override;

    /// Called by the marker when it is deleted.
    void OnMarkerDeleted();

    DorvanNebiAppShutdownWatch(const DorvanNebiAppShutdownWatch&) = delete;
    DorvanNebiAppShutdownWatch& operator=(const DorvanNebiAppShutdownWatch&) = delete;

private:
    DorvanNebiAppShutdownWatch() = default;
    ~DorvanNebiAppShutdownWatch() override = default;

    static DorvanNebiAppShutdownWatch& Instance();
    void DoScheduleMarker();
    // The application's main loop, or null when it is not running.
    wxEventLoopBase* MainLoop() const;

    wxAppConsole* m_app = nullptr;
    bool m_filtering = false;
    bool m_markerScheduled = false;
};
} // namespace DorvanNebi::runtime
