/*
 * Records every program start and every file open, create, rename, remove and mkdir made by the
 * recording thread, and answers it in place of the real call. Each `__wrap_` function stands in
 * for the matching `__real_` one under the linker's --wrap convention. Each wrapper calls `record`
 * first. While recording, programs are replaced by `true`, by a shell that only consumes input, or
 * by an EPERM failure, and file calls fail with EACCES unless `passes` admits the path. Otherwise
 * the real function runs unchanged. `recording_start` and `recording_stop` bracket one list of
 * calls, which `recording_stop` hands back.
 */
#include "recording_sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

// Thread-local, so only the thread that called `recording_start` records; other threads pass
// straight through and never touch the shared `calls` vector.
static thread_local bool recording;
static std::vector<RecordedCall> calls;
static std::string passed_folder;

// Stores the folder with a trailing slash, so "/tmp/d" becomes "/tmp/d/"; an empty folder stays
// empty, which makes `passes` refuse every path.
void recording_pass_folder(const std::string &folder) { passed_folder = folder.empty() ? "" : folder + "/"; }

static bool passes(const char *path)
{
    if (!path || passed_folder.empty())
        return false;
    // For "/tmp/d/", n is 6: "/tmp/d" passes (path[6] is NUL), "/tmp/d/x" passes (path[6] is '/'),
    // and "/tmp/dx" fails.
    size_t n = passed_folder.size() - 1;  // the folder itself, or what it holds
    return strncmp(path, passed_folder.c_str(), n) == 0 && (path[n] == 0 || path[n] == '/');
}

void recording_start(void)
{
    // Drops anything left from an earlier run, so the list that `recording_stop` returns begins
    // here.
    calls.clear();
    recording = true;
}

std::vector<RecordedCall> recording_stop(void)
{
    recording = false;
    std::vector<RecordedCall> out;
    // The swap hands the calls over without copying and leaves `calls` empty for the next
    // recording.
    out.swap(calls);
    return out;
}

// The return value tells each wrapper whether to answer the call itself (true) or fall through to
// the real function (false).
static bool record(const char *kind, std::vector<std::string> args)
{
    if (!recording)
        return false;
    calls.push_back({kind, std::move(args)});
    return true;
}

// A null argument is recorded as "(null)" rather than building a std::string from a null pointer.
static std::string text(const char *s) { return s ? s : "(null)"; }

static std::vector<std::string> vector_of(const char *path, char *const argv[])
{
    std::vector<std::string> v;
    if (argv)
        for (int i = 0; argv[i]; i++)
            v.push_back(argv[i]);
    // With no argv, or an empty one, the path becomes the only argument, so the call is still
    // recorded with something.
    if (v.empty())
        v.push_back(text(path));
    return v;
}

static std::string flags_text(int flags)
{
    // Any access mode other than read-only or write-only maps to "rw". For example,
    // O_WRONLY|O_CREAT|O_TRUNC gives "wct", the same text `creat` records.
    std::string s = (flags & O_ACCMODE) == O_RDONLY ? "r" : (flags & O_ACCMODE) == O_WRONLY ? "w" : "rw";
    if (flags & O_CREAT)
        s += "c";
    if (flags & O_TRUNC)
        s += "t";
    if (flags & O_APPEND)
        s += "a";
    return s;
}

