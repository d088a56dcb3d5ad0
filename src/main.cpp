/*
 * Hands the whole run to app_main and returns its result as the exit code.
 */
#include "app/entry.h"

int main() { return tarvo::app_main(); }
