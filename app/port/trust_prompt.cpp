#include "app/port/trust_prompt.h"

#include "app/app.h"
#include "ui/input_line.h"
#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <condition_variable>
#include <mutex>
#include <string>

namespace {

TrustDialogFn trust_dialog = show_trust_dialog;

struct TrustRequest {
    std::string host;
    int port = 0;
    std::string fingerprint;
    std::string reason;
    int result = 0;
    bool done = false;
    std::mutex mutex;
    std::condition_variable answered;
};

void ask_on_gui_thread(void *data)
{
    TrustRequest *request = static_cast<TrustRequest *>(data);
    int answer = trust_dialog(request->host.c_str(), request->port, request->fingerprint.c_str(),
                              request->reason.c_str());
    // Whatever had the keyboard before, the player's next keys (a name, a
    // password) belong in the input line, not nowhere.
    Fl_Widget *focus = Fl::focus();
    if (app.input && app.window && app.window->shown() && (!focus || focus->window() != app.window))
        app.input->take_focus();
    // The request lives on the asking thread's stack: notify before letting
    // go of the mutex, since the asker may return the moment it is released.
    std::lock_guard<std::mutex> lock(request->mutex);
    request->result = answer;
    request->done = true;
    request->answered.notify_all();
}

}  // namespace

void set_trust_dialog(TrustDialogFn dialog)
{
    trust_dialog = dialog ? dialog : show_trust_dialog;
}

int bridge_trust_prompt(const char *host, int port, const char *fingerprint, const char *reason)
{
    TrustRequest request;
    request.host = host ? host : "";
    request.port = port;
    request.fingerprint = fingerprint ? fingerprint : "";
    request.reason = reason ? reason : "";
    if (Fl::awake(ask_on_gui_thread, &request) != 0)
        return 0;  // the wake-up queue is full: refuse rather than wait for nothing
    std::unique_lock<std::mutex> lock(request.mutex);
    request.answered.wait(lock, [&request] { return request.done; });
    return request.result;
}
