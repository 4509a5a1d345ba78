/*
 * Supplies the replacements the --wrap link option routes calls to: each __wrap_ function asks
 * refuse(), which fails and counts the call only while the calling thread's depth, raised by
 * SandboxScope's constructor and lowered by its destructor, is above zero. Opens pass when the
 * path is in the readable set and the open is read-only, or when it names a libFuzzer artifact
 * under the prefix LLVMFuzzerInitialize took from the command line. Name lookups and connects fail
 * on every thread, scope or not, and sleep returns at once inside a scope.
 */
#include "support/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <set>

// Being per thread, a scope refuses only its own thread's calls; nested scopes stack, and refusal
// lasts until the outermost one ends.
static thread_local int depth;  // only the thread running the input is held
// Counts scope refusals and also every network refusal, which happen on any thread.
static long refusals;
// Made on the first allowed path and kept for the whole process; while null, no path is readable.
static std::set<std::string> *readable;

SandboxScope::SandboxScope() { depth++; }
SandboxScope::~SandboxScope() { depth--; }

void sandbox_allow_read(const std::string &path)
{
    if (!readable)
        readable = new std::set<std::string>;
    readable->insert(path);
}

long sandbox_refusals(void) { return refusals; }

// Outside a scope this returns false and the wrapper forwards to the real call; inside, it sets
// errno and the wrapper returns its own failure value.
static bool refuse(int error)
{
    if (!depth)
        return false;
    refusals++;
    errno = error;
    return true;
}

// O_RDONLY together with O_CREAT or O_TRUNC counts as writing, since such an open can create or
// empty a file.
static bool read_only(int flags) { return (flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC)); }
// "r" and "rb" read; "r+", "w" or a null mode do not.
static bool read_only(const char *mode) { return mode && mode[0] == 'r' && !strchr(mode, '+'); }
static std::string artifacts;  // libFuzzer's -artifact_prefix

// libFuzzer writes a crashing or hanging input from its signal handlers,
// which may run inside a scope: writes under its artifact prefix pass.
static bool artifact(const char *path)
{
    // The prefix must match the start of the path exactly, and the rest must begin with a
    // libFuzzer kind and hold no further '/': with prefix "./", "./crash-abc" passes and
    // "./sub/crash-abc" does not.
    if (!path || artifacts.empty() || strncmp(path, artifacts.c_str(), artifacts.size()))
        return false;
    const char *name = path + artifacts.size();
    for (const char *kind : {"crash-", "timeout-", "leak-", "oom-", "slow-unit-"})
        if (!strncmp(name, kind, strlen(kind)) && !strchr(name, '/'))
            return true;
    return false;
}

// The readable set is matched by exact string, so a relative and an absolute spelling of one file
// are different entries.
static bool allowed(const char *path) { return artifact(path) || (path && readable && readable->count(path)); }
// Allowing a path for reading never allows writing it; only artifacts may be written.
static bool allowed(const char *path, bool reading) { return reading ? allowed(path) : artifact(path); }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const char *flag = "-artifact_prefix=";
    // If the flag is given more than once, the last one wins.
    for (int i = 1; i < *argc; i++)
        if (!strncmp((*argv)[i], flag, strlen(flag)))
            artifacts = (*argv)[i] + strlen(flag);
    if (artifacts.empty())
        artifacts = "./";  // libFuzzer's default: crash-*, timeout-* ... in the working folder
    return 0;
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

FILE *__wrap_popen(const char *command, const char *mode)
{
    return refuse(EPERM) ? nullptr : __real_popen(command, mode);
}

int __wrap_system(const char *command)
{
    if (refuse(EPERM))
        return -1;
    return __real_system(command);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    if (!allowed(path, read_only(mode)) && refuse(EACCES))
        return nullptr;
    return __real_fopen(path, mode);
}

FILE *__wrap_fopen64(const char *path, const char *mode)
{
    if (!allowed(path, read_only(mode)) && refuse(EACCES))
        return nullptr;
    return __real_fopen64(path, mode);
}

FILE *__wrap_freopen(const char *path, const char *mode, FILE *stream)
{
    if (refuse(EACCES))
        return nullptr;
    return __real_freopen(path, mode, stream);
}

// The mode argument is present only when O_CREAT or O_TMPFILE is set, so reading it otherwise
// would take a value that was never passed; it is fetched as int because a variadic mode_t is
// promoted.
static mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    // An allowed path never counts as a refusal, since refuse() is reached only when allowed()
    // fails.
    if (!allowed(path, read_only(flags)) && refuse(EACCES))
        return -1;
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (!allowed(path, read_only(flags)) && refuse(EACCES))
        return -1;
    return __real_open64(path, flags, mode);
}

int __wrap_openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (!allowed(path, read_only(flags)) && refuse(EACCES))
        return -1;
    return __real_openat(dir, path, flags, mode);
}

// These take no path exception at all: inside a scope even the artifact folder and readable files
// cannot be created, renamed or removed.
int __wrap_creat(const char *path, mode_t mode) { return refuse(EACCES) ? -1 : __real_creat(path, mode); }
int __wrap_rename(const char *from, const char *to) { return refuse(EACCES) ? -1 : __real_rename(from, to); }
int __wrap_unlink(const char *path) { return refuse(EACCES) ? -1 : __real_unlink(path); }
int __wrap_remove(const char *path) { return refuse(EACCES) ? -1 : __real_remove(path); }
int __wrap_mkdir(const char *path, mode_t mode) { return refuse(EACCES) ? -1 : __real_mkdir(path, mode); }

int __wrap_execve(const char *path, char *const argv[], char *const envp[])
{
    return refuse(EPERM) ? -1 : __real_execve(path, argv, envp);
}

int __wrap_execv(const char *path, char *const argv[]) { return refuse(EPERM) ? -1 : __real_execv(path, argv); }
int __wrap_execvp(const char *file, char *const argv[]) { return refuse(EPERM) ? -1 : __real_execvp(file, argv); }

int __wrap_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    // posix_spawn reports failure by its return value rather than -1, so EPERM is returned as well
    // as placed in errno.
    return refuse(EPERM) ? EPERM : __real_posix_spawn(pid, path, actions, attr, argv, envp);
}

int __wrap_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    return refuse(EPERM) ? EPERM : __real_posix_spawnp(pid, file, actions, attr, argv, envp);
}

pid_t __wrap_fork(void) { return refuse(EPERM) ? -1 : __real_fork(); }

}  // extern "C"

// No fuzzed line may reach the network: every name lookup fails and every
// connection is refused, whatever thread asks.
#include <netdb.h>
#include <sys/socket.h>

extern "C" {

// No depth check here: lookups fail and are counted on every thread, inside a scope or not.
int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    refusals++;
    return EAI_NONAME;
}

int __wrap_connect(int fd, const struct sockaddr *address, socklen_t length)
{
    refusals++;
    errno = ECONNREFUSED;
    return -1;
}

}  // extern "C"

// A deliberate pause (the notice after loading an old definitions file)
// is not a hang: inside a scope it returns at once.
extern "C" {

unsigned int __real_sleep(unsigned int seconds);

// Returning 0 reports the whole pause as done, so the caller does not retry the remaining seconds.
unsigned int __wrap_sleep(unsigned int seconds) { return depth ? 0 : __real_sleep(seconds); }

}  // extern "C"
