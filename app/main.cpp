#include "app/entry.h"

int main(int argc, char** argv) { return corvanel::run_program(argc, argv); }
