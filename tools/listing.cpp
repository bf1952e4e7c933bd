// listing.cpp: the -l table in the layout of the classic gzip tools.
#include "listing.h"

#include <cstdio>
#include <ctime>

namespace qelt_tool {

namespace {

// Saved space as a percentage of the uncompressed size, the bytes of the
// member headers and trailers left out (0 for empty data).
double saved_percent(uint64_t compressed, uint64_t framing, uint64_t uncompressed) {
    if (uncompressed == 0) return 0.0;
    // The subtraction is done in doubles because unsigned values would wrap if framing were the
    // larger. With 120 compressed, 20 framing and 400 uncompressed bytes the result is 75.0; data
    // that grew gives a negative percentage.
    double data = static_cast<double>(compressed) - static_cast<double>(framing);
    return 100.0 * (static_cast<double>(uncompressed) - data) / static_cast<double>(uncompressed);
}

void print_heading(const listing &table) {
    // These 28 characters match the width of the method, CRC and date columns that list_row
    // prints.
    if (table.verbose) std::fputs("method  crc     date  time  ", stdout);
    std::printf("%19s %19s  ratio uncompressed_name\n", "compressed", "uncompressed");
}

}  // namespace

void list_row(listing &table, const transfer_totals &totals, time_t file_time,
              const char *uncompressed_name) {
    // The row is counted even when quiet, and only the first one can bring the heading.
    if (table.rows++ == 0 && !table.quiet) print_heading(table);
    table.compressed += totals.bytes_in;
    table.uncompressed += totals.plain_bytes;
    table.framing += totals.framing;
    if (table.verbose) {
        // The blanks remain in the date column if localtime_r fails.
        char when[32] = "            ";
        time_t stamp = file_time;
        struct tm local;
        if (localtime_r(&stamp, &local)) std::strftime(when, sizeof when, "%b %e %H:%M", &local);
        std::printf("defla %08x %12s ", static_cast<unsigned>(totals.last_crc), when);
    }
    std::printf("%19llu %19llu %5.1f%% %s\n", static_cast<unsigned long long>(totals.bytes_in),
                static_cast<unsigned long long>(totals.plain_bytes),
                saved_percent(totals.bytes_in, totals.framing, totals.plain_bytes),
                uncompressed_name);
}

void list_totals(listing &table) {
    if (table.rows == 0 || table.operands < 2 || table.quiet) return;
    // Fills the 28 columns that have no total, so the sums line up with the rows.
    if (table.verbose) std::printf("%28s", "");
    // The ratio comes from the summed sizes, so large files weigh more than in an average of the
    // rows' percentages.
    std::printf("%19llu %19llu %5.1f%% (totals)\n",
                static_cast<unsigned long long>(table.compressed),
                static_cast<unsigned long long>(table.uncompressed),
                saved_percent(table.compressed, table.framing, table.uncompressed));
}

}  // namespace qelt_tool
