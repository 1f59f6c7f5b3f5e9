// `graniq plot ...`: the plots are drawn by the Python package (matplotlib),
// so the subcommand hands over to `python3 -m graniq plot ...`.
#pragma once

// Replaces the process with the Python package's plot command; returns only
// on failure, with the exit status to use (after printing why on stderr).
int runPlotCommand(int argc, char** argv);
