// Fresh child processes of a test program that run one of its tests on their own: a server copy of
// the program, started once, forks each child instead of the program being loaded and started
// again for every one (a sanitized test program spends most of a short child's time starting).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// What a child runs with.
struct TestProgramChild {
  // The test the child runs, as gtest names it ("Suite.Name"); in the server it calls
  // serveForkedChildren, and in a child started anew it does the child's work.
  std::string entryTest;
  // This process's environment with these values set on top (a later value of a name wins).
  std::vector<std::pair<std::string, std::string>> environment;
  // (a descriptor of this process, the number it has in the child): the child's output, pipes.
  // At most eight.
  std::vector<std::pair<int, int>> descriptors;
  // Started anew even where the server could fork it (a child that must not share the server's
  // state, such as a test's own fresh start).
  bool anew = false;
};

// Starts a child that runs child.entryTest and returns its process id, -1 when no process could
// be made. It is a child of this process either way (waitpid and kill reach it): forked by the
// server where it can be, and the program started again for it otherwise: when its environment
// sets a value that only a program's start reads (the loader's, the allocator's or the
// sanitizers') other than the server started with, when it runs another entry test than the
// server, or when the server cannot start or has more than one thread where it would fork. The
// server starts with this process's environment and the child's values that a program's start
// reads, never the child's own: an entry test that does not serve (it does the child's work when
// its values are set, skips otherwise) thus skips in the server, which then never serves, and
// children start anew. Either way the child gets its environment and descriptors prepared here
// and only async-signal-safe calls between fork and exec.
pid_t startTestProgramChild(const TestProgramChild& child);

// Whether the server forks this process's children (false before the first, and when they are
// started anew).
bool childrenComeFromTheForkServer();

// fork() where it is sound to call anything in the child: in a process that has one thread (a
// test's fresh start, or the server). In a process with more threads it makes no child, returns
// -1 and sets errno to EDEADLK.
pid_t forkWithOneThread();

// Whether this process has exactly one thread (false when it cannot tell).
bool hasOneThread();

// Whether this process was started as the server.
bool isForkServer();
// The server's loop, called by the entry test in the server: a fresh single-threaded child for
// each request, which takes the request's environment and descriptors and ends with
// std::exit(run()). Returns never.
[[noreturn]] void serveForkedChildren(int (*run)());
