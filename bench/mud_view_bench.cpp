// Drawing and wrapping cost of the output view with a short and a very long
// scrollback. Needs an X server (run under tests/with-xvfb); without
// DISPLAY the benchmarks report an error and skip.
#include <benchmark/benchmark.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/display.h"
#include "bench/mud_stream.h"
#include "bench/process_memory.h"
#include "ui/mud_view.h"
#include "ui/theme.h"

namespace {

constexpr int VIEW_W = 1000;
constexpr int VIEW_H = 700;

struct ViewWindow {
    std::unique_ptr<Fl_Double_Window> window;
    MudView *view = nullptr;
};

void settle() {
    for (int i = 0; i < 5; ++i) {
        Fl::flush();
        XSync(fl_display, False);
        Fl::wait(0.01);
    }
}

// A shown 1000x700 window whose view holds `lines` lines. Each benchmark
// builds its own and frees it, so only one long scrollback is ever resident.
// With `cjk` the lines are Chinese, Japanese and Korean words filling the
// view's width, drawn almost entirely from fallback faces.
std::unique_ptr<ViewWindow> view_with_lines(int lines, bool cjk = false) {
    auto vw = std::make_unique<ViewWindow>();
    vw->window = std::make_unique<Fl_Double_Window>(VIEW_W, VIEW_H, "bench");
    vw->view = new MudView(0, 0, VIEW_W, VIEW_H);
    vw->window->resizable(vw->view);
    vw->window->end();
    vw->view->scrollback().set_line_limit(static_cast<uint64_t>(lines));
    MudStream stream(3);
    std::string batch;
    for (int done = 0; done < lines;) {
        batch.clear();
        for (int j = 0; j < 1000 && done < lines; ++j, ++done) {
            if (cjk)
                stream.cjk_line(batch, vw->view->columns());
            else
                stream.styled_line(batch);
        }
        vw->view->append_output(batch.data(), batch.size());
    }
    vw->window->show();
    for (int i = 0; i < 200 && !vw->window->visible(); ++i)
        Fl::wait(0.01);
    settle();
    return vw;
}

// One full frame at the bottom: layout, draw into the back buffer, copy to
// the window, and wait for the X server to finish it.
void BM_MudViewFrameAtBottom(benchmark::State &state) {
    if (!have_display()) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    auto vw = view_with_lines(static_cast<int>(state.range(0)));
    vw->view->follow();
    for (auto _ : state) {
        vw->view->redraw();
        Fl::flush();
        XSync(fl_display, False);
    }
    state.counters["stored_lines"] = static_cast<double>(vw->view->scrollback().line_count());
    state.counters["rows"] = static_cast<double>(vw->view->total_rows());
    state.counters["peak_rss_MB"] = process_memory_kb("VmHWM") / 1024.0;
}
BENCHMARK(BM_MudViewFrameAtBottom)
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond);

// The same frame with a screen full of CJK text: every character but the
// spaces comes from a fallback face, found once and then cached.
void BM_MudViewFrameCjk(benchmark::State &state) {
    if (!have_display()) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    auto vw = view_with_lines(static_cast<int>(state.range(0)), true);
    vw->view->follow();
    for (auto _ : state) {
        vw->view->redraw();
        Fl::flush();
        XSync(fl_display, False);
    }
    state.counters["columns"] = vw->view->columns();
    state.counters["visible_rows"] = vw->view->visible_rows();
}
BENCHMARK(BM_MudViewFrameCjk)->Arg(1000)->Iterations(500)->Unit(benchmark::kMillisecond);

// Live output: a new line arrives, the oldest is trimmed, then one frame.
void BM_MudViewFrameWithNewLine(benchmark::State &state) {
    if (!have_display()) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    auto vw = view_with_lines(static_cast<int>(state.range(0)));
    vw->view->follow();
    MudStream stream(9);
    std::string line;
    for (auto _ : state) {
        line.clear();
        stream.styled_line(line);
        vw->view->append_output(line.data(), line.size());
        Fl::flush();
        XSync(fl_display, False);
    }
}
BENCHMARK(BM_MudViewFrameWithNewLine)
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond);

// A width change re-wraps every stored line. Widths alternate so the
// column count changes every time; the narrow pair wraps most lines.
void BM_MudViewRewrapAfterWidthChange(benchmark::State &state) {
    if (!have_display()) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    auto vw = view_with_lines(1000000);
    const int wide = static_cast<int>(state.range(0));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        vw->view->resize(0, 0, flip ? wide - 40 : wide, VIEW_H);
        benchmark::DoNotOptimize(vw->view->total_rows());
    }
    state.counters["columns"] = vw->view->columns();
    state.counters["rows"] = static_cast<double>(vw->view->total_rows());
}
BENCHMARK(BM_MudViewRewrapAfterWidthChange)
    ->Arg(1000)
    ->Arg(500)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
