// `graniq plot ...` and `graniq report ...`: this program analyses the scan
// with the same options as `graniq`, and the Python package (matplotlib)
// draws what it hands over.
#pragma once

// Runs the plot command (argv[1] is "plot"); returns the exit status.
int runPlotCommand(int argc, char** argv);

// Runs the report command (argv[1] is "report"): one HTML file; returns the exit status.
int runReportCommand(int argc, char** argv);
