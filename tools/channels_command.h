// `graniq channels FILE`: the channels of a scan file, the one read by
// default marked, so that --channel can name another.
#pragma once

// Runs the channels command (argv[1] is "channels"); returns the exit status.
int runChannelsCommand(int argc, char** argv);
