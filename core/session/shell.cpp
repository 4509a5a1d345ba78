#include "core/session/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/callbacks.h"
#include "core/screen/message.h"
#include "core/screen/output.h"
#include "core/base/state.h"

extern char **environ;

enum { REAP_CHECK_MS = 100, READ_ROUNDS = 16 };

struct ShellJob {
    pid_t pid;  // 0: free slot
    int fd;     // read end of the output pipe; -1 once it reached its end
};

static ShellJob jobs[SHELL_JOBS_MAX];

static ShellJob *job_of(int handle)
{
    int slot = handle - SHELL_HANDLE_BASE;
    if (slot < 0 || slot >= SHELL_JOBS_MAX || jobs[slot].pid == 0 || jobs[slot].fd < 0)
        return NULL;
    return &jobs[slot];
}

static void try_reap(ShellJob *job)
{
    int status;
    pid_t done = waitpid(job->pid, &status, WNOHANG);
    if (done == job->pid || (done < 0 && errno == ECHILD))
        job->pid = 0;
}

// The end of the output: stop watching, and collect the command once it
// has exited (at once, mostly; otherwise shell_reap does it later).
static void finish(int handle, ShellJob *job)
{
    if (callbacks && callbacks->watch_socket)
        callbacks->watch_socket(handle, -1, 0, 1);
    close(job->fd);
    job->fd = -1;
    try_reap(job);
}

static pid_t spawn_shell(const char *script, const DynStr *texts, int count, int *read_end)
{
    // /bin/sh -c script $0 $1...: $0 names the shell in its messages, as
    // it does when no parameters follow
    char **argv = (char **)calloc((size_t)count + 5, sizeof(char *));
    if (!argv) {
        errno = ENOMEM;
        return -1;
    }
    char shell[] = "/bin/sh", option[] = "-c";
    argv[0] = shell;
    argv[1] = option;
    argv[2] = (char *)script;
    if (count > 0) {
        argv[3] = shell;
        for (int i = 0; i < count; i++)
            argv[4 + i] = (char *)dynstr_text(texts[i]);
    }
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        free(argv);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    // The GUI may ignore SIGPIPE; the command gets the usual dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    free(argv);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_ends[1]);
    if (failed) {
        close(pipe_ends[0]);
        errno = failed;
        return -1;
    }
    *read_end = pipe_ends[0];
    return pid;
}

void shell_start(const char *script, const DynStr *texts, int count)
{
    int slot = 0;
    while (slot < SHELL_JOBS_MAX && jobs[slot].pid != 0)
        slot++;
    if (slot == SHELL_JOBS_MAX) {
        shell_reap();
        for (slot = 0; slot < SHELL_JOBS_MAX && jobs[slot].pid != 0; slot++)
            ;
    }
    if (slot == SHELL_JOBS_MAX) {
        core_message("#!: %d shell commands are still running; try again when one has ended.\n",
                     SHELL_JOBS_MAX);
        return;
    }
    int fd;
    errno = 0;
    pid_t pid = spawn_shell(script, texts, count, &fd);
    if (pid < 0) {
        report_system_error("popen");
        return;
    }
    ShellJob *job = &jobs[slot];
    job->pid = pid;
    job->fd = fd;
    int handle = SHELL_HANDLE_BASE + slot;
    if (callbacks && callbacks->watch_socket) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        callbacks->watch_socket(handle, fd, 1, 0);
        return;
    }
    // No event loop to wait in: read to the end here.
    while (job->fd >= 0)
        shell_read(handle);
    if (job->pid) {
        int status;
        waitpid(job->pid, &status, 0);
        job->pid = 0;
    }
}

int shell_is_job(int handle) { return job_of(handle) != NULL; }

void shell_read(int handle)
{
    ShellJob *job = job_of(handle);
    if (!job)
        return;
    char chunk[4096];
    // A bounded share per call, so that a command pouring out output still
    // leaves the event loop its turn.
    for (int round = 0; round < READ_ROUNDS; round++) {
        ssize_t n = read(job->fd, chunk, sizeof chunk);
        if (n > 0) {
            mark_disturbed(1);
            out_bytes(chunk, (int)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        finish(handle, job);  // the end, or an error reading: either way done
        return;
    }
}

int shell_reap(void)
{
    int waiting = 0;
    for (int i = 0; i < SHELL_JOBS_MAX; i++)
        if (jobs[i].pid != 0 && jobs[i].fd < 0) {
            try_reap(&jobs[i]);
            waiting += jobs[i].pid != 0;
        }
    return waiting ? REAP_CHECK_MS : -1;
}

int shell_running(void)
{
    int n = 0;
    for (int i = 0; i < SHELL_JOBS_MAX; i++)
        n += jobs[i].pid != 0 && jobs[i].fd >= 0;
    return n;
}
