#pragma once
// A second process for the tests (penvasto_windows_peer.exe) and a message
// pump with a deadline.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace penvasto::wintest {

// Dispatches this thread's messages until `done` or `timeout_ms`.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms);

std::optional<PROCESS_INFORMATION> start_peer(const std::vector<std::string>& args);
// The exit code, or -1 when the peer is still running after `timeout_ms` (it is then ended).
int wait_peer(PROCESS_INFORMATION peer, DWORD timeout_ms);

}  // namespace penvasto::wintest

using penvasto::wintest::pump_until;
using penvasto::wintest::start_peer;
using penvasto::wintest::wait_peer;