extern "C" {

FILE *__real_popen(const char *command, const char *mode);
int __real_system(const char *command);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
FILE *__real_freopen(const char *path, const char *mode, FILE *stream);
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_openat(int dir, const char *path, int flags, ...);
int __real_creat(const char *path, mode_t mode);
int __real_rename(const char *from, const char *to);
int __real_unlink(const char *path);
int __real_remove(const char *path);
int __real_mkdir(const char *path, mode_t mode);
int __real_execve(const char *path, char *const argv[], char *const envp[]);
int __real_execv(const char *path, char *const argv[]);
int __real_execvp(const char *file, char *const argv[]);
int __real_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
int __real_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
pid_t __real_fork(void);

// The stand-in for a recorded program: the real popen of a command that
// reads nothing and prints nothing, or consumes what it is given.
FILE *__wrap_popen(const char *command, const char *mode)
{
    if (record("popen", {"/bin/sh", "-c", text(command)}))
        return __real_popen(mode && mode[0] == 'w' ? "cat >/dev/null" : "true", mode);
    return __real_popen(command, mode);
}

int __wrap_system(const char *command)
{
    // Reports exit status 0, as if the command had run and succeeded.
    if (record("system", {"/bin/sh", "-c", text(command)}))
        return 0;
    return __real_system(command);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    // `record` runs first. When it returns false, the && skips `passes` and the real call goes
    // ahead.
    if (record("open", {text(path), text(mode)}) && !passes(path)) {
        errno = EACCES;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

FILE *__wrap_fopen64(const char *path, const char *mode)
{
    if (record("open", {text(path), text(mode)}) && !passes(path)) {
        errno = EACCES;
        return nullptr;
    }
    return __real_fopen64(path, mode);
}

FILE *__wrap_freopen(const char *path, const char *mode, FILE *stream)
{
    if (record("open", {text(path), text(mode)}) && !passes(path)) {
        errno = EACCES;
        return nullptr;
    }
    return __real_freopen(path, mode, stream);
}

static mode_t mode_argument(int flags, va_list args)
{
    // The mode is read only when O_CREAT or O_TMPFILE is set, because only then does the caller
    // pass a third argument. It is read as int because variadic arguments are promoted.
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    // The mode is forwarded even when it is 0, which the real open ignores without O_CREAT or
    // O_TMPFILE.
    if (record("open", {text(path), flags_text(flags)}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (record("open", {text(path), flags_text(flags)}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_open64(path, flags, mode);
}

int __wrap_openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (record("open", {text(path), flags_text(flags)}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_openat(dir, path, flags, mode);
}

int __wrap_creat(const char *path, mode_t mode)
{
    if (record("open", {text(path), "wct"}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_creat(path, mode);
}

int __wrap_rename(const char *from, const char *to)
{
    // Both the source and the destination must lie in the passed folder for the rename to go
    // through.
    if (record("rename", {text(from), text(to)}) && !(passes(from) && passes(to))) {
        errno = EACCES;
        return -1;
    }
    return __real_rename(from, to);
}

int __wrap_unlink(const char *path)
{
    // `unlink` is recorded under the same kind as `remove`, so either spelling yields the same
    // event.
    if (record("remove", {text(path)}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_unlink(path);
}

int __wrap_remove(const char *path)
{
    if (record("remove", {text(path)}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_remove(path);
}

int __wrap_mkdir(const char *path, mode_t mode)
{
    if (record("mkdir", {text(path)}) && !passes(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_mkdir(path, mode);
}

int __wrap_execve(const char *path, char *const argv[], char *const envp[])
{
    // The process image is never replaced while recording. The caller sees a failed exec with
    // EPERM.
    if (record("exec", vector_of(path, argv))) {
        errno = EPERM;
        return -1;
    }
    return __real_execve(path, argv, envp);
}

int __wrap_execv(const char *path, char *const argv[])
{
    if (record("exec", vector_of(path, argv))) {
        errno = EPERM;
        return -1;
    }
    return __real_execv(path, argv);
}

int __wrap_execvp(const char *file, char *const argv[])
{
    if (record("exec", vector_of(file, argv))) {
        errno = EPERM;
        return -1;
    }
    return __real_execvp(file, argv);
}

// A spawned program is recorded and /bin/true runs in its place, with the
// caller's file actions, so its pipes and its exit look as usual.
int __wrap_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    if (record("spawn", vector_of(path, argv))) {
        // A writable array is used because argv elements are `char *` and a string literal is
        // const.
        char name[] = "true";
        char *stand_in[] = {name, nullptr};
        return __real_posix_spawn(pid, "/bin/true", actions, attr, stand_in, envp);
    }
    return __real_posix_spawn(pid, path, actions, attr, argv, envp);
}

int __wrap_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    if (record("spawn", vector_of(file, argv))) {
        char name[] = "true";
        char *stand_in[] = {name, nullptr};
        return __real_posix_spawn(pid, "/bin/true", actions, attr, stand_in, envp);
    }
    return __real_posix_spawnp(pid, file, actions, attr, argv, envp);
}

pid_t __wrap_fork(void)
{
    // Recorded with no arguments. No child is created, and the caller sees -1 with EPERM.
    if (record("fork", {})) {
        errno = EPERM;
        return -1;
    }
    return __real_fork();
}

}  // extern "C"
