// The crash children's server: a copy of the test program started once, which forks a fresh crash
// child per scenario instead of the test program being loaded and started again for each.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The environment a crash child runs with: this process's own, with the given values set on top.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

// Starts a crash child for scenario through the server (starting the server first when there is
// none) and returns its process id: a child of this process, as if this process had forked it
// (waitpid and kill reach it). Returns -1 when the server cannot serve the scenario: a value in
// environment that only a program's start reads (the loader's or the sanitizers'), or a server
// that could not start or is not single-threaded where it forks; the caller then starts the
// program again for that scenario.
pid_t startCrashChildThroughServer(const std::string& scenario, const std::string& folder,
                                   const ChildEnvironment& environment);

// Whether the server forks this process's crash children (false before the first, and when they
// are started anew).
bool crashChildrenComeFromTheServer();

// Whether this process was started as the server.
bool isCrashChildServer();
// The server's loop, called by the test the server runs: a fresh child for each request, which
// sets the request's environment, sends its output to child.log in the folder and calls run (which
// ends the process). Returns never.
[[noreturn]] void serveCrashChildren(void (*run)(const std::string& scenario, const std::string& folder));
