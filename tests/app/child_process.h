// Starting a program from a test as a process of its own, with a chosen
// environment and its output in files, and waiting for it to end.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// This process's environment less the variables whose names start with one
// of `dropped_prefixes` or that `added` sets, then `added`.
inline std::vector<std::string> child_environment(const std::map<std::string, std::string> &added,
                                                  const std::vector<std::string> &dropped_prefixes = {"BRACKLE_"})
{
    std::vector<std::string> strings;
    for (char **e = environ; *e; e++) {
        std::string name(*e, std::strcspn(*e, "="));
        bool dropped = added.count(name) != 0;
        for (const std::string &prefix : dropped_prefixes)
            dropped = dropped || name.compare(0, prefix.size(), prefix) == 0;
        if (!dropped)
            strings.push_back(*e);
    }
    for (const auto &entry : added)
        strings.push_back(entry.first + "=" + entry.second);
    return strings;
}

// Starts `args` (its first word looked up in PATH when `search_path`) with
// standard output in the file `out` and standard error in `err`, or in
// `out` too when `err` is empty. The process id, or -1.
inline pid_t spawn_child(std::vector<std::string> args, std::vector<std::string> env, const std::string &out,
                         const std::string &err = "", bool search_path = false)
{
    std::vector<char *> argv, envp;
    for (std::string &s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string &s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int spawned = search_path ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                              : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits up to `seconds` for the process to end: its exit status, or -1 when
// it died from a signal or ran out of time (then it is killed).
inline int wait_child(pid_t pid, double seconds)
{
    if (pid <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
