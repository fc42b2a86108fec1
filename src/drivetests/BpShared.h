#pragma once
// What the VXO and MO basic performance tests and the OPC check share: the
// summary file and its date, the record's short date, and the figures a run
// reports to scripts.

#include <ctime>
#include <string>

#include "app/AppState.h"

namespace drivetests {

using device::StatusCode;

// "Apr 26 16:55:07 2006": month abbreviation, day of month right-aligned in
// two characters, time and four-digit year, in local time (20 characters).
std::string SummaryDate(std::time_t t);
// "Apr 26 16:55": the same without seconds and year (12 characters).
std::string ShortDate(std::time_t t);

// "<Data>/BasicPerf.txt".
std::string SummaryFilePath(app::AppState& state);
// Appends line and CR LF at the end of the summary file (created if missing).
// 0, or 0x8000 when it cannot be written; `failure` then names the file and
// the reason ("<file>: <reason>").
StatusCode AppendSummaryLine(app::AppState& state, const std::string& line, std::string& failure);
// Whether a file could be appended to (created if missing) now, without
// writing to it: empty when it could, else "<file>: <reason>". A file the
// check creates is removed again.
std::string AppendProblem(const std::string& path);

// A single-precision figure as the shortest decimal that reads back as it
// (5.2f is 5.2, not 5.199999809265137), for the figures scripts read.
double FloatFigure(float value);

}  // namespace drivetests
