// The actions manager over 10,000 actions: exporting them as rows, opening
// the window, filtering on each typed character and applying one change
// (the definitions file with all of them saved each time). Needs an X
// server for the window (run under tests/with-xvfb); without DISPLAY only
// the export runs.
#include <benchmark/benchmark.h>

#include <FL/Fl.H>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/core_start.h"
#include "bench/display.h"
#include "ui/manager.h"
#include "ui/theme.h"

namespace {

constexpr int ACTIONS = 10000;

void collect(const char *name, const char *command, unsigned enabled, void *user)
{
    static_cast<std::vector<DefRow> *>(user)->push_back(DefRow{name, command, enabled != 0});
}

std::vector<DefRow> export_actions()
{
    std::vector<DefRow> rows;
    export_definitions(2, collect, &rows);
    return rows;
}

std::string apply_commands(const std::string &text)
{
    core_run_command(text.c_str());
    return "";
}

std::string save_definitions() { return core_save() == 1 ? std::string() : std::string("not saved"); }

char bench_folder[] = "/tmp/brackle-bench-XXXXXX";

void remove_bench_folder()
{
    std::string file = std::string(bench_folder) + "/bench.wdl";
    unlink(file.c_str());
    rmdir(bench_folder);
}

// 10,000 actions with varied words, and a definitions file to save them to.
void define_actions()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    start_core();
    static const char *const words[] = {"orc", "dragon", "goblin", "troll", "elf", "wolf", "rat", "bat"};
    if (mkdtemp(bench_folder)) {
        core_run_command(("#file " + std::string(bench_folder) + "/bench.wdl").c_str());
        std::atexit(remove_bench_folder);
    }
    core_run_command("#option -info");
    for (int i = 0; i < ACTIONS; i++) {
        std::string line = "#act a" + std::to_string(i) + ": The " + words[i % 8] + " number " +
                           std::to_string(i) + " hits you = kill " + words[(i / 8) % 8] + " " +
                           std::to_string(i);
        core_run_command(line.c_str());
    }
}

// The 10,000 actions and a display for the manager window; without a
// display the benchmark is skipped.
bool ready_with_window(benchmark::State &state)
{
    define_actions();
    if (have_display())
        return true;
    state.SkipWithError("no display");
    return false;
}

void BM_ExportActions(benchmark::State &state)
{
    define_actions();
    for (auto _ : state) {
        std::vector<DefRow> rows = export_actions();
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * ACTIONS);
}
BENCHMARK(BM_ExportActions)->Unit(benchmark::kMillisecond);

void BM_ManagerOpen(benchmark::State &state)
{
    if (!ready_with_window(state))
        return;
    for (auto _ : state) {
        std::unique_ptr<Manager> m(new Manager(2, export_actions, apply_commands, save_definitions));
        m->show_manager();
        Fl::flush();
        m->hide();
    }
}
BENCHMARK(BM_ManagerOpen)->Unit(benchmark::kMillisecond);

// One typed character: the search field changes and the list is filtered.
void BM_ManagerFilterPerCharacter(benchmark::State &state)
{
    if (!ready_with_window(state))
        return;
    Manager m(2, export_actions, apply_commands, save_definitions);
    m.show_manager();
    const std::string typed = "dragon number 12";
    size_t at = 0;
    for (auto _ : state) {
        at = at % typed.size() + 1;
        m.set_search(typed.substr(0, at));
        Fl::flush();
    }
    m.hide();
}
BENCHMARK(BM_ManagerFilterPerCharacter)->Unit(benchmark::kMillisecond);

// Applying a changed action: export before and after, the command, the
// save of all 10,000 and the refresh.
void BM_ManagerApply(benchmark::State &state)
{
    if (!ready_with_window(state))
        return;
    Manager m(2, export_actions, apply_commands, save_definitions);
    m.show_manager();
    int n = 0;
    for (auto _ : state) {
        m.set_editor_text("#act a5000: The dragon number 5000 hits you = flee " + std::to_string(n++));
        m.apply();
        Fl::flush();
    }
    m.hide();
}
BENCHMARK(BM_ManagerApply)->Unit(benchmark::kMillisecond);

}  // namespace
