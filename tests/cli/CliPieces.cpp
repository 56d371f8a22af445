// The command line's own pieces, compiled into this test program so that they
// are tested in-process; the commands themselves are tested through the
// built camrescue-cli.
#include "../../cli/CliUserInterface.cpp"
#include "../../cli/DriveOptions.cpp"
