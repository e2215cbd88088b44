// Unrecoverable errors. Any thread may call panic(); an uncaught exception on
// any thread ends up here too once install_panic_hook() has run. The process
// logs "panic: ", the description and where it was raised ("at
// src/app/app.cpp:240") at ERROR, prints a report on standard error, lets the
// log writer drain (bounded) and ends with exit code 1. An uncaught exception
// carries no place of its own.
#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace bv {

[[noreturn]] void panic(std::string_view description, std::source_location where = std::source_location::current());

// " at FILE:LINE" of a place, the file relative to the source tree.
std::string panic_location(const std::source_location& where);

// Installs the hook for uncaught exceptions (std::terminate). `drain` writes
// out queued log lines within a bounded time; it runs after the ERROR line.
void install_panic_hook(std::function<void()> drain);

// Ends the process with `code` without running static destructors, after the
// caller has flushed what must be kept. The one way out of the program.
[[noreturn]] void exit_process(int code);

}  // namespace bv
