// When the process's normal end cuts the transfers still in flight: the end's beginning, kept from
// the start of the program without loading the network library, and the grace it gives them.
#pragma once

#include <chrono>
#include <optional>

// The description of a task's error when the process's end cut it or kept it from starting.
inline constexpr const char* kTransferEndedWithProcess = "The process ended before the request finished";

// When the transfers in flight are cut: the grace after the end's beginning; none before it began.
std::optional<std::chrono::steady_clock::time_point> TransferProcessEndDeadline();

// Fails the tasks and drops the starts kept while transfers are held (URLSession::holdTransfers):
// the first step of the end, before it waits for the work on its way to a transfer.
void TransferFailHeldAtTheEnd();
