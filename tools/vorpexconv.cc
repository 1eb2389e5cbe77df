/*
 * Passes the command line to RunConverter and exits with its 0 or 1.
 */
#include "tools/converter.h"

int main(int argc, char** argv) { return vorpex::RunConverter(argc, argv); }
