// oleauto's command line as a function, so that a program can run it in-process: what it prints
// goes to `out` and `err`, and it answers the exit status (oleauto_main.cpp).
#pragma once

#include <cstdio>

int oleauto_main(int argc, char** argv, std::FILE* out, std::FILE* err);
