// report.h: the tool's messages on standard error, its exit status (0 done,
// 1 error, 2 warning) and the progress line shown on a terminal.
#pragma once

#include <cstdint>
#include <ctime>

namespace qelt_tool {

constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_WARNING = 2;

// Warnings are suppressed by -q; errors never are.
void set_quiet(bool quiet);
// -v: some notes become warnings (trailing zero bytes after the data).
void set_verbose(bool verbose);
bool verbose_mode();

// "qelt: NAME: TEXT" (or "qelt: TEXT" for a null name); records the status
// and returns it, so that callers can write `return report_error(...)`.
int report_error(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
int report_warning(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A warning that -q does not silence (an output left as it was).
int report_warning_always(const char *name, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// A message that leaves the exit status as it is; silenced by -q.
void report_note(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The worst status recorded so far: an error outranks a warning.
int exit_status();

double seconds_between(const timespec &from, const timespec &to);
timespec clock_now();

// The "bytes done, percent, speed" line on standard error, drawn only when
// enabled (-v with standard error on a terminal) and only once a transfer has
// run for longer than a moment; cleared again by progress_finish.
struct progress {
    bool enabled = false;
    bool shown = false;
    const char *name = nullptr;
    uint64_t total = 0;  // bytes of input expected; 0 when unknown
    timespec start{};
    timespec last_draw{};
    unsigned calls = 0;
};

void progress_start(progress &line, bool enabled, const char *name, uint64_t total);
void progress_update(progress &line, uint64_t done);
void progress_finish(progress &line);

}  // namespace qelt_tool
