/*
 * Gives every fuzz target one scratch folder, made on first use under /dev/shm when that is
 * writable and under /tmp otherwise, and emptied and removed at process exit. fuzz_core_start
 * points the core's paths at that folder and starts the harness only once, and fuzz_core_reset
 * calls it first, so a target may begin with reset alone. Reset then clears definitions and
 * harness state and restores the screen size and text limit before each input; fuzz_run wraps one
 * command in a sandbox scope.
 */
#include "support/fuzz_core.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/core.h"
#include "core/file/defs.h"
#include "core/base/dynstr.h"
#include "core/screen/speech_client.h"
#include "core/base/state.h"
#include "core_harness.h"
#include "support/sandbox.h"

static std::string folder;

static void remove_folder(void)
{
    if (folder.empty())
        return;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                unlink((folder + e->d_name).c_str());
        closedir(d);
    }
    rmdir(folder.c_str());
}

const std::string &fuzz_folder(void)
{
    if (folder.empty()) {
        // In memory where there is such a folder: the writers sync their files.
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/brackle-fuzz-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy rather
        // than the string's own buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) {
            perror("mkdtemp");
            abort();
        }
        folder = std::string(name.data()) + "/";
        // The exit handler is registered once, and only after the folder exists.
        atexit(remove_folder);
    }
    return folder;
}

std::string fuzz_write_file(const char *name, const unsigned char *data, size_t size)
{
    std::string path = fuzz_folder() + name;
    FILE *f = fopen(path.c_str(), "wb");
    // An empty input skips fwrite but still leaves an empty file; fclose is checked because
    // buffered write errors may surface only there.
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
    return path;
}

void fuzz_core_start(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    core_set_paths(fuzz_folder().c_str(), (fuzz_folder() + "help").c_str());
    speech_client_disable("no speech while fuzzing");
    CoreHarness::start();
}

void fuzz_core_reset(void)
{
    fuzz_core_start();
    definitions_reset_all();
    CoreHarness::reset();
    core_set_screen_size(80, 24);
    // What the window runs with: a new definitions file starts with this
    // text length limit ("#setvar mem").
    dynstr_limit = 1048576;
}

std::string fuzz_core_output(void) { return CoreHarness::take_output(); }

void fuzz_run(const char *line)
{
    SandboxScope scope;
    core_run_command(line);
}
