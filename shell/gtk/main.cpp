/*
 * Hands the command line to the GTK shell's run() and returns its result as the exit status.
 */
#include "application.h"

int main(int argc, char** argv) { return zorvane::gtk::run(argc, argv); }
