// The real brackle executable as a process of its own on the test's X
// server, and the X side of it: its top-level windows, their titles and
// places, and the close button a window manager would press.
#pragma once

#include "child_process.h"
#include "temp_folder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using BrackleClock = std::chrono::steady_clock;

class Brackle {
public:
    using Clock = BrackleClock;

    // Starts the program with its configuration folder (config_folder, else
    // the folder `config`), `env` added to the environment (which otherwise
    // carries no BRACKLE_ variable) and its output in config / log_name.
    Brackle(const TempFolder &config, std::vector<std::string> args = {},
            const std::string &config_folder = "", std::string exe = BRACKLE_EXE,
            const std::map<std::string, std::string> &env = {}, const std::string &log_name = "brackle.log")
        : log_(config / log_name)
    {
        std::map<std::string, std::string> added = env;
        added["BRACKLE_CONFIG"] = config_folder.empty() ? config.path() : config_folder;
        args.insert(args.begin(), exe);
        pid_ = spawn_child(args, child_environment(added), log_);
    }

    ~Brackle()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string log() const { return read_file(log_); }

    // The exit status, or -1 when the process did not end in time or was killed.
    int wait_for_exit(double seconds)
    {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class XDisplay {
public:
    // Windows come and go while they are looked at: an error about one that
    // has just gone is no reason to end the test program.
    XDisplay() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_error); }
    ~XDisplay()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    Display *get() const { return display_; }

    // The shown top-level windows of a process, in stacking order.
    std::vector<Window> windows_of(pid_t pid)
    {
        std::vector<Window> found;
        Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        Window root_return, parent_return, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent_return,
                        &children, &count))
            return found;
        for (unsigned i = 0; i < count; i++) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL,
                                   &type, &format, &items, &after, &data) == Success &&
                data && items == 1 && format == 32 &&
                static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable)
                    found.push_back(children[i]);
            }
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        return found;
    }

    // The shown main window of a process (titled "Brackle" or after its
    // server), or 0 when it has none (yet).
    Window window_of(pid_t pid)
    {
        for (Window w : windows_of(pid))
            if (title(w) != "Connect" && title(w) != "Certificate")
                return w;
        return 0;
    }

    Window wait_for_window(pid_t pid, double seconds)
    {
        auto deadline = BrackleClock::now() + std::chrono::duration<double>(seconds);
        while (BrackleClock::now() < deadline) {
            if (Window w = window_of(pid))
                return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // A shown window of the process with this title, waited for; a wait
    // of 0 seconds looks once.
    Window wait_for_titled(pid_t pid, const std::string &wanted, double seconds)
    {
        auto deadline = BrackleClock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (Window w : windows_of(pid))
                if (title(w) == wanted)
                    return w;
            if (BrackleClock::now() >= deadline)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // Where a top-level window is on the screen and its size.
    Geometry geometry(Window w)
    {
        Geometry g;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, w, &attributes))
            return g;
        Window child;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
        g.w = attributes.width;
        g.h = attributes.height;
        return g;
    }

    std::string title(Window w)
    {
        char *name = nullptr;
        std::string text;
        if (XFetchName(display_, w, &name) && name)
            text = name;
        if (name)
            XFree(name);
        return text;
    }

    // What the window manager sends when the user clicks the close button.
    void close(Window w)
    {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    static int ignore_error(Display *, XErrorEvent *) { return 0; }

    Display *display_;
};

