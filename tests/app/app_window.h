// The shell's own main window, built once in this test process and shared
// by every test that drives it in-process.
#pragma once

#include "app/app.h"
#include "app/window/main_window.h"
#include "ui/theme.h"

#include "temp_folder.h"

#include <FL/Fl.H>

inline void ensure_app_window()
{
    Fl::lock();
    if (app.window)
        return;
    // Lines typed in tests go to history.txt in the configuration folder: a
    // folder of the test program's own, never the current folder.
    static TempFolder config;
    app.config_folder = config.path();
    init_look(0);
    app.build(640, 400);
    apply_font();
    apply_theme(0);
    app.window->show();
    for (int i = 0; i < 300 && !app.window->visible(); i++)
        Fl::wait(0.01);
}
