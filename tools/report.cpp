// report.cpp: messages, exit status and the progress line of the qelt tool.
#include "report.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace qelt_tool {

namespace {

bool quiet_mode = false;
bool verbose_on = false;
// Shared by all reports of the process: record() raises it and exit_status() reads it, so one
// failed operand still marks the whole run.
int worst_status = STATUS_OK;

// An error replaces whatever is there; any other status is taken only while the value is still
// STATUS_OK. A warning after an error therefore leaves the error standing.
void record(int status) {
    if (status == STATUS_ERROR || worst_status == STATUS_OK) worst_status = status;
}

// Errors always print; warnings unless -q.
void vreport(int status, const char *name, const char *format, va_list args,
             bool silenced_by_quiet) {
    // Recorded before the quiet test, so that -q drops a warning's text but not its effect on the
    // exit status.
    record(status);
    if (silenced_by_quiet && quiet_mode) return;
    // One fprintf per line would interleave badly with a progress line, so
    // the line is built first and written in one piece.
    char line[8192];
    int used = name ? std::snprintf(line, sizeof line, "qelt: %s: ", name)
                    : std::snprintf(line, sizeof line, "qelt: ");
    // snprintf returns the length it wanted, not what fitted. A name that overflows the buffer
    // gives up the whole prefix, and the message starts at the front.
    if (used < 0 || static_cast<size_t>(used) >= sizeof line) used = 0;
    int more = std::vsnprintf(line + used, sizeof line - used, format, args);
    size_t length = used + (more > 0 ? static_cast<size_t>(more) : 0);
    // vsnprintf also reports the untruncated length. The cap of 8190 keeps the index inside the
    // buffer, with room for the newline.
    if (length > sizeof line - 2) length = sizeof line - 2;
    line[length++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
}

}  // namespace

void set_quiet(bool quiet) { quiet_mode = quiet; }

void set_verbose(bool verbose) { verbose_on = verbose; }

bool verbose_mode() { return verbose_on; }

int report_error(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(STATUS_ERROR, name, format, args, false);
    va_end(args);
    return STATUS_ERROR;
}

int report_warning(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(STATUS_WARNING, name, format, args, true);
    va_end(args);
    return STATUS_WARNING;
}

int report_warning_always(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(STATUS_WARNING, name, format, args, false);
    va_end(args);
    return STATUS_WARNING;
}

// Passes STATUS_OK, which record() lets change nothing, so a note leaves the exit status as it
// was.
void report_note(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(STATUS_OK, name, format, args, true);
    va_end(args);
}

int exit_status() { return worst_status; }

timespec clock_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
double seconds_between(const timespec &from, const timespec &to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9;
}

namespace {

// A transfer shorter than this never shows a line; a shown line is redrawn
// no more often than every `redraw_interval` seconds.
constexpr double quiet_period = 0.5;
constexpr double redraw_interval = 0.2;

void scaled(char *out, size_t size, double bytes) {
    static const char *const units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    // Steps of 1000, not 1024: 1234567 is divided twice and prints as "1.2 MB". The bound on
    // `unit` keeps larger amounts in TB, the last entry.
    while (bytes >= 1000.0 && unit < 4) {
        bytes /= 1000.0;
        ++unit;
    }
    std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

// A `total` of 0 means the size is unknown; the line then shows no percentage.
void progress_start(progress &line, bool enabled, const char *name, uint64_t total) {
    line.enabled = enabled;
    line.shown = false;
    line.name = name;
    line.total = total;
    line.calls = 0;
    if (enabled) line.start = line.last_draw = clock_now();
}

void progress_update(progress &line, uint64_t done) {
    if (!line.enabled) return;
    timespec now = clock_now();
    double elapsed = seconds_between(line.start, now);
    // Also keeps `elapsed` at 0.5 or more for the division that gives the speed.
    if (elapsed < quiet_period || seconds_between(line.last_draw, now) < redraw_interval) return;
    line.last_draw = now;
    char amount[32], speed[32], text[512];
    scaled(amount, sizeof amount, static_cast<double>(done));
    scaled(speed, sizeof speed, static_cast<double>(done) / elapsed);
    int length;
    if (line.total > 0)
        length = std::snprintf(
            text, sizeof text, "\r\033[Kqelt: %s: %s  %3.0f%%  %s/s", line.name, amount,
            100.0 * static_cast<double>(done) / static_cast<double>(line.total), speed);
    else
        length = std::snprintf(text, sizeof text, "\r\033[Kqelt: %s: %s  %s/s", line.name, amount,
                               speed);
    if (length > 0) {
        if (static_cast<size_t>(length) >= sizeof text) length = sizeof text - 1;
        ssize_t ignored = write(STDERR_FILENO, text, static_cast<size_t>(length));
        (void)ignored;
        line.shown = true;
    }
}

void progress_finish(progress &line) {
    // Only a line that was drawn is erased, so short transfers send no escape sequence to standard
    // error.
    if (line.shown) {
        ssize_t ignored = write(STDERR_FILENO, "\r\033[K", 4);
        (void)ignored;
    }
    line.shown = false;
    line.enabled = false;
}

}  // namespace qelt_tool
